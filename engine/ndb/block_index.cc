#include "engine/ndb/block_index.h"

#include <sys/mman.h>
#include <unistd.h>

#include <algorithm>
#include <bit>
#include <new>

#include "engine/ndb/layout.h"

namespace veltra::ndb {
namespace {

size_t pageSize() {
  static const size_t size = size_t(::sysconf(_SC_PAGESIZE));
  return size;
}

size_t pagesFor(size_t count) {
  const size_t bytes = count * sizeof(BlockCandidate);
  return (bytes + pageSize() - 1) / pageSize() * pageSize();
}

// Candidates added in file order are in the order of this key.
bool fileOrderBefore(const BlockCandidate& a, const BlockCandidate& b) {
  return a.offset() != b.offset() ? a.offset() < b.offset() : a.cb < b.cb;
}

bool bidBefore(const BlockCandidate& a, const BlockCandidate& b) { return a.bid < b.bid; }

// Lists hold few candidates: the directory has a bucket for every two to four
// candidates.
constexpr size_t kCandidatesPerBucket = 4;

}  // namespace

BlockIndex::~BlockIndex() { release(); }

void BlockIndex::release() {
  if (data_ != nullptr) ::munmap(data_, pagesFor(capacity_));
  data_ = nullptr;
  size_ = capacity_ = 0;
}

// Keeps room for count candidates. The mapping grows by whole pages and
// mremap moves its pages instead of copying them: the old and the new array
// never exist side by side.
void BlockIndex::reserve(size_t count) {
  const size_t bytes = pagesFor(count);
  void* moved = data_ == nullptr ? ::mmap(nullptr, bytes, PROT_READ | PROT_WRITE, MAP_PRIVATE | MAP_ANONYMOUS, -1, 0)
                                 : ::mremap(data_, pagesFor(capacity_), bytes, MREMAP_MAYMOVE);
  if (moved == MAP_FAILED) throw std::bad_alloc();
  data_ = static_cast<BlockCandidate*>(moved);
  capacity_ = bytes / sizeof(BlockCandidate);
  ::madvise(data_, bytes, MADV_HUGEPAGE);
}

void BlockIndex::clear() {
  release();
  sealed_ = removed_ = 0;
  inFileOrder_ = true;
  repairs_.clear();
  bidCount_ = 0;
  std::vector<uint64_t>().swap(listStarts_);
  std::vector<uint32_t>().swap(listSamples_);
  std::vector<uint32_t>().swap(directory_);
  std::fill(std::begin(widths_), std::end(widths_), Width{});
  lastList_ = kNone;
}

bool BlockIndex::add(const BlockCandidate& candidate) {
  if (size_ >= kMaxCandidates) return false;
  if (size_ == capacity_) reserve(std::max<size_t>(2 * capacity_, pageSize() * 16 / sizeof(BlockCandidate)));
  if (size_ > sealed_ && !fileOrderBefore(data_[size_ - 1], candidate)) inFileOrder_ = false;
  data_[size_] = candidate;
  data_[size_].removed_ = false;
  ++size_;
  return true;
}

void BlockIndex::seal() {
  BlockCandidate* const all = data_;
  if (sealed_ == 0) {
    // The scan adds in file order: sorting by BID and then by that order
    // keeps each BID's copies as added, in place.
    if (inFileOrder_) {
      std::sort(all, all + size_, [](const BlockCandidate& a, const BlockCandidate& b) {
        return a.bid != b.bid ? a.bid < b.bid : fileOrderBefore(a, b);
      });
    } else {
      std::stable_sort(all, all + size_, bidBefore);
    }
  } else {
    // The grouped candidates stay where they are but for those now out of
    // BID order (their bid was overwritten); those and the ones added since
    // are few: they are sorted aside, each with its place in the array, and
    // merged in from the back.
    struct Placed {
      BlockCandidate candidate;
      size_t position;
    };
    std::vector<Placed> aside;
    std::vector<size_t> gaps;  // positions of grouped candidates set aside
    size_t kept = 0;
    for (size_t i = 0; i < sealed_; ++i) {
      const uint64_t bid = all[i].bid;
      if ((kept == 0 || all[kept - 1].bid <= bid) && (i + 1 == sealed_ || bid <= all[i + 1].bid)) {
        all[kept++] = all[i];
      } else {
        aside.push_back({all[i], i});
        gaps.push_back(i);
      }
    }
    for (size_t i = sealed_; i < size_; ++i) aside.push_back({all[i], i});
    std::stable_sort(aside.begin(), aside.end(),
                     [](const Placed& a, const Placed& b) { return a.candidate.bid < b.candidate.bid; });
    // Where kept candidate k came from: positions in order, skipping the gaps.
    size_t from = sealed_, gap = gaps.size();
    const auto previousKept = [&] {
      --from;
      while (gap > 0 && gaps[gap - 1] == from) {
        --from;
        --gap;
      }
    };
    previousKept();
    size_t to = size_;
    while (!aside.empty()) {
      const Placed& last = aside.back();
      if (kept > 0 && (all[kept - 1].bid > last.candidate.bid ||
                       (all[kept - 1].bid == last.candidate.bid && from > last.position))) {
        all[--to] = all[--kept];
        previousKept();
      } else {
        all[--to] = last.candidate;
        aside.pop_back();
      }
    }
  }
  for (size_t i = 0; i < size_; ++i) all[i].removed_ = false;
  sealed_ = size_;
  removed_ = 0;
  inFileOrder_ = true;
  if (capacity_ > 0 && pagesFor(size_) < pagesFor(capacity_)) {
    if (size_ == 0) {
      release();
    } else {
      reserve(size_);
    }
  }
  regroup();
}

// Marks where each list begins and builds the directory.
void BlockIndex::regroup() {
  const BlockCandidate* const all = data_;
  listStarts_.assign((sealed_ + 63) / 64, 0);
  std::vector<uint32_t>().swap(listSamples_);
  bidCount_ = 0;
  for (size_t i = 0; i < sealed_; ++i) {
    if (i > 0 && all[i].bid == all[i - 1].bid) continue;
    listStarts_[i / 64] |= uint64_t(1) << (i % 64);
    if (bidCount_ % 64 == 0) listSamples_.push_back(uint32_t(i));
    ++bidCount_;
  }
  listSamples_.shrink_to_fit();
  lastList_ = kNone;
  buildDirectory();
}

void BlockIndex::buildDirectory() {
  const BlockCandidate* const all = data_;
  size_t ofWidth[65] = {};
  for (size_t i = 0; i < sealed_; ++i) ++ofWidth[std::bit_width(all[i].bid)];
  size_t entries = 0;
  for (unsigned w = 2; w <= 64; ++w) {
    Width& width = widths_[w];
    width = {};
    if (ofWidth[w] == 0) continue;
    const unsigned bucketBits = std::min(
        unsigned(std::bit_width(std::bit_ceil(std::max<size_t>(ofWidth[w] / kCandidatesPerBucket, 1)))) - 1, w - 1);
    width = {uint32_t(entries), uint8_t(w - 1 - bucketBits), true};
    entries += (size_t(1) << bucketBits) + 1;
  }
  std::vector<uint32_t>(entries).swap(directory_);
  // Candidates of one width follow each other in BID order: each entry is
  // the first position at or after its bucket's first BID.
  size_t i = 0;
  for (unsigned w = 2; w <= 64; ++w) {
    const Width& width = widths_[w];
    if (!width.present) continue;
    while (i < sealed_ && std::bit_width(all[i].bid) < w) ++i;
    const uint64_t low = uint64_t(1) << (w - 1);
    const size_t buckets = size_t(1) << (w - 1 - width.shift);
    for (size_t j = 0; j <= buckets; ++j) {
      while (i < sealed_ && unsigned(std::bit_width(all[i].bid)) == w && ((all[i].bid - low) >> width.shift) < j) ++i;
      directory_[width.first + j] = uint32_t(i);
    }
  }
}

BlockIndex::Range BlockIndex::bucketOf(uint64_t bid) const {
  const unsigned w = unsigned(std::bit_width(bid));
  const Width& width = widths_[w];
  if (!width.present) return {0, 0};
  const size_t j = width.first + size_t((bid - (uint64_t(1) << (w - 1))) >> width.shift);
  return {directory_[j], directory_[j + 1]};
}

BlockIndex::Range BlockIndex::rangeOf(uint64_t bid) const {
  bid = normalizeBid(bid);
  if (bid == 0 || sealed_ == 0) return {0, 0};
  const Range bucket = bucketOf(bid);
  const size_t first = boundIn(bucket, bid, false);
  return {first, boundIn({first, bucket.end}, bid, true)};
}

// The first position of range whose BID is above bid (upper) or not below
// it. Buckets hold a few candidates, walked in order (reading on in the
// cache lines already fetched), but a BID of many copies may fill one.
size_t BlockIndex::boundIn(Range range, uint64_t bid, bool upper) const {
  constexpr size_t kWalked = 16;
  const BlockCandidate* at = data_ + range.begin;
  const BlockCandidate* const end = data_ + range.end;
  const auto before = [bid, upper](const BlockCandidate& c) { return upper ? c.bid <= bid : c.bid < bid; };
  if (range.end - range.begin > kWalked) return size_t(std::partition_point(at, end, before) - data_);
  while (at != end && before(*at)) ++at;
  return size_t(at - data_);
}

size_t BlockIndex::nextListBegin(size_t position) const {
  size_t at = position + 1;
  if (at >= sealed_) return sealed_;
  size_t word = at / 64;
  uint64_t bits = listStarts_[word] & (~uint64_t(0) << (at % 64));
  while (bits == 0) {
    if (++word == listStarts_.size()) return sealed_;
    bits = listStarts_[word];
  }
  return word * 64 + size_t(std::countr_zero(bits));
}

BlockIndex::Range BlockIndex::findListBounds(size_t i) const {
  size_t begin;
  if (lastList_ != kNone && i == lastList_ + 1) {
    begin = lastListBounds_.end;
  } else {
    begin = listSamples_[i / 64];
    for (size_t k = i % 64; k > 0; --k) begin = nextListBegin(begin);
  }
  lastList_ = i;
  lastListBounds_ = {begin, nextListBegin(begin)};
  return lastListBounds_;
}

BlockCandidate* BlockIndex::find(uint64_t bid) {
  bid = normalizeBid(bid);
  if (bid == 0 || sealed_ == 0) return nullptr;
  const Range bucket = bucketOf(bid);
  const size_t end = boundIn(bucket, bid, true);
  size_t live = end;
  while (live > bucket.begin && data_[live - 1].bid == bid && data_[live - 1].removed_) --live;
  return live > bucket.begin && data_[live - 1].bid == bid ? data_ + live - 1 : nullptr;
}

const BlockCandidate* BlockIndex::find(uint64_t bid) const { return const_cast<BlockIndex*>(this)->find(bid); }

std::span<BlockCandidate> BlockIndex::list(uint64_t bid) {
  const Range range = rangeOf(bid);
  return {data_ + range.begin, liveEnd(range.begin, range.end) - range.begin};
}

bool BlockIndex::removeLast(uint64_t bid) {
  BlockCandidate* current = find(bid);
  if (current == nullptr) return false;
  current->removed_ = true;
  ++removed_;
  return true;
}

void BlockIndex::addRepair(const BlockCandidate& candidate, const BitFlips& flips) {
  repairs_[repairKey(candidate)] = flips;
}

const BitFlips* BlockIndex::repairOf(const BlockCandidate& candidate) const {
  if (!candidate.repaired) return nullptr;
  const auto found = repairs_.find(repairKey(candidate));
  return found == repairs_.end() ? nullptr : &found->second;
}

size_t BlockIndex::candidateCount() const { return bidCount_ == 0 ? size_ : sealed_ - removed_; }

size_t BlockIndex::memoryUsage() const {
  return pagesFor(size_) + listStarts_.capacity() * sizeof(uint64_t) +
         listSamples_.capacity() * sizeof(uint32_t) + directory_.capacity() * sizeof(uint32_t);
}

size_t BidSet::positionOf(uint64_t bid) const {
  if (index_ == nullptr) return BlockIndex::kNone;
  const BlockIndex::Range range = index_->rangeOf(bid);
  return range.end > range.begin && range.begin < bits_.size() * 64 ? range.begin : BlockIndex::kNone;
}

bool BidSet::insert(uint64_t bid) {
  const size_t at = positionOf(bid);
  if (at == BlockIndex::kNone) return false;
  bits_[at / 64] |= uint64_t(1) << (at % 64);
  return true;
}

void BidSet::erase(uint64_t bid) {
  const size_t at = positionOf(bid);
  if (at != BlockIndex::kNone) bits_[at / 64] &= ~(uint64_t(1) << (at % 64));
}

bool BidSet::contains(uint64_t bid) const {
  const size_t at = positionOf(bid);
  return at != BlockIndex::kNone && (bits_[at / 64] >> (at % 64) & 1) != 0;
}

size_t BidSet::size() const {
  size_t count = 0;
  for (uint64_t word : bits_) count += size_t(std::popcount(word));
  return count;
}

size_t BidSet::next(size_t position) const {
  size_t word = position / 64;
  if (word >= bits_.size()) return bits_.size() * 64;
  uint64_t bits = bits_[word] & (~uint64_t(0) << (position % 64));
  while (bits == 0) {
    if (++word == bits_.size()) return bits_.size() * 64;
    bits = bits_[word];
  }
  return word * 64 + size_t(std::countr_zero(bits));
}

}  // namespace veltra::ndb
