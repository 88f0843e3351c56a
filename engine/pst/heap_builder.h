// HeapBuilder lays out the allocations of one heap-on-node over the data
// blocks of a node. Each allocation gets its HID when it is made; its bytes
// can be written then or later, so a client can reserve its root before it
// knows what the root will name.
//
// data() answers the node's data: block 0 opens with HNHDR, later blocks with
// HNPAGEHDR or, at block 8 and every 128 blocks after, HNBITMAPHDR; the
// allocations follow back to back and the page map closes each block. Every
// block but the last is padded to maxDataBlockSize, where the node database
// writer cuts the data into blocks.
#pragma once

#include <cstddef>
#include <cstdint>
#include <vector>

#include "engine/pst/node_content.h"

namespace veltra::pst {

class HeapBuilder {
 public:
  HeapBuilder(LayoutKind format, uint8_t clientSignature);

  // Reserves `size` zero bytes (at most ltp::kMaxHeapAllocation, else
  // std::length_error) and answers the HID of the allocation.
  uint32_t allocate(size_t size);
  uint32_t allocate(const uint8_t* bytes, size_t size);
  uint32_t allocate(const std::vector<uint8_t>& bytes) { return allocate(bytes.data(), bytes.size()); }

  // The bytes of an allocation made by this builder, to fill in later; valid
  // until the next allocate().
  uint8_t* bytes(uint32_t hid);

  void setUserRoot(uint32_t hid) { userRoot_ = hid; }

  size_t blockCount() const { return blocks_.size(); }
  std::vector<uint8_t> data() const;

 private:
  struct Block {
    std::vector<uint8_t> body;    // the allocations, back to back
    std::vector<uint16_t> ends;   // end of each allocation within body
  };
  size_t headerSize(size_t blockIndex) const;
  size_t usedSize(size_t blockIndex, size_t extraBytes, size_t extraAllocations) const;

  LayoutKind format_;
  uint8_t clientSignature_;
  uint32_t userRoot_ = 0;
  std::vector<Block> blocks_;
};

}  // namespace veltra::pst
