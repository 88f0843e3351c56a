#include "engine/pst/heap_builder.h"

#include <algorithm>
#include <cstring>
#include <memory>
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

}  // namespace

HeapBuilder::HeapBuilder(LayoutKind format, uint8_t clientSignature, base::SpillFile* spill)
    : format_(format), clientSignature_(clientSignature), spill_(spill), blocks_(1) {}

size_t HeapBuilder::headerSize(size_t blockIndex) const {
  return ltp::heapBlockHeaderSize(static_cast<uint32_t>(blockIndex));
}

size_t HeapBuilder::usedSize(size_t blockIndex, size_t extraBytes, size_t extraAllocations) const {
  const Block& block = blocks_[blockIndex];
  if (block.spilledAt != kNotSpilled) return block.used;
  return roundUpEven(headerSize(blockIndex) + block.body.size() + extraBytes) +
         pageMapSize(block.ends.size() + extraAllocations);
}

uint32_t HeapBuilder::allocate(size_t size) {
  if (size > ltp::kMaxHeapAllocation) throw std::length_error("heap allocation larger than 3580 bytes");
  const size_t limit = maxDataBlockSize(format_);
  size_t index = blocks_.size() - 1;
  if (blocks_[index].ends.size() >= ltp::kMaxHeapAllocationsPerBlock || usedSize(index, size, 1) > limit) {
    if (blocks_.size() > 0xFFFF) throw std::length_error("heap needs more than 65536 blocks");
    finishBlock(index);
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
  block.ends.push_back(static_cast<uint16_t>(headerSize(index) + block.body.size()));
  return ltp::makeHid(static_cast<uint32_t>(index), static_cast<uint32_t>(block.ends.size()));
}

void HeapBuilder::finishBlock(size_t i) {
  Block& block = blocks_[i];
  block.used = static_cast<uint16_t>(usedSize(i, 0, 0));
  if (spill_ == nullptr || i == 0 || ltp::isHeapBitmapBlock(static_cast<uint32_t>(i))) return;
  std::vector<uint8_t> image(block.used, 0);
  writeImage(i, image.data());
  block.spilledAt = spill_->append(image.data(), image.size());
  std::vector<uint8_t>().swap(block.body);
  std::vector<uint16_t>().swap(block.ends);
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
  if (block.spilledAt != kNotSpilled) throw std::out_of_range("HID names an allocation in the spill file");
  if (k == 0 || k > block.ends.size()) throw std::out_of_range("HID names no allocation of this heap");
  const size_t start = k == 1 ? headerSize(ltp::hidBlockIndex(hid)) : block.ends[k - 2];
  return block.body.data() + (start - headerSize(ltp::hidBlockIndex(hid)));
}

uint8_t HeapBuilder::fillLevel(size_t i) const {
  return ltp::heapFillLevel(maxDataBlockSize(format_) - usedSize(i, 0, 0));
}

void HeapBuilder::writeImage(size_t i, uint8_t* p) const {
  const Block& block = blocks_[i];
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
  }
  if (!block.body.empty()) std::memcpy(p + header, block.body.data(), block.body.size());
  uint8_t* map = p + ibHnpm;
  ltp::storeU16(map, static_cast<uint16_t>(block.ends.size()));
  ltp::storeU16(map + 2, 0);
  ltp::storeU16(map + 4, static_cast<uint16_t>(header));
  for (size_t k = 0; k < block.ends.size(); ++k) ltp::storeU16(map + 6 + 2 * k, block.ends[k]);
}

void HeapBuilder::writeFillLevels(size_t i, uint8_t* p) const {
  // The first block's header keeps the levels of blocks 0 to 7, a bitmap
  // block's those of itself and the 127 blocks after it.
  const size_t first = i;
  const size_t count = i == 0 ? ltp::kHeapFillLevelsInHeader : ltp::kHeapFillLevelsInBitmap;
  uint8_t* levels = p + (i == 0 ? 8 : 2);
  for (size_t b = first; b < std::min(blocks_.size(), first + count); ++b) {
    const size_t k = b - first;
    const uint8_t level = fillLevel(b);
    levels[k / 2] = static_cast<uint8_t>(levels[k / 2] | ((k % 2) == 0 ? level : level << 4));
  }
}

uint64_t HeapBuilder::dataSize() const {
  return uint64_t(blocks_.size() - 1) * maxDataBlockSize(format_) + usedSize(blocks_.size() - 1, 0, 0);
}

DataStream HeapBuilder::stream() const {
  struct State {
    std::vector<uint8_t> image;  // the block being handed out
    size_t block = static_cast<size_t>(-1);
    uint64_t position = 0;
  };
  const size_t limit = maxDataBlockSize(format_);
  auto state = std::make_shared<State>();
  state->image.resize(limit);
  DataStream stream;
  stream.size = dataSize();
  stream.read = [this, state, limit](std::span<uint8_t> out) {
    size_t done = 0;
    while (done < out.size()) {
      const size_t i = static_cast<size_t>(state->position / limit);
      const size_t within = static_cast<size_t>(state->position % limit);
      if (i != state->block) {
        const Block& block = blocks_.at(i);
        std::fill(state->image.begin(), state->image.end(), 0);
        if (block.spilledAt != kNotSpilled) {
          spill_->read(block.spilledAt, state->image.data(), block.used);
        } else {
          writeImage(i, state->image.data());
          if (i == 0 || ltp::isHeapBitmapBlock(static_cast<uint32_t>(i))) writeFillLevels(i, state->image.data());
        }
        state->block = i;
      }
      const size_t take = std::min(out.size() - done, limit - within);
      std::memcpy(out.data() + done, state->image.data() + within, take);
      done += take;
      state->position += take;
    }
  };
  return stream;
}

std::vector<uint8_t> HeapBuilder::data() const {
  std::vector<uint8_t> out(dataSize());
  stream().read(out);
  return out;
}

}  // namespace veltra::pst
