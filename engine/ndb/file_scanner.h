// FileScanner walks a whole source file position by position as the node
// database's recovery requires: at every position it visits it asks whether
// a block ends at any of the possible sizes, whether a valid B-tree page (or
// one repaired from its CRC, or one whose CRC alone fails) or a valid HEADER
// starts there, and advances by one byte or, with fast scanning, past the
// non-zero part of what it recognised.
//
// The results are those of examining every position with its own 8 KiB
// read; the work is not. The file is read once in large windows (through the
// damage-tolerant file, so unreadable sectors still read as zeros). Every
// possible trailer end is examined once, eight at a time, and the few that
// pass the cheap field tests mark the start of their block (BlockStarts); the
// CRC of any byte range comes from prefix CRCs in constant time (RangeCrc).
// Positions at which no marked start, page type byte or header magic lies
// are passed over 64 at a time, with the same stop queries and progress
// reports as stepping one by one (none at all when nobody listens). The stop
// query is asked before the walk and then once per 4 KiB of positions.
//
// With more than one thread (the session's RecoveryOptions::threads), worker
// threads walk windows of the file ahead of the walk, each as if the walk
// had just arrived at the window's first position, and the caller's thread
// takes what they found from where their landings meet the walk's, walking
// the few positions before that itself (see file_scanner.cc). The results,
// the progress reports and the stop queries are those of one thread, all on
// the caller's thread; one thread creates none.
#pragma once

#include <cstddef>
#include <cstdint>
#include <span>
#include <utility>
#include <vector>

#include "engine/ndb/block_index.h"
#include "engine/ndb/checksum_repair.h"
#include "engine/ndb/layout.h"

namespace veltra::ndb {

class NdbReader;

struct ScanResult {
  std::vector<uint64_t> bbtPages;  // offsets of valid BBT pages, in file order
  std::vector<uint64_t> nbtPages;  // offsets of valid NBT pages
  // Offsets of pages kept although their CRC fails (isDamagedPage), in file order.
  std::vector<uint64_t> damagedBbtPages;
  std::vector<uint64_t> damagedNbtPages;
  // Pages among bbtPages and nbtPages that pass once bits are flipped back
  // (judgePage), with the bits, in file order.
  std::vector<std::pair<uint64_t, BitFlips>> pageRepairs;
  std::vector<uint8_t> header;     // the first valid header (keptSize bytes), or empty
  // Copies the index cannot hold, left out: those beginning at or beyond
  // BlockCandidate::kOffsetLimit and any beyond BlockIndex::kMaxCandidates.
  uint64_t refusedCandidates = 0;
  bool stopped = false;            // the caller asked to stop before the walk reached the end
};

class FileScanner {
 public:
  // window: the positions examined per read of the file, and the most a
  // worker thread walks at a time (tests pass small ones to put many window
  // edges into small files). The thread count is the reader's session's.
  static constexpr size_t kDefaultWindow = size_t(4) << 20;
  explicit FileScanner(NdbReader& reader, size_t window = kDefaultWindow);

  // The block, page and header scan; appends every block candidate to index
  // (not sealed) and answers pages and header. Progress base + position% /
  // divisor at most every 0x10000 bytes; the stop query before the walk and
  // then at the first position at least 0x1000 bytes past the last one.
  ScanResult scan(uint8_t progressBase, uint8_t progressDivisor, bool fastScan, bool ignoreZeroBlocks,
                  BlockIndex& index);

  // The format detection pass: valid pages counted, the first valid header
  // noted; advances by a page or a header where one is found.
  void detect(uint8_t progressBase, uint8_t progressDivisor, bool& headerFound, uint64_t& validPageCount);

  struct Detection {
    bool headerFound = false;
    uint64_t validPages = 0;
  };
  // The detection pass of several layouts over one file (every reader reads
  // the same file), reading it once: each reader's layout finds what its own
  // pass would. Progress reports and stop queries follow the first layout's
  // walk; a stop ends every walk where it stands. The thread count is the
  // first reader's session's.
  static std::vector<Detection> detect(std::span<NdbReader* const> readers, uint8_t progressBase,
                                       uint8_t progressDivisor, size_t window = kDefaultWindow);

 private:
  NdbReader& reader_;
  size_t window_;
  size_t threads_;
};

}  // namespace veltra::ndb
