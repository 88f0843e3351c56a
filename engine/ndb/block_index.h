// BlockIndex maps a BID to every copy of that block that the scan found
// (BlockCandidate), ordered worst to best once the index is built: find()
// answers the last copy of a BID's list. Candidates live in one array sorted
// by BID, so a list is a contiguous range; a directory by the BID's value
// narrows a look-up to a few candidates. Files hold millions of blocks: a
// candidate takes 24 bytes and the look-up structures about one more.
#pragma once

#include <cstddef>
#include <cstdint>
#include <iterator>
#include <optional>
#include <span>
#include <unordered_map>
#include <vector>

#include "engine/ndb/checksum_repair.h"
#include "engine/ndb/layout.h"

namespace veltra::ndb {

// One copy of a block found by the scan, in the index of the reader of its
// file.
struct BlockCandidate {
  // Candidates hold file offsets below this (256 TiB); a copy beginning
  // further on is refused (at()).
  static constexpr uint64_t kOffsetLimit = uint64_t(1) << 48;

  uint64_t bid = 0;         // bit 0 cleared
  uint16_t cb = 0;          // stored data size from the trailer
  uint16_t cbInflated = 0;  // data size after decompression (cb when stored uncompressed)
  uint16_t wSig = 0;        // signature from the trailer
  // -1 until ranked (lists of one candidate stay unranked), then how far the
  // B-tree pages vouching for it climb: at most kMaxPageLevel + 1.
  int8_t rank = -1;
  bool isZero : 1 = false;     // stored CRC 0 and all data bytes zero
  bool named : 1 = false;      // a node or subnode entry names this BID as its data or subnode tree
  // Its trailer is right but its stored CRC fails (flipped bits): a last
  // resort, ranked below every copy that passes and read as data only where
  // the structure it holds validates.
  bool damaged : 1 = false;
  // Its stored CRC failed and matches once the bits its CRC names are
  // flipped back (BlockIndex::repairOf), which reading the copy does: ranked
  // below every copy that passes as it is and above every damaged copy.
  bool repaired : 1 = false;

  bool compressed() const { return cbInflated != cb; }
  // File offset of the first data byte.
  uint64_t offset() const { return uint64_t(offsetHigh_) << 32 | offsetLow_; }
  // Data plus trailer rounded up to the layout's alignment: the offset of
  // the trailer's end from offset() (the scan takes no other size).
  uint32_t alignedSize(const NdbLayout& layout) const { return layout.alignedBlockSize(cb); }

  // The copy whose data begins at `offset` and whose trailer is `trailer`,
  // its flags clear; none when offset is kOffsetLimit or beyond.
  static std::optional<BlockCandidate> at(uint64_t offset, const BlockTrailer& trailer) {
    if (offset >= kOffsetLimit) return std::nullopt;
    BlockCandidate candidate;
    candidate.bid = normalizeBid(trailer.bid);
    candidate.cb = trailer.cb;
    candidate.cbInflated = trailer.cbInflated;
    candidate.wSig = trailer.wSig;
    candidate.offsetLow_ = uint32_t(offset);
    candidate.offsetHigh_ = uint16_t(offset >> 32);
    return candidate;
  }

 private:
  friend class BlockIndex;
  bool removed_ : 1 = false;  // taken off the end of its list (BlockIndex::removeLast)
  uint32_t offsetLow_ = 0;
  uint16_t offsetHigh_ = 0;

 public:
  // Set through NodeRecord::markRecovered or by the recovery passes. A byte
  // of its own, apart from the bit fields: the writing thread sets it while
  // read-ahead threads read the others.
  bool recovered = false;
};
static_assert(sizeof(BlockCandidate) == 24);
static_assert(kMaxPageLevel + 1 <= INT8_MAX);

class BlockIndex {
 public:
  // Most candidates an index holds (positions are 32-bit).
  static constexpr size_t kMaxCandidates = UINT32_MAX;

  BlockIndex() = default;
  BlockIndex(const BlockIndex&) = delete;
  BlockIndex& operator=(const BlockIndex&) = delete;
  ~BlockIndex();

  // Destroys all candidates.
  void clear();

  // Collecting: candidates are appended while the index is being filled;
  // seal() then groups them by BID and builds the look-up directory. Each
  // BID's copies keep the order in which they were added: those added before
  // an earlier seal() in their order then, the newer ones after them. A
  // candidate whose bid was overwritten since joins its new list by its
  // place in the array; until seal(), look-ups of either BID may miss.
  // Look-ups see what the last seal() grouped; lists removeLast() shortened
  // regain their candidates. False (nothing added) once kMaxCandidates are
  // held.
  bool add(const BlockCandidate& candidate);
  void seal();
  size_t pendingCount() const { return size_; }
  // All candidates: in the order added before seal(), grouped by BID after
  // (those removeLast() took off included).
  std::span<const BlockCandidate> candidates() const { return {data_, size_}; }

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
  size_t bidCount() const { return bidCount_; }
  // Number of candidates in all lists.
  size_t candidateCount() const;
  // Bytes held by the index (pages of the candidate array that were written).
  size_t memoryUsage() const;

