#include "engine/ndb/file_scanner.h"

#include <algorithm>
#include <bit>
#include <condition_variable>
#include <cstring>
#include <exception>
#include <memory>
#include <mutex>
#include <optional>
#include <thread>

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

// The file's bytes from a position onwards, read in large pieces: positions
// below limit() can be examined with all the bytes after them that any test
// needs (or all there are, at the end of the file).
class Window {
 public:
  // Through the reader (and the file's own windows), or with positioned
  // reads of the window's own, which threads may make side by side.
  enum class Reads { ThroughReader, Direct };

  Window(NdbReader& reader, size_t chunk, size_t lookahead, Reads reads = Reads::ThroughReader)
      : reader_(reader), chunk_(chunk), lookahead_(lookahead), reads_(reads), memory_(new uint8_t[chunk + lookahead]) {}

  // Makes the window start at position (never before where it starts),
  // keeping what it already holds.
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
      uint8_t* const to = memory_.get() + kept;
      got = reads_ == Reads::Direct ? reader_.file().ReadDirect(position + kept, to, wanted - kept)
                                    : reader_.readAt(position + kept, to, wanted - kept);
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
  // Whether position can be examined without a load.
  bool holds(uint64_t position) const { return position >= base_ && position < limit(); }

 private:
  NdbReader& reader_;
  size_t chunk_;
  size_t lookahead_;
  Reads reads_;
  std::unique_ptr<uint8_t[]> memory_;
  uint64_t base_ = 0;
  size_t size_ = 0;
  bool endOfFile_ = false;
};

// A walk lands on a position, examines it and steps on; where it lands next
// depends only on the position and on whether it still wants a header. So
// a walk begun anywhere, wanting a header, lands where the scan would from
// the first position on which both land wanting the same (or, the scan
// having its header, up to where the walk takes one). That is how threads
// walk windows of the file ahead of the scan: each such walk keeps a record
// of what it found and where it stepped, and the scan takes from the
// records where they agree with it and walks the rest (the few positions
// where a block crosses into a window) itself.
//
// What a walk found goes to a sink:
//   found()                     the pages and the header (a ScanResult)
//   block(position, candidate, flips)  a block candidate (flips: its repair, or null)
//   page(position)              a page the detection pass counts
//   header(position)            the header taken there
//   jump(position, step)        a step of more than one position

// The record of a walk over the window of positions [begin, end), begun on
// begin wanting a header.
struct WalkRecord {
  uint64_t begin = 0;
  uint64_t end = 0;
  // Where and how far it stepped past more than the next position, in file
  // order: it landed on every position from begin to exit but those.
  std::vector<std::pair<uint64_t, uint64_t>> jumps;
  uint64_t headerAt = UINT64_MAX;  // where it took a header; it wanted one up to there
  uint64_t exit = 0;               // its last landing: the first at or past end, or where the file ended it
  bool finished = false;           // the file ended it at exit

  // Its first landing at or after position (begin <= position <= exit).
  uint64_t landingFrom(uint64_t position) const {
    const auto next = std::lower_bound(jumps.begin(), jumps.end(), position,
                                       [](const auto& jump, uint64_t at) { return jump.first < at; });
    if (next == jumps.begin()) return position;
    return std::max(position, (next - 1)->first + (next - 1)->second);
  }
};

// The part of a record's sink that every walk fills.
struct RecordLandings {
  WalkRecord& landings;
  void header(uint64_t position) { landings.headerAt = position; }
  void jump(uint64_t position, uint64_t step) { landings.jumps.emplace_back(position, step); }
};

// The sink of a walk whose landings nobody needs.
struct Unrecorded {
  void page(uint64_t) {}
  void header(uint64_t) {}
  void jump(uint64_t, uint64_t) {}
};

