#include "engine/ndb/file_scanner.h"

#include <algorithm>
#include <bit>
#include <cstring>
#include <memory>
#include <optional>

#if defined(__SSE2__)
#include <emmintrin.h>
#endif

#include "engine/ndb/block_starts.h"
#include "engine/ndb/byte_words.h"
#include "engine/ndb/file64.h"
#include "engine/ndb/ndb_reader.h"
#include "engine/ndb/range_crc.h"
#include "engine/ndb/structure_tests.h"

namespace veltra::ndb {
namespace {

// Small files get a window of their own size.
size_t chunkFor(uint64_t length, size_t window) { return size_t(std::clamp<uint64_t>(length, 1, window)); }

// The positions at which something might be found, 64 at a time: bit i set
// when a trailer was noted for here + i, the page type byte of a page there
// is 0x80 or 0x81, or (while a header is wanted) the first magic byte is
// there. Every other position is passed over without a test.
constexpr uint64_t kHitSpan = 64;

#if defined(__SSE2__)
uint64_t typeHits(const uint8_t* here, unsigned ptypeOffset, bool headerWanted) {
  const __m128i typeBits = _mm_set1_epi8(char(~1));  // 0x80 and 0x81 alike
  const __m128i pageType = _mm_set1_epi8(char(kPageTypeBbt));
  const __m128i magic = _mm_set1_epi8(char(kHeaderMagic & 0xFF));
  uint64_t hits = 0;
  for (unsigned group = 0; group < kHitSpan / 16; ++group) {
    const __m128i types = _mm_loadu_si128(reinterpret_cast<const __m128i*>(here + ptypeOffset + 16 * group));
    __m128i marks = _mm_cmpeq_epi8(_mm_and_si128(types, typeBits), pageType);
    if (headerWanted) {
      const __m128i starts = _mm_loadu_si128(reinterpret_cast<const __m128i*>(here + 16 * group));
      marks = _mm_or_si128(marks, _mm_cmpeq_epi8(starts, magic));
    }
    hits |= uint64_t(uint32_t(_mm_movemask_epi8(marks))) << (16 * group);
  }
  return hits;
}
#else
uint64_t typeHits(const uint8_t* here, unsigned ptypeOffset, bool headerWanted) {
  uint64_t hits = 0;
  for (unsigned group = 0; group < kHitSpan / 8; ++group) {
    const uint64_t types = loadWord(here + ptypeOffset + 8 * group);
    uint64_t marks = zeroBytes((types & ~kEveryByte) ^ uint64_t(kPageTypeBbt) * kEveryByte);
    if (headerWanted) marks |= zeroBytes(loadWord(here + 8 * group) ^ uint64_t(kHeaderMagic & 0xFF) * kEveryByte);
    hits |= byteMask(marks) << (8 * group);
  }
  return hits;
}
#endif

// The positions of one window at which something might be found, kept for
// kHitSpan positions at a time.
class Hits {
 public:
  // How many positions from position on hold nothing (0: position itself
  // might); compute() answers the hits of the kHitSpan positions from
  // position when those known do not cover it.
  template <class Compute>
  uint64_t quietFrom(uint64_t position, Compute&& compute) {
    if (!known_ || position - base_ >= kHitSpan) {
      bits_ = compute();
      base_ = position;
      known_ = true;
    }
    const uint64_t ahead = bits_ >> (position - base_);
    return ahead == 0 ? base_ + kHitSpan - position : uint64_t(std::countr_zero(ahead));
  }

 private:
  uint64_t bits_ = 0;  // bit i: base_ + i
  uint64_t base_ = 0;
  bool known_ = false;
};

// The byte at `at` once the flips are undone.
uint8_t byteAfter(const uint8_t* data, size_t at, const BitFlips& flips) {
  uint8_t byte = data[at];
  flips.apply(&byte, 1, at);
  return byte;
}

// Whether a repaired block is a zero block: its data all zero once the flips
// are undone (its CRC is then 0 too).
bool isRepairedZero(const uint8_t* block, const BlockTrailer& trailer, const BitFlips& flips) {
  std::vector<uint8_t> data(block, block + trailer.cb);
  flips.apply(data.data(), data.size());
  return allZero(data.data(), data.size());
}

// How far a progress report must lie behind the position before the next.
constexpr uint64_t kProgressInterval = 0x10000;

// How far a stop query must lie behind the position before the next. A front
// end's callback costs more than examining a position of free space, so
// asking at every position would triple the scan's time; a few KiB of
// positions still take well under a millisecond.
constexpr uint64_t kStopQueryInterval = 0x1000;

// Progress reports and stop queries of a walk over the file's positions.
class PositionReporter {
 public:
  PositionReporter(ReaderSession& session, uint64_t length, uint8_t base, uint8_t divisor)
      : session_(session), length_(length), base_(base), divisor_(divisor == 0 ? 1 : divisor) {}