  // Iteration: one entry per BID, in BID order; list(i) is its list. Visiting
  // i in increasing order costs a step each; any other order a short search.
  uint64_t bidAt(size_t i) const { return data_[listBounds(i).begin].bid; }
  std::span<BlockCandidate> listAt(size_t i) {
    const Range bounds = listBounds(i);
    return {data_ + bounds.begin, liveEnd(bounds.begin, bounds.end) - bounds.begin};
  }
  BlockCandidate* currentAt(size_t i) {
    const std::span<BlockCandidate> list = listAt(i);
    return list.empty() ? nullptr : &list.back();
  }

 private:
  friend class BidSet;
  static constexpr size_t kNone = SIZE_MAX;

  struct Range {
    size_t begin, end;
  };
  // The positions of the sealed candidates whose BID could be bid.
  Range bucketOf(uint64_t bid) const;
  // The positions of bid's whole list (removed candidates included); empty
  // when absent.
  Range rangeOf(uint64_t bid) const;
  size_t boundIn(Range range, uint64_t bid, bool upper) const;
  // The end of the list [begin, end) without the candidates taken off it.
  size_t liveEnd(size_t begin, size_t end) const {
    while (end > begin && data_[end - 1].removed_) --end;
    return end;
  }
  // The positions of list i (removed candidates included), and the first
  // position of the list after the one beginning at position.
  Range listBounds(size_t i) const { return i == lastList_ ? lastListBounds_ : findListBounds(i); }
  Range findListBounds(size_t i) const;
  size_t nextListBegin(size_t position) const;

  void reserve(size_t count);
  void release();
  void regroup();
  void buildDirectory();

  static uint64_t repairKey(const BlockCandidate& candidate) { return candidate.offset() << 16 | candidate.cb; }

  // The candidates, in memory mapped for them alone: growing moves the pages
  // rather than copying them, and sealing returns what is left over.
  BlockCandidate* data_ = nullptr;
  size_t size_ = 0;
  size_t capacity_ = 0;
  size_t sealed_ = 0;       // candidates grouped by the last seal()
  size_t removed_ = 0;      // of those, taken off by removeLast()
  bool inFileOrder_ = true;  // those added since the last seal() came by increasing offset (and cb)

  std::unordered_map<uint64_t, BitFlips> repairs_;  // by offset and cb

  size_t bidCount_ = 0;
  std::vector<uint64_t> listStarts_;  // bit p: a list begins at position p
  std::vector<uint32_t> listSamples_;  // position of list 64 * k
  // Directory: the BIDs of one bit width w (2^(w-1) up to 2^w - 1) fall
  // into buckets of 2^shift consecutive values, as many as a bucket per few
  // candidates of that width takes; bucket j of width w spans positions
  // [directory_[first + j], directory_[first + j + 1]). Real BIDs count up
  // from small numbers and stray trailers in data bring random large ones:
  // each width gets buckets by how many of its BIDs there are.
  struct Width {
    uint32_t first = 0;  // its buckets' first entry in directory_
    uint8_t shift = 0;
    bool present = false;
  };
  Width widths_[65] = {};
  std::vector<uint32_t> directory_;
  // The last list that listBounds() answered, for visits in order.
  mutable size_t lastList_ = kNone;
  mutable Range lastListBounds_ = {0, 0};
};

// A set of the BIDs of one sealed index, a bit per candidate: what it holds
// stays meaningful until the index is sealed again. Visits its BIDs in
// increasing order.
class BidSet {
 public:
  BidSet() = default;
  explicit BidSet(const BlockIndex& index) : index_(&index), bits_((index.sealed_ + 63) / 64) {}

  // Adds bid, when the index has a list for it (false otherwise).
  bool insert(uint64_t bid);
  void erase(uint64_t bid);
  bool contains(uint64_t bid) const;
  size_t size() const;
  bool empty() const { return size() == 0; }

  class iterator {
   public:
    using iterator_category = std::forward_iterator_tag;
    using value_type = uint64_t;
    using difference_type = std::ptrdiff_t;
    using pointer = const uint64_t*;
    using reference = uint64_t;

    iterator() = default;
    uint64_t operator*() const { return set_->index_->data_[position_].bid; }
    iterator& operator++() {
      position_ = set_->next(position_ + 1);
      return *this;
    }
    iterator operator++(int) {
      iterator was = *this;
      ++*this;
      return was;
    }
    bool operator==(const iterator& other) const { return position_ == other.position_; }

   private:
    friend class BidSet;
    iterator(const BidSet* set, size_t position) : set_(set), position_(position) {}
    const BidSet* set_ = nullptr;
    size_t position_ = 0;
  };
  iterator begin() const { return {this, next(0)}; }
  iterator end() const { return {this, bits_.size() * 64}; }

 private:
  // The first member position at or after position (end's when none).
  size_t next(size_t position) const;
  size_t positionOf(uint64_t bid) const;

  const BlockIndex* index_ = nullptr;
  std::vector<uint64_t> bits_;
};

}  // namespace veltra::ndb