// Makes the progress reports and stop queries of a record's landings after
// from up to to, both landings of it, as the walk made them; true when a stop
// query said stop, at reached.
bool replay(PositionReporter& reporter, const WalkRecord& record, uint64_t from, uint64_t to, uint64_t& reached) {
  reached = from;
  auto jump = std::lower_bound(record.jumps.begin(), record.jumps.end(), from,
                               [](const auto& step, uint64_t at) { return step.first < at; });
  for (; jump != record.jumps.end() && jump->first < to; ++jump) {
    if (reporter.passOver(reached, jump->first)) return true;
    reached = jump->first + jump->second;
    if (reporter.advanced(reached)) return true;
  }
  return reporter.passOver(reached, to);
}

// Moves a true walk on to its first landing at or past bound, or to the end
// of the file, or to a stop (true). Walker: position(), headerWanted(),
// finished(), moveTo(position), run(bound, reporter) (the walk itself),
// take(record, from, to) (what the record found at positions [from, to)).
// recordAt(position): the record of the window holding position, or null.
template <class Walker, class RecordAt>
bool mergeTo(Walker& walker, uint64_t bound, RecordAt&& recordAt, PositionReporter* reporter) {
  while (!walker.finished() && walker.position() < bound) {
    const uint64_t from = walker.position();
    const bool wanted = walker.headerWanted();
    const auto* record = recordAt(from);
    uint64_t walkTo = bound;
    if (record != nullptr && !(record->finished && from >= record->exit)) {
      const uint64_t landing = record->landingFrom(from);
      const bool recordWanted = from <= record->headerAt;
      if (landing == from && (recordWanted == wanted || (!wanted && from < record->headerAt))) {
        uint64_t to = bound < std::min(record->end, record->exit) ? record->landingFrom(bound) : record->exit;
        // Wanting a header, the record's walk takes one where the true walk
        // does not look.
        if (!wanted && recordWanted) to = std::min(to, record->headerAt);
        uint64_t reached = to;
        const bool stopped = reporter != nullptr && replay(*reporter, *record, from, to, reached);
        walker.take(*record, from, reached);
        walker.moveTo(reached);
        if (stopped) return true;
        continue;
      }
      // Within a step of the record's walk: walk on to where it lands. On
      // its header, when the true walk has one: that one position. Wanting a
      // header where the record's walk no longer did: the rest of the window.
      walkTo = landing > from                          ? std::min(bound, landing)
               : !wanted && from == record->headerAt ? from + 1
                                                     : std::min(bound, record->end);
    }
    if (walker.run(walkTo, reporter)) return true;
  }
  return false;
}

// Windows of positions for worker threads, handed out in file order and at
// most `ahead` beyond the first one still wanted (or the furthest one asked
// for); the caller takes each window's product when it is made.
template <class Product>
class WindowQueue {
 public:
  // makeWorker() is called on each thread and answers what makes products:
  // work(window, product).
  template <class MakeWorker>
  WindowQueue(size_t windows, size_t threads, MakeWorker makeWorker)
      : products_(windows), failures_(windows), made_(windows, false), ahead_(2 * threads) {
    for (size_t t = 0; t < threads; ++t) {
      {
        const std::lock_guard lock(mutex_);
        ++running_;
      }
      try {
        threads_.emplace_back([this, makeWorker] {
          try {
            auto work = makeWorker();
            serve(work);
          } catch (...) {
            const std::lock_guard lock(mutex_);
            if (!startFailure_) startFailure_ = std::current_exception();
          }
          {
            const std::lock_guard lock(mutex_);
            --running_;
          }
          madeSignal_.notify_all();
        });
      } catch (...) {
        // Fewer threads than asked for do the work as well.
        {
          const std::lock_guard lock(mutex_);
          --running_;
        }
        if (threads_.empty()) throw;
        break;
      }
    }
  }

  ~WindowQueue() {
    {
      const std::lock_guard lock(mutex_);
      stopping_ = true;
    }
    roomSignal_.notify_all();
    for (std::thread& thread : threads_) thread.join();
  }

  WindowQueue(const WindowQueue&) = delete;
  WindowQueue& operator=(const WindowQueue&) = delete;