  // After moving to position: reports progress when due and asks whether to
  // stop when due; true means stop.
  bool advanced(uint64_t position) {
    if (length_ != 0 && position - lastReport_ >= kProgressInterval) {
      const double percent = double(position) * 100.0 / double(length_) / double(divisor_);
      session_.reportProgress(uint8_t(base_ + uint64_t(percent)));
      lastReport_ = position;
    }
    if (position - lastQuery_ < kStopQueryInterval) return false;
    lastQuery_ = position;
    return session_.stopRequested();
  }

  // Moves position one by one to `to`, as advanced() would after each step;
  // true means stop, at the position reached. Only the positions at which a
  // report or query falls due are visited; without a callback nothing would
  // be seen, so the position goes to `to` at once.
  bool passOver(uint64_t& position, uint64_t to) {
    if (!session_.hasCallback()) {
      position = to;
      return false;
    }
    while (position < to) {
      position = std::min({to, lastQuery_ + kStopQueryInterval,
                           length_ != 0 ? lastReport_ + kProgressInterval : to});
      if (advanced(position)) return true;
    }
    return false;
  }

 private:
  ReaderSession& session_;
  uint64_t length_;
  uint64_t lastReport_ = 0;
  uint64_t lastQuery_ = 0;
  uint8_t base_;
  uint8_t divisor_;
};

}  // namespace

// The file's bytes from a position onwards, read in large pieces: positions
// below limit() can be examined with all the bytes after them that any test
// needs (or all there are, at the end of the file).
class FileScanner::Window {
 public:
  Window(NdbReader& reader, size_t chunk, size_t lookahead)
      : reader_(reader), chunk_(chunk), lookahead_(lookahead), memory_(new uint8_t[chunk + lookahead]) {}

  // Makes the window start at position, keeping what it already holds.
  void load(uint64_t position) {
    size_t kept = 0;
    if (position >= base_ && position < base_ + size_) {
      kept = size_t(base_ + size_ - position);
      std::memmove(memory_.get(), memory_.get() + (position - base_), kept);
    }
    base_ = position;
    const size_t wanted = chunk_ + lookahead_;
    size_t got = 0;
    if (!endOfFile_ && kept < wanted) {
      got = reader_.readAt(position + kept, memory_.get() + kept, wanted - kept);
      if (got < wanted - kept) endOfFile_ = true;
    }
    size_ = kept + got;
  }

  const uint8_t* data() const { return memory_.get(); }
  size_t size() const { return size_; }
  uint64_t base() const { return base_; }
  uint64_t limit() const {
    if (endOfFile_) return base_ + size_;
    return size_ > lookahead_ ? base_ + size_ - lookahead_ : base_;
  }

