// AllocationMap keeps the allocation state of the file being written, one bit
// per 64 bytes as the AMap pages record it, and hands out blocks (multiples of
// 64 bytes) and 512-byte pages on 512-byte boundaries. Each AMap range comes
// with its allocation pages reserved and the file always ends at the end of a
// range, so the map is exactly what the file will hold. Space is taken from
// the end of the file; a freed block's space goes to a later block of its size.
// A range left behind with its units taken from the start on and none freed
// (what taking from the end leaves) is kept as that count, not as its bits.
#pragma once

#include <array>
#include <cstddef>
#include <cstdint>
#include <map>
#include <memory>
#include <vector>

#include "engine/ndb/allocation_layout.h"

namespace veltra::pst {

class AllocationMap {
 public:
  AllocationMap();

  // Space for a block of `size` bytes (a multiple of 64, at most one AMap range).
  uint64_t allocateBlock(uint32_t size);
  // A 512-byte page on a 512-byte boundary, taken from the end.
  uint64_t allocatePage();
  // Marks the space free again; block space goes to the reuse lists.
  void release(uint64_t offset, uint32_t size);

  // The state to return to when what is allocated after it is given back.
  struct Mark {
    uint64_t end = 0;
    size_t ranges = 0;
  };
  Mark mark() const { return {end_, bits_.size()}; }
  // Frees the listed extents (all allocated since `mark`) and cuts the file
  // back to where it ended at `mark`.
  void rollback(const Mark& mark, const std::vector<std::pair<uint64_t, uint32_t>>& extents);

  // AMap ranges in the file and the file size they make.
  uint64_t rangeCount() const { return bits_.size(); }
  uint64_t fileEnd() const { return ndb::amapOffset(bits_.size()); }
  // The file size if `pages` more pages were taken from the end now.
  uint64_t projectedFileEnd(uint64_t pages) const;

  // The 496 map bytes of AMap `range`; bit 0x80 of byte 0 is its first 64 bytes.
  std::array<uint8_t, ndb::kAMapBytes> amapBits(uint64_t range) const;
  uint32_t freeUnits(uint64_t range) const;
  uint32_t longestFreeRun(uint64_t range) const;
  uint64_t freeBytes() const;
  // The range that allocations from the end go to now.
  uint64_t currentRange() const { return bits_.size() - 1; }

 private:
  using Bits = std::array<uint8_t, ndb::kAMapBytes>;
  // One AMap range: its bits, or, while `bits` is null, its first
  // `leadingUnits` units taken and the rest free.
  struct Range {
    std::unique_ptr<Bits> bits;
    uint16_t leadingUnits = 0;
  };
  void addRange();
  Bits& unpacked(uint64_t range);
  void pack(uint64_t range);
  uint64_t takeFromEnd(uint64_t size, uint64_t alignment);
  void setUnits(uint64_t offset, uint64_t size, bool allocated);

  std::vector<Range> bits_;
  uint64_t end_ = 0;  // first byte after the last allocation from the end
  std::map<uint32_t, std::vector<uint64_t>> freeBlocks_;  // size -> offsets
};

}  // namespace veltra::pst