  // The product of window k, once made (a failure to make it is thrown).
  const Product& get(size_t k) {
    std::unique_lock lock(mutex_);
    if (k > asked_) {
      asked_ = k;
      roomSignal_.notify_all();
    }
    madeSignal_.wait(lock, [&] { return made_[k] || running_ == 0; });
    if (!made_[k]) std::rethrow_exception(startFailure_);
    if (failures_[k]) std::rethrow_exception(failures_[k]);
    return *products_[k];
  }

  // The windows before k are no longer wanted.
  void dropBefore(size_t k) {
    std::vector<std::unique_ptr<Product>> dropped;
    {
      const std::lock_guard lock(mutex_);
      for (; wanted_ < k; ++wanted_) dropped.push_back(std::move(products_[wanted_]));
    }
    roomSignal_.notify_all();
  }

 private:
  template <class Work>
  void serve(Work& work) {
    for (;;) {
      size_t k = 0;
      {
        std::unique_lock lock(mutex_);
        roomSignal_.wait(lock, [&] {
          return stopping_ || next_ == products_.size() || next_ < wanted_ + ahead_ || next_ <= asked_;
        });
        if (stopping_ || next_ == products_.size()) return;
        k = next_++;
      }
      auto product = std::make_unique<Product>();
      std::exception_ptr failure;
      try {
        work(k, *product);
      } catch (...) {
        failure = std::current_exception();
      }
      {
        const std::lock_guard lock(mutex_);
        if (k >= wanted_) {
          products_[k] = std::move(product);
          failures_[k] = failure;
        }
        made_[k] = true;
      }
      madeSignal_.notify_all();
    }
  }

  std::mutex mutex_;
  std::condition_variable roomSignal_;  // a window may be handed out, or stop
  std::condition_variable madeSignal_;  // a product is made, or a thread ended
  std::vector<std::unique_ptr<Product>> products_;
  std::vector<std::exception_ptr> failures_;
  std::vector<bool> made_;
  size_t ahead_;
  size_t next_ = 0;    // the next window to hand out
  size_t wanted_ = 0;  // the first window still wanted
  size_t asked_ = 0;   // the furthest window asked for
  size_t running_ = 0;
  bool stopping_ = false;
  std::exception_ptr startFailure_;
  std::vector<std::thread> threads_;
};

// The positions a worker thread walks at a time: the scanner's window, but
// small enough for every thread to get several in a file of few windows,
// and no smaller than kSmallestShare unless the scanner's window is.
constexpr uint64_t kSmallestShare = uint64_t(1) << 20;
constexpr uint64_t kSharesPerThread = 4;

size_t shareFor(uint64_t length, size_t window, size_t threads) {
  const uint64_t even = length / (threads * kSharesPerThread) + 1;
  return size_t(std::min<uint64_t>(window, std::max(even, kSmallestShare)));
}

size_t countOf(uint64_t length, size_t share) { return size_t((length + share - 1) / share); }

// The pieces of a threaded walk that the caller's thread walks itself are
// short: a window of this size reads them.
constexpr size_t kSerialChunk = size_t(64) << 10;

// The bytes after a position that the scan's tests may read.
size_t scanLookahead(const NdbLayout& layout) {
  return std::max<size_t>(
      {size_t(BlockStarts::reach(layout)), layout.maxBlockSize, layout.pageSize, layout.header.keptSize});
}

// The scan's walk (see FileScanner::scan).
class ScanWalk {
 public:
  ScanWalk(NdbReader& reader, bool fastScan, bool ignoreZeroBlocks, size_t chunk, Window::Reads reads)
      : reader_(reader),
        layout_(reader.layout()),
        fastScan_(fastScan),
        ignoreZeroBlocks_(ignoreZeroBlocks),
        window_(reader, chunk, scanLookahead(reader.layout()), reads) {
    starts_.emplace(layout_);
  }

  uint64_t position() const { return position_; }
  bool headerWanted() const { return headerWanted_; }
  bool finished() const { return finished_; }
  void noteHeader() { headerWanted_ = false; }

  // Lands on position; moving back forgets the block starts noted ahead.
  void moveTo(uint64_t position) {
    if (position < position_) starts_.emplace(layout_);
    position_ = position;
    finished_ = false;
    hits_ = {};
  }
  void restartAt(uint64_t position) {
    moveTo(position);
    headerWanted_ = true;
  }