 private:
  NdbReader& reader_;
  size_t chunk_;
  size_t lookahead_;
  std::unique_ptr<uint8_t[]> memory_;
  uint64_t base_ = 0;
  size_t size_ = 0;
  bool endOfFile_ = false;
};

FileScanner::FileScanner(NdbReader& reader, size_t window)
    : reader_(reader), layout_(reader.layout()), window_(std::max<size_t>(window, 1)) {}

ScanResult FileScanner::scan(uint8_t progressBase, uint8_t progressDivisor, bool fastScan,
                             bool ignoreZeroBlocks, BlockIndex& index) {
  ScanResult result;
  ReaderSession& session = reader_.session();
  const uint64_t length = reader_.file().GetLength();
  if (session.stopRequested()) {
    result.stopped = true;
    return result;
  }
  PositionReporter reporter(session, length, progressBase, progressDivisor);

  const NdbLayout& layout = layout_;
  const size_t readSize = layout.maxBlockSize;  // what one position examines at most
  const size_t headerSize = layout.header.keptSize;
  const size_t lookahead =
      std::max<size_t>({size_t(BlockStarts::reach(layout)), readSize, layout.pageSize, headerSize});
  const unsigned ptypeOffset = layout.pagePtype.offset;
  Window window(reader_, chunkFor(length, window_), lookahead);
  RangeCrc rangeCrc;
  BlockStarts starts(layout);

  uint64_t position = 0;
  for (;;) {
    window.load(position);
    const uint8_t* buffer = window.data();
    const size_t size = window.size();
    const uint64_t base = window.base();
    const uint64_t end = base + size;
    const uint64_t limit = window.limit();
    rangeCrc.reset(buffer, size);
    Hits hits;
    bool finished = false;
    while (position < limit) {
      const size_t at = size_t(position - base);
      const uint8_t* here = buffer + at;

      // Where each of the next positions gets a whole read, only the hits
      // are examined.
      if (position + kHitSpan + readSize <= end) {
        const uint64_t quiet = hits.quietFrom(position, [&] {
          return starts.occupied(position, buffer, base, end) | typeHits(here, ptypeOffset, result.header.empty());
        });
        if (quiet != 0) {
          if (reporter.passOver(position, position + quiet)) {
            result.stopped = finished = true;
            break;
          }
          continue;
        }
      }

      const size_t delivered = std::min(readSize, size - at);
      if (delivered < 64) {
        finished = true;
        break;
      }
      uint64_t step = 1;

      const BlockStarts::Sizes sizes = starts.take(position, buffer, base, end);
      sizes.forEach(layout.blockAlignment, [&](uint32_t alignedSize) {
        const BlockTrailer trailer = BlockTrailer::read(layout, here + alignedSize - layout.trailerSize);
        const uint32_t crc = rangeCrc.range(at, at + trailer.cb);
        FailingBlock failing;
        if (crc != trailer.crc) {
          failing = judgeFailingBlock(here, trailer, position, crc ^ trailer.crc);
          if (failing.kept == FailingBlock::Kept::No) return;
        }
        const bool damaged = failing.kept == FailingBlock::Kept::Damaged;
        const bool repaired = failing.kept == FailingBlock::Kept::Repaired;
        const bool isZero =
            repaired ? isRepairedZero(here, trailer, failing.flips) : trailer.crc == 0 && allZero(here, trailer.cb);
        if (isZero && ignoreZeroBlocks) return;
        std::optional<BlockCandidate> candidate = BlockCandidate::at(position, trailer);
        if (candidate) {
          candidate->isZero = isZero;
          candidate->damaged = damaged;
          candidate->repaired = repaired;
        }
        if (!candidate || !index.add(*candidate)) {
          ++result.refusedCandidates;
        } else if (repaired) {
          index.addRepair(*candidate, failing.flips);
        }
        // Bytes a copy whose CRC fails covers are examined one by one: its
        // trailer may be a stray match inside a block that passes its own test.
        if (fastScan && crc == trailer.crc) step = std::max<uint64_t>(1, nonZeroExtent(here, trailer.cb));
      });

      if (delivered >= layout.pageSize) {
        const uint8_t ptype = here[ptypeOffset];
        const bool bbt = ptype == kPageTypeBbt;
        if (bbt || ptype == kPageTypeNbt) {
          const PageVerdict page = judgePage(layout, here, position);
          switch (page.kept) {
            case PageVerdict::Kept::Valid:
              (bbt ? result.bbtPages : result.nbtPages).push_back(position);
              if (fastScan) step = std::max<uint64_t>(1, nonZeroExtent(here, layout.pageCrcRange));
              break;
            case PageVerdict::Kept::Repaired:
              // Like a damaged block, a page that needed repair is not stepped over.
              (byteAfter(here, ptypeOffset, page.flips) == kPageTypeBbt ? result.bbtPages : result.nbtPages)
                  .push_back(position);
              result.pageRepairs.emplace_back(position, page.flips);
              break;
            case PageVerdict::Kept::Damaged:
              (bbt ? result.damagedBbtPages : result.damagedNbtPages).push_back(position);
              break;
            case PageVerdict::Kept::No:
              break;
          }
        }
      }

      if (result.header.empty() && delivered >= headerSize && loadU32(here) == kHeaderMagic &&
          isValidHeader(layout, here)) {
        result.header.assign(here, here + headerSize);
        if (fastScan) step = std::max<uint64_t>(1, nonZeroExtent(here, layout.header.scanExtent));
      }

      position += step;
      if (reporter.advanced(position)) {
        result.stopped = finished = true;
        break;
      }
    }
    if (finished || size == 0 || (limit == end && position >= limit)) break;
  }
  return result;
}

// One layout's walk of a detection pass; the pass moves all walks through
// the same windows of the file.
struct FileScanner::DetectionWalk {
  explicit DetectionWalk(const NdbLayout& walked) : layout(walked) {}

