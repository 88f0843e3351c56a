// BlockIndex maps a BID to every copy of that block that the scan found
// (BlockCandidate), ordered worst to best once the index is built: find()
// answers the last copy of a BID's list. Candidates live in one array sorted
// by BID, so a list is a contiguous range; the memory per candidate stays a
// few dozen bytes for files with millions of blocks.
#pragma once

#include <cstddef>
#include <cstdint>
#include <span>
#include <unordered_map>
#include <vector>

#include "engine/ndb/checksum_repair.h"
#include "engine/ndb/layout.h"

namespace veltra::ndb {

class NdbReader;

// One copy of a block found by the scan.
struct BlockCandidate {
  NdbReader* reader = nullptr;  // the reader that found it
  uint64_t bid = 0;             // bit 0 cleared
  uint64_t offset = 0;          // file offset of the first data byte
  uint32_t alignedSize = 0;     // data plus trailer rounded up: offset to the trailer's end
  uint16_t cb = 0;              // stored data size from the trailer
  uint16_t cbInflated = 0;      // data size after decompression (cb when stored uncompressed)
  uint16_t wSig = 0;            // signature from the trailer
  int16_t rank = -1;            // -1 until ranked (lists of one candidate stay unranked)
  bool isZero : 1 = false;      // stored CRC 0 and all data bytes zero
  bool recovered : 1 = false;   // set through NodeRecord::markRecovered or by the recovery passes
  bool named : 1 = false;       // a node or subnode entry names this BID as its data or subnode tree
  // Its trailer is right but its stored CRC fails (flipped bits): a last
  // resort, ranked below every copy that passes and read as data only where
  // the structure it holds validates.
  bool damaged : 1 = false;
  // Its stored CRC failed and matches once the bits its CRC names are
  // flipped back (BlockIndex::repairOf), which reading the copy does: ranked
  // below every copy that passes as it is and above every damaged copy.
  bool repaired : 1 = false;

  bool compressed() const { return cbInflated != cb; }

  // The copy whose data begins at `offset` and whose trailer, `trailer`,
  // ends `alignedSize` bytes after it; its flags are the finder's to set.
  static BlockCandidate at(NdbReader* reader, uint64_t offset, uint32_t alignedSize, const BlockTrailer& trailer) {
    BlockCandidate candidate;
    candidate.reader = reader;
    candidate.bid = normalizeBid(trailer.bid);
    candidate.offset = offset;
    candidate.alignedSize = alignedSize;
    candidate.cb = trailer.cb;
    candidate.cbInflated = trailer.cbInflated;
    candidate.wSig = trailer.wSig;
    return candidate;
  }
};
// Files hold millions of candidates: the flags share the padding after rank.
static_assert(sizeof(BlockCandidate) == 40);

class BlockIndex {
 public:
  BlockIndex() = default;
  BlockIndex(const BlockIndex&) = delete;
  BlockIndex& operator=(const BlockIndex&) = delete;

  // Destroys all candidates.
  void clear();

  // Collecting: candidates are appended in any order while the index is
  // being filled; seal() then groups them by BID, keeping the order in which
  // each BID's copies were added, and builds the look-up table. Nothing may
  // be looked up before seal().
  void add(const BlockCandidate& candidate) { candidates_.push_back(candidate); }
  void seal();
  size_t pendingCount() const { return candidates_.size(); }
  // All candidates: in the order added before seal(), grouped by BID after.
  const std::vector<BlockCandidate>& candidates() const { return candidates_; }

  // The current (last) candidate of bid, or null when bid is 0, absent, or
  // its list is empty. Bit 0 of bid is ignored.
  BlockCandidate* find(uint64_t bid);
  const BlockCandidate* find(uint64_t bid) const;

  // The whole list of bid, worst first (empty when absent). The list may be
  // reordered in place (the ranking does this) or shortened at its end.
  std::span<BlockCandidate> list(uint64_t bid);
  // Removes and discards the last candidate of bid's list; false when none.
  bool removeLast(uint64_t bid);

  // The bits to flip back in the stored bytes of a repaired copy (null for
  // any other); kept by its place, so the lists may be reordered.
  void addRepair(const BlockCandidate& candidate, const BitFlips& flips);
  const BitFlips* repairOf(const BlockCandidate& candidate) const;

  // Number of distinct BIDs (including those whose list became empty).
  size_t bidCount() const { return groups_.size(); }
  // Number of candidates in all lists.
  size_t candidateCount() const;
  // Bytes held by the index.
  size_t memoryUsage() const;

  // Iteration: one entry per BID, in BID order; list(i) is its list.
  uint64_t bidAt(size_t i) const { return groups_[i].bid; }
  std::span<BlockCandidate> listAt(size_t i) {
    return {candidates_.data() + groups_[i].begin, groups_[i].count};
  }
  BlockCandidate* currentAt(size_t i) {
    const Group& g = groups_[i];
    return g.count ? &candidates_[g.begin + g.count - 1] : nullptr;
  }

 private:
  struct Group {
    uint64_t bid;
    uint32_t begin;
    uint32_t count;
  };
  const Group* findGroup(uint64_t bid) const;

  static uint64_t repairKey(const BlockCandidate& candidate) { return candidate.offset << 16 | candidate.cb; }

  std::vector<BlockCandidate> candidates_;
  std::unordered_map<uint64_t, BitFlips> repairs_;  // by offset and cb
  std::vector<Group> groups_;           // sorted by bid
  std::vector<uint32_t> slots_;         // open-addressing table of group index + 1 (0 = empty)
  uint64_t slotMask_ = 0;
};

}  // namespace veltra::ndb