  // Walks on to the first landing at or past bound, or to the end of the
  // file; true when a stop query said stop (at the position reached).
  template <class Sink>
  bool run(uint64_t bound, Sink& sink, PositionReporter* reporter) {
    while (!finished_ && position_ < bound) {
      if (!window_.holds(position_)) {
        window_.load(position_);
        rangeCrc_.reset(window_.data(), window_.size());
        hits_ = {};
        if (window_.size() == 0) {
          finished_ = true;
          break;
        }
      }
      if (walkWindow(bound, sink, reporter)) return true;
      const uint64_t end = window_.base() + window_.size();
      if (window_.limit() == end && position_ >= end) finished_ = true;
    }
    return false;
  }

 private:
  // The positions of the window below its limit and bound.
  template <class Sink>
  bool walkWindow(uint64_t bound, Sink& sink, PositionReporter* reporter) {
    const NdbLayout& layout = layout_;
    const size_t readSize = layout.maxBlockSize;  // what one position examines at most
    const size_t headerSize = layout.header.keptSize;
    const unsigned ptypeOffset = layout.pagePtype.offset;
    const uint8_t* buffer = window_.data();
    const size_t size = window_.size();
    const uint64_t base = window_.base();
    const uint64_t end = base + size;
    const uint64_t limit = std::min(window_.limit(), bound);
    BlockStarts& starts = *starts_;
    uint64_t position = position_;
    const auto leave = [&](bool stopped) {
      position_ = position;
      return stopped;
    };
    while (position < limit) {
      const size_t at = size_t(position - base);
      const uint8_t* here = buffer + at;

      // Where each of the next positions gets a whole read, only the hits
      // are examined.
      if (position + kHitSpan + readSize <= end) {
        const uint64_t quiet = hits_.quietFrom(position, [&] {
          return starts.occupied(position, buffer, base, end) | typeHits(here, ptypeOffset, headerWanted_);
        });
        if (quiet != 0) {
          const uint64_t to = std::min(position + quiet, bound);
          if (reporter == nullptr) {
            position = to;
          } else if (reporter->passOver(position, to)) {
            return leave(true);
          }
          continue;
        }
      }

      const size_t delivered = std::min(readSize, size - at);
      if (delivered < 64) {
        finished_ = true;
        return leave(false);
      }
      uint64_t step = 1;

      const BlockStarts::Sizes sizes = starts.take(position, buffer, base, end);
      sizes.forEach(layout.blockAlignment, [&](uint32_t alignedSize) {
        const BlockTrailer trailer = BlockTrailer::read(layout, here + alignedSize - layout.trailerSize);
        const uint32_t crc = rangeCrc_.range(at, at + trailer.cb);
        FailingBlock failing;
        if (crc != trailer.crc) {
          failing = judgeFailingBlock(here, trailer, position, crc ^ trailer.crc);
          if (failing.kept == FailingBlock::Kept::No) return;
        }
        const bool damaged = failing.kept == FailingBlock::Kept::Damaged;
        const bool repaired = failing.kept == FailingBlock::Kept::Repaired;
        const bool isZero =
            repaired ? isRepairedZero(here, trailer, failing.flips) : trailer.crc == 0 && allZero(here, trailer.cb);
        if (isZero && ignoreZeroBlocks_) return;
        std::optional<BlockCandidate> candidate = BlockCandidate::at(position, trailer);
        if (!candidate) {
          sink.refused(position);
        } else {
          candidate->isZero = isZero;
          candidate->damaged = damaged;
          candidate->repaired = repaired;
          sink.block(position, *candidate, repaired ? &failing.flips : nullptr);
        }
        // Bytes a copy whose CRC fails covers are examined one by one: its
        // trailer may be a stray match inside a block that passes its own test.
        if (fastScan_ && crc == trailer.crc) step = std::max<uint64_t>(1, nonZeroExtent(here, trailer.cb));
      });

      if (delivered >= layout.pageSize) {
        const uint8_t ptype = here[ptypeOffset];
        const bool bbt = ptype == kPageTypeBbt;
        if (bbt || ptype == kPageTypeNbt) {
          ScanResult& found = sink.found();
          const PageVerdict page = judgePage(layout, here, position);
          switch (page.kept) {
            case PageVerdict::Kept::Valid:
              (bbt ? found.bbtPages : found.nbtPages).push_back(position);
              if (fastScan_) step = std::max<uint64_t>(1, nonZeroExtent(here, layout.pageCrcRange));
              break;
            case PageVerdict::Kept::Repaired:
              // Like a damaged block, a page that needed repair is not stepped over.
              (byteAfter(here, ptypeOffset, page.flips) == kPageTypeBbt ? found.bbtPages : found.nbtPages)
                  .push_back(position);
              found.pageRepairs.emplace_back(position, page.flips);
              break;
            case PageVerdict::Kept::Damaged:
              (bbt ? found.damagedBbtPages : found.damagedNbtPages).push_back(position);
              break;
            case PageVerdict::Kept::No:
              break;
          }
        }
      }

      if (headerWanted_ && delivered >= headerSize && loadU32(here) == kHeaderMagic && isValidHeader(layout, here)) {
        sink.found().header.assign(here, here + headerSize);
        sink.header(position);
        headerWanted_ = false;
        if (fastScan_) step = std::max<uint64_t>(1, nonZeroExtent(here, layout.header.scanExtent));
      }

      if (step > 1) sink.jump(position, step);
      position += step;
      if (reporter != nullptr && reporter->advanced(position)) return leave(true);
    }
    return leave(false);
  }

