#include "engine/pst/allocation_map.h"

#include <algorithm>
#include <bit>
#include <cstring>

namespace veltra::pst {

using namespace ndb;

AllocationMap::AllocationMap() { addRange(); }

void AllocationMap::addRange() {
  const uint64_t range = bits_.size();
  if (range > 0) pack(range - 1);
  bits_.emplace_back();
  bits_.back().bits = std::make_unique<Bits>();
  bits_.back().bits->fill(0);
  const uint64_t reserved = allocationPageCount(range) * kAllocationPageSize;
  setUnits(amapOffset(range), reserved, true);
  end_ = amapOffset(range) + reserved;
}

AllocationMap::Bits& AllocationMap::unpacked(uint64_t range) {
  Range& r = bits_[range];
  if (!r.bits) {
    r.bits = std::make_unique<Bits>(amapBits(range));
  }
  return *r.bits;
}

void AllocationMap::pack(uint64_t range) {
  Range& r = bits_[range];
  if (!r.bits) return;
  const Bits& bits = *r.bits;
  size_t full = 0;
  while (full < bits.size() && bits[full] == 0xFF) ++full;
  uint32_t units = uint32_t(full * 8);
  if (full < bits.size()) {
    const uint8_t partial = bits[full];
    const int leading = std::countl_one(partial);
    // The byte must be leading ones only, and every later byte zero.
    if (uint8_t(partial << leading) != 0) return;
    units += uint32_t(leading);
    for (size_t i = full + 1; i < bits.size(); ++i) {
      if (bits[i] != 0) return;
    }
  }
  r.leadingUnits = uint16_t(units);
  r.bits.reset();
}

std::array<uint8_t, kAMapBytes> AllocationMap::amapBits(uint64_t range) const {
  const Range& r = bits_[range];
  if (r.bits) return *r.bits;
  Bits bits{};
  std::memset(bits.data(), 0xFF, r.leadingUnits / 8);
  if (r.leadingUnits % 8 != 0) bits[r.leadingUnits / 8] = uint8_t(0xFF00 >> (r.leadingUnits % 8));
  return bits;
}

void AllocationMap::setUnits(uint64_t offset, uint64_t size, bool allocated) {
  uint64_t unit = (offset - kFirstAMapOffset) / kAllocationUnit;
  uint64_t count = size / kAllocationUnit;
  // Bit by bit up to a byte boundary, then whole bytes: a data block covers
  // up to 128 units.
  while (count > 0) {
    uint8_t* bytes = unpacked(unit / kAMapUnits).data();
    const uint64_t inRange = unit % kAMapUnits;
    if (inRange % 8 == 0 && count >= 8) {
      const uint64_t whole = std::min<uint64_t>(count, kAMapUnits - inRange) / 8;
      std::memset(bytes + inRange / 8, allocated ? 0xFF : 0x00, whole);
      unit += whole * 8;
      count -= whole * 8;
      continue;
    }
    uint8_t& byte = bytes[inRange / 8];
    const uint8_t bit = uint8_t(0x80 >> (inRange % 8));
    byte = allocated ? uint8_t(byte | bit) : uint8_t(byte & ~bit);
    ++unit;
    --count;
  }
}

uint64_t AllocationMap::takeFromEnd(uint64_t size, uint64_t alignment) {
  uint64_t offset = (end_ + alignment - 1) / alignment * alignment;
  if (offset + size > amapOffset(bits_.size())) {
    addRange();
    offset = (end_ + alignment - 1) / alignment * alignment;
  }
  setUnits(offset, size, true);
  end_ = offset + size;
  return offset;
}

uint64_t AllocationMap::allocateBlock(uint32_t size) {
  auto it = freeBlocks_.find(size);
  if (it != freeBlocks_.end() && !it->second.empty()) {
    const uint64_t offset = it->second.back();
    it->second.pop_back();
    setUnits(offset, size, true);
    return offset;
  }
  return takeFromEnd(size, kAllocationUnit);
}

uint64_t AllocationMap::allocatePage() { return takeFromEnd(kAllocationPageSize, kAllocationPageSize); }

void AllocationMap::release(uint64_t offset, uint32_t size) {
  setUnits(offset, size, false);
  freeBlocks_[size].push_back(offset);
}

void AllocationMap::rollback(const Mark& mark, const std::vector<std::pair<uint64_t, uint32_t>>& extents) {
  for (const auto& [offset, size] : extents) {
    if (offset < mark.end) release(offset, size);
  }
  bits_.resize(mark.ranges);
  const uint64_t rangeEnd = amapOffset(mark.ranges);
  setUnits(mark.end, rangeEnd - mark.end, false);
  end_ = mark.end;
}

uint64_t AllocationMap::projectedFileEnd(uint64_t pages) const {
  uint64_t range = bits_.size() - 1;
  uint64_t offset = (end_ + kAllocationPageSize - 1) / kAllocationPageSize * kAllocationPageSize;
  while (pages > 0) {
    const uint64_t room = (amapOffset(range + 1) - offset) / kAllocationPageSize;
    if (room >= pages) break;
    pages -= room;
    ++range;
    offset = amapOffset(range) + allocationPageCount(range) * kAllocationPageSize;
  }
  return amapOffset(range + 1);
}

uint32_t AllocationMap::freeUnits(uint64_t range) const {
  const Range& r = bits_[range];
  if (!r.bits) return uint32_t(kAMapUnits) - r.leadingUnits;
  uint32_t used = 0;
  for (uint8_t byte : *r.bits) used += uint32_t(std::popcount(byte));
  return uint32_t(kAMapUnits) - used;
}

uint32_t AllocationMap::longestFreeRun(uint64_t range) const {
  const Range& r = bits_[range];
  if (!r.bits) return uint32_t(kAMapUnits) - r.leadingUnits;
  uint32_t longest = 0;
  uint32_t run = 0;
  for (uint8_t byte : *r.bits) {
    for (int bit = 7; bit >= 0; --bit) {
      run = (byte >> bit) & 1 ? 0 : run + 1;
      longest = std::max(longest, run);
    }
  }
  return longest;
}

uint64_t AllocationMap::freeBytes() const {
  uint64_t units = 0;
  for (uint64_t range = 0; range < bits_.size(); ++range) units += freeUnits(range);
  return units * kAllocationUnit;
}

}  // namespace veltra::pst
