/*
 * Collects heap allocations block by block and serializes them into one byte vector. allocate()
 * appends to the last block or opens a new one, and hands out a HID made of the block index and a
 * position counted from 1; bytes() turns that HID back into a pointer. data() then writes headers,
 * bodies and page maps and records how full each block is. allocate() and data() both measure
 * blocks with usedSize(), so a block that was accepted also fits when written.
 */
#include "engine/pst/heap_builder.h"

#include <cstring>
#include <stdexcept>

#include "engine/ltp/ltp_format.h"

namespace veltra::pst {

namespace {

// Room made at once for the allocation ends of a block; a property context
// of a few dozen values fits.
constexpr size_t kTypicalAllocationsPerBlock = 64;

// The page map starts at an even offset: 13 becomes 14, and 14 stays.
size_t roundUpEven(size_t n) { return n + (n & 1); }

// The map holds one offset more than there are allocations, because the start of the first is
// stored too: three allocations need four offsets, 8 bytes.
size_t pageMapSize(size_t allocations) { return ltp::kPageMapHeaderSize + 2 * (allocations + 1); }

// Sets the fill level of block `blockIndex` in the map that begins at `map`
// and describes the blocks from `firstBlock`.
void setFillLevel(uint8_t* map, size_t firstBlock, size_t blockIndex, size_t freeBytes) {
  // Two levels share a byte, the even one in the low half. For a map starting at block 8, block 9
  // gives k = 1 and goes to the high half of byte 0. Bits are only ORed in, so the map must start
  // zeroed and take each block once.
  const size_t k = blockIndex - firstBlock;
  const uint8_t level = ltp::heapFillLevel(freeBytes);
  map[k / 2] = static_cast<uint8_t>(map[k / 2] | ((k % 2) == 0 ? level : level << 4));
}

}  // namespace

HeapBuilder::HeapBuilder(LayoutKind format, uint8_t clientSignature)
    : format_(format), clientSignature_(clientSignature), blocks_(1) {}

size_t HeapBuilder::headerSize(size_t blockIndex) const {
  return ltp::heapBlockHeaderSize(static_cast<uint32_t>(blockIndex));
}

size_t HeapBuilder::usedSize(size_t blockIndex, size_t extraBytes, size_t extraAllocations) const {
  const Block& block = blocks_[blockIndex];
  return roundUpEven(headerSize(blockIndex) + block.body.size() + extraBytes) +
         pageMapSize(block.ends.size() + extraAllocations);
}

uint32_t HeapBuilder::allocate(size_t size) {
  if (size > ltp::kMaxHeapAllocation) throw std::length_error("heap allocation larger than 3580 bytes");
  const size_t limit = maxDataBlockSize(format_);
  size_t index = blocks_.size() - 1;
  // The test includes the padding and the page map entry of the new allocation. Only the last
  // block is tried; room left in earlier ones is not revisited.
  if (blocks_[index].ends.size() >= ltp::kMaxHeapAllocationsPerBlock || usedSize(index, size, 1) > limit) {
    if (blocks_.size() > 0xFFFF) throw std::length_error("heap needs more than 65536 blocks");
    blocks_.emplace_back();
    ++index;
  }
  Block& block = blocks_[index];
  // A block's allocations grow towards the block size: one reservation
  // instead of a copy at every doubling.
  if (block.body.capacity() == 0) {
    block.body.reserve(limit);
    block.ends.reserve(kTypicalAllocationsPerBlock);
  }
  block.body.resize(block.body.size() + size);
  // Ends count from the start of the block, header included, so data() can copy them into the page
  // map unchanged.
  block.ends.push_back(static_cast<uint16_t>(headerSize(index) + block.body.size()));
  return ltp::makeHid(static_cast<uint32_t>(index), static_cast<uint32_t>(block.ends.size()));
}

uint32_t HeapBuilder::allocate(const uint8_t* bytes, size_t size) {
  const uint32_t hid = allocate(size);
  // An empty vector may pass a null pointer, which memcpy must not get even for zero bytes.
  if (size != 0) std::memcpy(this->bytes(hid), bytes, size);
  return hid;
}

uint8_t* HeapBuilder::bytes(uint32_t hid) {
  Block& block = blocks_.at(ltp::hidBlockIndex(hid));
  const size_t k = ltp::hidAllocationIndex(hid);
  if (k == 0 || k > block.ends.size()) throw std::out_of_range("HID names no allocation of this heap");
  // An allocation starts where the one before it ends: number 3 starts at ends[1]. Number 1 has no
  // predecessor and starts right after the header.
  const size_t start = k == 1 ? headerSize(ltp::hidBlockIndex(hid)) : block.ends[k - 2];
  return block.body.data() + (start - headerSize(ltp::hidBlockIndex(hid)));
}

std::vector<uint8_t> HeapBuilder::data() const {
  const size_t limit = maxDataBlockSize(format_);
  std::vector<uint8_t> out;
  size_t bitmapHeaderOffset = 0;  // where the latest HNBITMAPHDR lies in `out`
  size_t bitmapFirstBlock = 0;
  for (size_t i = 0; i < blocks_.size(); ++i) {
    const Block& block = blocks_[i];
    const size_t start = out.size();
    const size_t used = usedSize(i, 0, 0);
    const bool last = i + 1 == blocks_.size();
    // The zero fill provides the padding and the cleared fill-level maps. Growing can move the
    // buffer, so the bitmap header is remembered as an offset and not as a pointer.
    out.resize(start + (last ? used : limit), 0);
    uint8_t* p = out.data() + start;
    const size_t header = headerSize(i);
    const size_t ibHnpm = roundUpEven(header + block.body.size());
    if (i == 0) {
      ltp::HeapHeader hnhdr;
      hnhdr.ibHnpm = static_cast<uint16_t>(ibHnpm);
      hnhdr.bClientSig = clientSignature_;
      hnhdr.hidUserRoot = userRoot_;
      hnhdr.write(p);
    } else {
      ltp::storeU16(p, static_cast<uint16_t>(ibHnpm));
      if (ltp::isHeapBitmapBlock(static_cast<uint32_t>(i))) {
        bitmapHeaderOffset = start;
        bitmapFirstBlock = i;
      }
    }
    if (!block.body.empty()) std::memcpy(p + header, block.body.data(), block.body.size());
    uint8_t* map = p + ibHnpm;
    ltp::storeU16(map, static_cast<uint16_t>(block.ends.size()));
    ltp::storeU16(map + 2, 0);
    ltp::storeU16(map + 4, static_cast<uint16_t>(header));
    for (size_t k = 0; k < block.ends.size(); ++k) ltp::storeU16(map + 6 + 2 * k, block.ends[k]);

    const size_t freeBytes = limit - used;
    if (i < ltp::kHeapFillLevelsInHeader) {
      setFillLevel(out.data() + 8, 0, i, freeBytes);
    } else {
      // A bitmap block is the first entry of its own map, so its level goes to the low half of
      // that map's first byte.
      setFillLevel(out.data() + bitmapHeaderOffset + 2, bitmapFirstBlock, i, freeBytes);
    }
  }
  return out;
}

}  // namespace veltra::pst