  NdbReader& reader_;
  const NdbLayout& layout_;
  bool fastScan_;
  bool ignoreZeroBlocks_;
  Window window_;
  RangeCrc rangeCrc_;
  std::optional<BlockStarts> starts_;
  Hits hits_;
  uint64_t position_ = 0;
  bool headerWanted_ = true;
  bool finished_ = false;
};

// The true scan's sink: the result and the index.
struct ResultSink {
  ScanResult& result;
  BlockIndex& index;

  ScanResult& found() { return result; }
  void block(uint64_t, const BlockCandidate& candidate, const BitFlips* flips) {
    if (!index.add(candidate)) {
      ++result.refusedCandidates;
    } else if (flips != nullptr) {
      index.addRepair(candidate, *flips);
    }
  }
  void refused(uint64_t) { ++result.refusedCandidates; }
  void header(uint64_t) {}
  void jump(uint64_t, uint64_t) {}
};

struct ScanRecord : WalkRecord {
  ScanResult found;  // the header: the one taken at headerAt
  std::vector<BlockCandidate> blocks;
  std::vector<uint64_t> blockPositions;              // where each of blocks was found
  std::vector<std::pair<size_t, BitFlips>> repairs;  // the repaired ones' places in blocks, with their flips
  std::vector<uint64_t> refusedPositions;            // copies the index cannot hold (BlockCandidate::at)
};

struct ScanRecordSink : RecordLandings {
  ScanRecord& record;

  ScanResult& found() { return record.found; }
  void block(uint64_t position, const BlockCandidate& candidate, const BitFlips* flips) {
    if (flips != nullptr) record.repairs.emplace_back(record.blocks.size(), *flips);
    record.blocks.push_back(candidate);
    record.blockPositions.push_back(position);
  }
  void refused(uint64_t position) { record.refusedPositions.push_back(position); }
};

// The items of a vector sorted by key from the first whose key is at least
// from up to the first whose key is at least to, as [first, last) indexes.
template <class T, class Key>
std::pair<size_t, size_t> between(const std::vector<T>& items, uint64_t from, uint64_t to, Key key) {
  const auto less = [&](const T& item, uint64_t at) { return uint64_t(key(item)) < at; };
  const auto first = std::lower_bound(items.begin(), items.end(), from, less);
  const auto last = std::lower_bound(first, items.end(), to, less);
  return {size_t(first - items.begin()), size_t(last - items.begin())};
}

