// BlockStarts tells a scan, for each position it visits, at which sizes a
// block starting there ends in a trailer that passes the block test's field
// checks: cb not 0 and within the largest block, the aligned size exactly cb
// plus the trailer rounded up, bid not 0 with bit 0 clear, the inflated size
// not 0 and within the largest data size, a zlib stream header opening a
// compressed block, and for an internal block cb >= 4 and, unless compressed,
// btype 1 or 2. The CRC is left for the scan to test.
//
// Starts come out in file order, and for one start smallest size first. They
// are kept in a ring reaching twice the largest block ahead of the scan, a
// byte per start, so that it stays in the first-level cache.
#pragma once

#include <algorithm>
#include <bit>
#include <cstdint>
#include <vector>

#include "engine/ndb/layout.h"

namespace veltra::ndb {

class BlockStarts {
 public:
  // The sizes noted for one start: bit k stands for the aligned size
  // (k + 1) * blockAlignment.
  struct Sizes {
    uint64_t bits[2] = {0, 0};

    // Calls visit(alignedSize) for every size, smallest first.
    template <class Visit>
    void forEach(uint32_t alignment, Visit&& visit) const {
      for (unsigned word = 0; word < 2; ++word) {
        for (uint64_t rest = bits[word]; rest != 0; rest &= rest - 1) {
          visit(uint32_t(word * 64 + unsigned(std::countr_zero(rest)) + 1) * alignment);
        }
      }
    }
    void add(unsigned k) { bits[k / 64] |= uint64_t(1) << (k % 64); }
  };

  // How far the bytes given with a position must reach beyond it (unless
  // the file ends before).
  static uint64_t reach(const NdbLayout& layout) { return layout.maxBlockSize + 64; }

  explicit BlockStarts(const NdbLayout& layout);

  // Positions are asked about in increasing order; every position passed
  // over is dropped. buffer holds the file's bytes [base, end), base <=
  // position, and end is the end of the file or at least position + reach().

  // Bit i set: position + i has sizes noted (i < 64).
  uint64_t occupied(uint64_t position, const uint8_t* buffer, uint64_t base, uint64_t end) {
    advance(position, buffer, base, end);
    const size_t slot = size_t(position) & (first_.size() - 1);
    const size_t word = slot / 64, shift = slot % 64;
    const uint64_t low = occupied_[word] >> shift;
    return shift == 0 ? low : low | occupied_[(word + 1) % occupied_.size()] << (64 - shift);
  }

  // The sizes for a block starting at position.
  Sizes take(uint64_t position, const uint8_t* buffer, uint64_t base, uint64_t end) {
    advance(position, buffer, base, end);
    next_ = position + 1;
    const size_t slot = size_t(position) & (first_.size() - 1);
    Sizes sizes;
    if (first_[slot] != 0) sizes = release(slot);
    return sizes;
  }

 private:
  void advance(uint64_t position, const uint8_t* buffer, uint64_t base, uint64_t end) {
    if (position != next_) drop(next_, position);
    next_ = position;
    if (examined_ < end && examined_ < position + reach(layout_)) {
      examine(buffer, base, std::min<uint64_t>(end, position + first_.size()), position);
    }
  }
  // Notes the starts at or after first of the trailers ending after examined_
  // and up to upTo.
  void examine(const uint8_t* buffer, uint64_t base, uint64_t upTo, uint64_t first);
  template <unsigned IdSize, bool Compressing>
  void examineEnds(const uint8_t* buffer, uint64_t base, uint64_t upTo, uint64_t first);
  // A second or further size k for the start in slot.
  void noteAnother(size_t slot, unsigned k);
  // The sizes of an occupied slot, which is emptied.
  Sizes release(size_t slot);
  // Forgets the starts [begin, end).
  void drop(uint64_t begin, uint64_t end);

  const NdbLayout& layout_;
  std::vector<uint8_t> first_;      // slot start % size: 1 + the smallest size's k, 0 when none
  std::vector<uint64_t> occupied_;  // one bit per slot: first_ is not 0
  std::vector<uint64_t> several_;   // one bit per slot: more than one size, all in severalSizes_
  std::vector<Sizes> severalSizes_;
  uint64_t next_ = 0;      // positions before this are dropped
  uint64_t examined_ = 0;  // every trailer ending at or before this is examined
};

}  // namespace veltra::ndb
