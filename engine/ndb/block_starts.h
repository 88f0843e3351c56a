// BlockStarts tells a scan, for each position it visits, at which sizes a
// block starting there ends in a trailer that passes the block test's field
// checks: cb not 0 and within the largest block, the aligned size exactly cb
// plus the trailer rounded up, bid not 0 with bit 0 clear, and for an internal
// block cb >= 4 and btype 1 or 2. Only the CRC is left for the scan to test.
//
// Each trailer end is examined once, eight ends at a time, and yields at most
// one start (its end minus its aligned size). The starts are noted in a ring
// that covers the positions from the scan's position up to twice the largest
// block ahead, so they come out in file order without sorting, and for one
// start in order of size.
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
  };

  explicit BlockStarts(const NdbLayout& layout);

  // The sizes for a block starting at position. Positions must be asked in
  // increasing order; those skipped are dropped. buffer holds the file's
  // bytes [base, end) with base <= position, and end is either the end of the
  // file or at least position + the largest block size.
  Sizes take(uint64_t position, const uint8_t* buffer, uint64_t base, uint64_t end) {
    if (position != next_) drop(next_, position);
    if (examined_ < end && examined_ < position + layout_.maxBlockSize) {
      examine(buffer, base, std::min(end, position + ring_.size()), position);
    }
    Sizes& slot = ring_[position & (ring_.size() - 1)];
    const Sizes sizes = slot;
    slot = {};
    next_ = position + 1;
    return sizes;
  }

 private:
  // Notes the starts at or after first of the trailers ending after examined_
  // and up to upTo.
  void examine(const uint8_t* buffer, uint64_t base, uint64_t upTo, uint64_t first);
  template <unsigned IdSize>
  void examineEnds(const uint8_t* buffer, uint64_t base, uint64_t upTo, uint64_t first);
  // Forgets the starts [begin, end).
  void drop(uint64_t begin, uint64_t end);

  const NdbLayout& layout_;
  std::vector<Sizes> ring_;  // slot start % size: the sizes noted for that start
  uint64_t next_ = 0;        // the position after the last one taken
  uint64_t examined_ = 0;    // every trailer ending at or before this is examined
};

}  // namespace veltra::ndb