template <class T, class Key>
void appendBetween(std::vector<T>& out, const std::vector<T>& items, uint64_t from, uint64_t to, Key key) {
  const auto [first, last] = between(items, from, to, key);
  out.insert(out.end(), items.begin() + std::ptrdiff_t(first), items.begin() + std::ptrdiff_t(last));
}

constexpr auto kItself = [](uint64_t position) { return position; };
constexpr auto kFirst = [](const auto& pair) { return pair.first; };

// The true walk of a threaded scan (see mergeTo).
class TrueScan {
 public:
  TrueScan(ScanWalk& walk, ResultSink& sink) : walk_(walk), sink_(sink) {}

  uint64_t position() const { return walk_.position(); }
  bool headerWanted() const { return walk_.headerWanted(); }
  bool finished() const { return walk_.finished(); }
  void moveTo(uint64_t position) { walk_.moveTo(position); }
  bool run(uint64_t bound, PositionReporter* reporter) { return walk_.run(bound, sink_, reporter); }

  void take(const ScanRecord& record, uint64_t from, uint64_t to) {
    ScanResult& result = sink_.result;
    const ScanResult& found = record.found;
    const auto [first, last] = between(record.blockPositions, from, to, kItself);
    auto repair = std::lower_bound(record.repairs.begin(), record.repairs.end(), first,
                                   [](const auto& item, size_t place) { return item.first < place; });
    for (size_t k = first; k < last; ++k) {
      const bool repaired = repair != record.repairs.end() && repair->first == k;
      sink_.block(record.blockPositions[k], record.blocks[k], repaired ? &repair->second : nullptr);
      if (repaired) ++repair;
    }
    const auto [firstRefused, lastRefused] = between(record.refusedPositions, from, to, kItself);
    result.refusedCandidates += lastRefused - firstRefused;
    appendBetween(result.bbtPages, found.bbtPages, from, to, kItself);
    appendBetween(result.nbtPages, found.nbtPages, from, to, kItself);
    appendBetween(result.damagedBbtPages, found.damagedBbtPages, from, to, kItself);
    appendBetween(result.damagedNbtPages, found.damagedNbtPages, from, to, kItself);
    appendBetween(result.pageRepairs, found.pageRepairs, from, to, kFirst);
    if (walk_.headerWanted() && record.headerAt >= from && record.headerAt < to) {
      result.header = found.header;
      walk_.noteHeader();
    }
  }

 private:
  ScanWalk& walk_;
  ResultSink& sink_;
};

// One layout's walk of a detection pass (see FileScanner::detect).
struct DetectionWalk {
  explicit DetectionWalk(const NdbLayout& walked, uint64_t from = 0) : layout(walked), position(from) {}

  const NdbLayout& layout;
  FileScanner::Detection found;
  uint64_t position = 0;
  bool finished = false;