  const NdbLayout& layout;
  Detection found;
  uint64_t position = 0;
  bool finished = false;

  // Examines the window's positions below its limit. The reporter, when
  // given, sees every step; true means the caller asked to stop.
  bool walk(const Window& window, PositionReporter* reporter) {
    const size_t readSize = layout.detectReadSize;
    const unsigned ptypeOffset = layout.pagePtype.offset;
    const uint8_t* buffer = window.data();
    const size_t size = window.size();
    const uint64_t base = window.base();
    const uint64_t limit = window.limit();
    Hits hits;
    while (position < limit) {
      const size_t at = size_t(position - base);
      const uint8_t* here = buffer + at;
      if (position + kHitSpan + readSize <= base + size) {
        const uint64_t quiet =
            hits.quietFrom(position, [&] { return typeHits(here, ptypeOffset, !found.headerFound); });
        if (quiet != 0) {
          if (reporter == nullptr) {
            position += quiet;
          } else if (reporter->passOver(position, position + quiet)) {
            return true;
          }
          continue;
        }
      }
      const size_t delivered = std::min(readSize, size - at);
      if (delivered < layout.detectMinSize) {
        finished = true;
        return false;
      }
      uint64_t step = 1;
      if (delivered >= layout.pageSize) {
        const uint8_t ptype = here[ptypeOffset];
        if ((ptype == kPageTypeBbt || ptype == kPageTypeNbt) && isValidPage(layout, here)) {
          ++found.validPages;
          step = layout.pageSize;
        }
      }
      // A header is tested only when all its kept bytes came (for Unicode:
      // the whole read).
      if (!found.headerFound && delivered >= layout.header.keptSize && loadU32(here) == kHeaderMagic &&
          isValidHeader(layout, here)) {
        found.headerFound = true;
        step = layout.header.keptSize;
      }
      position += step;
      if (reporter != nullptr && reporter->advanced(position)) return true;
    }
    if (window.size() == 0 || (limit == base + size && position >= limit)) finished = true;
    return false;
  }
};

std::vector<FileScanner::Detection> FileScanner::detect(std::span<NdbReader* const> readers, uint8_t progressBase,
                                                        uint8_t progressDivisor, size_t window) {
  std::vector<Detection> found(readers.size());
  if (readers.empty()) return found;
  NdbReader& first = *readers.front();
  ReaderSession& session = first.session();
  if (session.stopRequested()) return found;
  const uint64_t length = first.file().GetLength();
  PositionReporter reporter(session, length, progressBase, progressDivisor);

  std::vector<DetectionWalk> walks;
  size_t lookahead = 0;
  for (NdbReader* reader : readers) {
    walks.emplace_back(reader->layout());
    lookahead = std::max<size_t>(lookahead, reader->layout().detectReadSize);
  }
  Window shared(first, chunkFor(length, std::max<size_t>(window, 1)), lookahead);
  uint64_t next = 0;
  for (;;) {
    shared.load(next);
    bool stopped = false, allFinished = true;
    for (size_t i = 0; i < walks.size() && !stopped; ++i) {
      if (walks[i].finished) continue;
      stopped = walks[i].walk(shared, i == 0 ? &reporter : nullptr);
      allFinished = allFinished && walks[i].finished;
    }
    if (stopped || allFinished) break;
    next = UINT64_MAX;
    for (const DetectionWalk& walk : walks) {
      if (!walk.finished) next = std::min(next, walk.position);
    }
  }
  for (size_t i = 0; i < walks.size(); ++i) found[i] = walks[i].found;
  return found;
}

void FileScanner::detect(uint8_t progressBase, uint8_t progressDivisor, bool& headerFound,
                         uint64_t& validPageCount) {
  NdbReader* const reader = &reader_;
  const Detection found = detect({&reader, 1}, progressBase, progressDivisor, window_).front();
  headerFound = found.headerFound;
  validPageCount = found.validPages;
}

}  // namespace veltra::ndb
