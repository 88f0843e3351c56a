// Turns arbitrary bytes into a node with data blocks and subnodes and reads it
// the way the recovery passes do: heap client, every property, single
// properties, the table, the display name and the object kind. Shared by the
// libFuzzer target and the test that replays the inputs it found.
//
// Input: u8 block count (mod 9), then per block u16 length and its bytes;
// then subnodes until the input ends: u32 NID, u8 block count (mod 5) and
// blocks as above. A length that runs past the end takes what is left.
#pragma once

#include <cstddef>
#include <cstdint>
#include <vector>

#include "engine/ltp/heap_on_node.h"
#include "engine/ltp/object_kind.h"
#include "engine/ltp/property_context.h"
#include "engine/ltp/table_context.h"
#include "engine/prop/mapi_memory.h"
#include "tests/ltp/fake_node.h"

namespace veltra::ltp::test {

class InputReader {
 public:
  InputReader(const uint8_t* data, size_t size) : data_(data), size_(size) {}
  bool done() const { return at_ >= size_; }
  uint32_t take(size_t bytes) {
    uint32_t value = 0;
    for (size_t i = 0; i < bytes && at_ < size_; ++i) value |= uint32_t{data_[at_++]} << (8 * i);
    return value;
  }
  std::vector<Bytes> blocks(uint32_t modulo) {
    std::vector<Bytes> out(take(1) % modulo);
    for (Bytes& block : out) {
      const size_t length = std::min<size_t>(take(2), size_ - std::min(at_, size_));
      block.assign(data_ + at_, data_ + at_ + length);
      at_ += length;
    }
    return out;
  }

 private:
  const uint8_t* data_;
  size_t size_;
  size_t at_ = 0;
};

inline FakeNode nodeFromInput(const uint8_t* data, size_t size) {
  InputReader input(data, size);
  FakeNode node(input.blocks(9));
  while (!input.done()) {
    const uint32_t nid = input.take(4);
    node.addSubnode(nid, FakeNode(input.blocks(5)));
  }
  return node;
}

// Reads everything; the results are checked only for consistency, the
// point is that nothing crashes, hangs or leaks.
inline void readEverything(const NodeSource& node) {
  static_cast<void>(heapClient(node));
  uint32_t count = 0;
  prop::SPropValue* props = nullptr;
  if (readAllProperties(node, count, props)) {
    static_cast<void>(classifyProperties(count, props));
    for (uint32_t i = 0; i < count && i < 16; ++i) {
      prop::SPropValue* one = nullptr;
      if (readProperty(node, props[i].ulPropTag, one)) prop::MAPIFreeBuffer(one);
    }
    prop::MAPIFreeBuffer(props);
  }
  std::vector<prop::ULONG> columns;
  std::vector<prop::SPropValue*> rows;
  readTable(node, columns, rows);
  freeRows(rows);
  static_cast<void>(sourceDisplayName(node));
  static_cast<void>(sourceStringProperty(node, 0x0037));
}

}  // namespace veltra::ltp::test