  // Examines the window's positions below its limit and bound. The
  // reporter, when given, sees every step; true means the caller asked to stop.
  template <class Sink>
  bool walk(const Window& window, uint64_t bound, PositionReporter* reporter, Sink& sink) {
    const size_t readSize = layout.detectReadSize;
    const unsigned ptypeOffset = layout.pagePtype.offset;
    const uint8_t* buffer = window.data();
    const size_t size = window.size();
    const uint64_t base = window.base();
    const uint64_t limit = window.limit();
    Hits hits;
    while (position < std::min(limit, bound)) {
      const size_t at = size_t(position - base);
      const uint8_t* here = buffer + at;
      if (position + kHitSpan + readSize <= base + size) {
        const uint64_t quiet =
            hits.quietFrom(position, [&] { return typeHits(here, ptypeOffset, !found.headerFound); });
        if (quiet != 0) {
          const uint64_t to = std::min(position + quiet, bound);
          if (reporter == nullptr) {
            position = to;
          } else if (reporter->passOver(position, to)) {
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
          sink.page(position);
          step = layout.pageSize;
        }
      }
      // A header is tested only when all its kept bytes came (for Unicode:
      // the whole read).
      if (!found.headerFound && delivered >= layout.header.keptSize && loadU32(here) == kHeaderMagic &&
          isValidHeader(layout, here)) {
        found.headerFound = true;
        sink.header(position);
        step = layout.header.keptSize;
      }
      if (step > 1) sink.jump(position, step);
      position += step;
      if (reporter != nullptr && reporter->advanced(position)) return true;
    }
    if (window.size() == 0 || (limit == base + size && position >= limit)) finished = true;
    return false;
  }
};

struct DetectionRecord : WalkRecord {
  std::vector<uint64_t> pages;  // where it counted a valid page
};

struct DetectionRecordSink : RecordLandings {
  DetectionRecord& record;
  void page(uint64_t position) { record.pages.push_back(position); }
};

// The records of every layout's walk over one window.
struct DetectionWindow {
  std::vector<DetectionRecord> layouts;
};

// One layout's true walk in a threaded detection pass (see mergeTo), with a
// window of its own for the positions it walks itself.
class TrueDetection {
 public:
  TrueDetection(NdbReader& reader, size_t chunk)
      : walk_(reader.layout()), window_(reader, chunk, reader.layout().detectReadSize, Window::Reads::Direct) {}

  const FileScanner::Detection& found() const { return walk_.found; }
  uint64_t position() const { return walk_.position; }
  bool headerWanted() const { return !walk_.found.headerFound; }
  bool finished() const { return walk_.finished; }
  void finish() { walk_.finished = true; }
  void moveTo(uint64_t position) { walk_.position = position; }

  bool run(uint64_t bound, PositionReporter* reporter) {
    Unrecorded none;
    while (!walk_.finished && walk_.position < bound) {
      if (!window_.holds(walk_.position)) window_.load(walk_.position);
      if (walk_.walk(window_, bound, reporter, none)) return true;
    }
    return false;
  }

  void take(const DetectionRecord& record, uint64_t from, uint64_t to) {
    const auto [first, last] = between(record.pages, from, to, kItself);
    walk_.found.validPages += last - first;
    if (record.headerAt >= from && record.headerAt < to) walk_.found.headerFound = true;
  }

 private:
  DetectionWalk walk_;
  Window window_;
};

}  // namespace

FileScanner::FileScanner(NdbReader& reader, size_t window)
    : reader_(reader),
      window_(std::max<size_t>(window, 1)),
      threads_(std::max<uint32_t>(1, reader.session().recoveryOptions().threads)) {}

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
  ResultSink sink{result, index};
  const size_t share = shareFor(length, window_, threads_);
  const size_t shares = countOf(length, share);
  if (threads_ == 1 || shares < 2) {
    ScanWalk walk(reader_, fastScan, ignoreZeroBlocks, chunkFor(length, window_), Window::Reads::ThroughReader);
    result.stopped = walk.run(UINT64_MAX, sink, &reporter);
    return result;
  }

  NdbReader& reader = reader_;
  WindowQueue<ScanRecord> queue(shares, std::min<size_t>(threads_, shares), [&reader, fastScan, ignoreZeroBlocks, share] {
    return [walk = std::make_unique<ScanWalk>(reader, fastScan, ignoreZeroBlocks, share, Window::Reads::Direct),
            share](size_t k, ScanRecord& record) {
      record.begin = uint64_t(k) * share;
      record.end = record.begin + share;
      walk->restartAt(record.begin);
      ScanRecordSink recordSink{{record}, record};
      walk->run(record.end, recordSink, nullptr);
      record.exit = walk->position();
      record.finished = walk->finished();
    };
  });
  ScanWalk walk(reader_, fastScan, ignoreZeroBlocks, std::min(share, kSerialChunk), Window::Reads::Direct);
  TrueScan walker(walk, sink);
  result.stopped = mergeTo(
      walker, UINT64_MAX,
      [&](uint64_t position) -> const ScanRecord* {
        const size_t k = size_t(position / share);
        if (k >= shares) return nullptr;
        queue.dropBefore(k);
        return &queue.get(k);
      },
      &reporter);
  return result;
}

