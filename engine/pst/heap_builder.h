// HeapBuilder lays out the allocations of one heap-on-node over the data
// blocks of a node. Each allocation gets its HID when it is made and its bytes
// may be written then or later, so a client can reserve its root before it
// knows what the root will name. data() answers the node's data, every block
// but the last padded to maxDataBlockSize, where the node database writer
// cuts it into blocks; stream() hands out the same bytes block by block.
//
// With a spill file, a heap too large to hold sends each block to the file
// once the next one begins, but for the first block and the bitmap blocks
// (every 128th), whose headers take the fill levels of the blocks after them;
// bytes() then reaches only the allocations of those blocks and the last.
#pragma once

#include <cstddef>
#include <cstdint>
#include <vector>

#include "engine/base/spill_file.h"
#include "engine/pst/node_content.h"

namespace veltra::pst {

class HeapBuilder {
 public:
  HeapBuilder(LayoutKind format, uint8_t clientSignature, base::SpillFile* spill = nullptr);

  // Reserves `size` zero bytes (at most ltp::kMaxHeapAllocation, else
  // std::length_error) and answers the HID of the allocation.
  uint32_t allocate(size_t size);
  uint32_t allocate(const uint8_t* bytes, size_t size);
  uint32_t allocate(const std::vector<uint8_t>& bytes) { return allocate(bytes.data(), bytes.size()); }

  // The bytes of an allocation made by this builder, to fill in later; valid
  // until the next allocate(). std::out_of_range for a block in the spill file.
  uint8_t* bytes(uint32_t hid);

  void setUserRoot(uint32_t hid) { userRoot_ = hid; }

  size_t blockCount() const { return blocks_.size(); }
  uint64_t dataSize() const;
  std::vector<uint8_t> data() const;
  // The bytes data() answers, read from the builder (and its spill file)
  // while the node is written; the builder must outlive the stream's use and
  // take no further allocations.
  DataStream stream() const;

 private:
  struct Block {
    std::vector<uint8_t> body;    // the allocations, back to back
    std::vector<uint16_t> ends;   // end of each allocation within body
    uint64_t spilledAt = kNotSpilled;
    uint16_t used = 0;            // bytes the block's image takes
  };
  static constexpr uint64_t kNotSpilled = ~uint64_t{0};
  size_t headerSize(size_t blockIndex) const;
  size_t usedSize(size_t blockIndex, size_t extraBytes, size_t extraAllocations) const;
  // Writes the image of block `i` (usedSize bytes, without the fill levels of
  // later blocks) to `out`.
  void writeImage(size_t i, uint8_t* out) const;
  // Writes the fill levels that block `i` (the first or a bitmap block) keeps.
  void writeFillLevels(size_t i, uint8_t* out) const;
  uint8_t fillLevel(size_t i) const;
  void finishBlock(size_t i);

  LayoutKind format_;
  uint8_t clientSignature_;
  base::SpillFile* spill_;
  uint32_t userRoot_ = 0;
  std::vector<Block> blocks_;
};

}  // namespace veltra::pst