std::vector<FileScanner::Detection> FileScanner::detect(std::span<NdbReader* const> readers, uint8_t progressBase,
                                                        uint8_t progressDivisor, size_t window) {
  std::vector<Detection> found(readers.size());
  if (readers.empty()) return found;
  NdbReader& first = *readers.front();
  ReaderSession& session = first.session();
  if (session.stopRequested()) return found;
  const uint64_t length = first.file().GetLength();
  PositionReporter reporter(session, length, progressBase, progressDivisor);
  size_t lookahead = 0;
  for (NdbReader* reader : readers) lookahead = std::max<size_t>(lookahead, reader->layout().detectReadSize);
  const size_t chunk = chunkFor(length, std::max<size_t>(window, 1));
  const size_t threads = std::max<uint32_t>(1, session.recoveryOptions().threads);
  const size_t share = shareFor(length, std::max<size_t>(window, 1), threads);
  const size_t shares = countOf(length, share);

  if (threads == 1 || shares < 2) {
    std::vector<DetectionWalk> walks;
    for (NdbReader* reader : readers) walks.emplace_back(reader->layout());
    Window shared(first, chunk, lookahead);
    Unrecorded none;
    uint64_t next = 0;
    for (;;) {
      shared.load(next);
      bool stopped = false, allFinished = true;
      for (size_t i = 0; i < walks.size() && !stopped; ++i) {
        if (walks[i].finished) continue;
        stopped = walks[i].walk(shared, UINT64_MAX, i == 0 ? &reporter : nullptr, none);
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

  std::vector<const NdbLayout*> layouts;
  for (NdbReader* reader : readers) layouts.push_back(&reader->layout());
  WindowQueue<DetectionWindow> queue(shares, std::min(threads, shares), [&first, &layouts, share, lookahead] {
    return [window = std::make_unique<Window>(first, share, lookahead, Window::Reads::Direct), &layouts,
            share](size_t k, DetectionWindow& made) {
      const uint64_t begin = uint64_t(k) * share;
      window->load(begin);
      made.layouts.resize(layouts.size());
      for (size_t i = 0; i < layouts.size(); ++i) {
        DetectionRecord& record = made.layouts[i];
        record.begin = begin;
        record.end = begin + share;
        DetectionWalk walk(*layouts[i], begin);
        DetectionRecordSink sink{{record}, record};
        walk.walk(*window, record.end, nullptr, sink);
        record.exit = walk.position;
        record.finished = walk.finished;
      }
    };
  });
  std::vector<TrueDetection> walkers;
  for (NdbReader* reader : readers) walkers.emplace_back(*reader, std::min(share, kSerialChunk));
  // The walks move through the windows of chunk bytes as they do without
  // threads, so that a stop leaves each where it would be then.
  uint64_t next = 0;
  for (;;) {
    const uint64_t wanted = chunk + lookahead;
    const uint64_t got = next < length ? std::min<uint64_t>(wanted, length - next) : 0;
    const bool endOfFile = got < wanted;
    const uint64_t limit = next + (endOfFile ? got : chunk);
    bool stopped = false, allFinished = true;
    for (size_t i = 0; i < walkers.size() && !stopped; ++i) {
      TrueDetection& walker = walkers[i];
      if (walker.finished()) continue;
      const auto recordAt = [&](uint64_t position) -> const DetectionRecord* {
        const size_t k = size_t(position / share);
        return k < shares ? &queue.get(k).layouts[i] : nullptr;
      };
      stopped = mergeTo(walker, limit, recordAt, i == 0 ? &reporter : nullptr);
      if (!stopped && endOfFile && walker.position() >= limit) walker.finish();
      allFinished = allFinished && walker.finished();
    }
    if (stopped || allFinished) break;
    next = UINT64_MAX;
    for (const TrueDetection& walker : walkers) {
      if (!walker.finished()) next = std::min(next, walker.position());
    }
    queue.dropBefore(size_t(next / share));
  }
  for (size_t i = 0; i < walkers.size(); ++i) found[i] = walkers[i].found();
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
