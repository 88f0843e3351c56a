// Test helper: reads back the heap-on-node that a builder produced, through
// the layouts of engine/ltp/ltp_format.h, checking the structure strictly on
// the way (every failed check is a test failure).
#pragma once

#include <gtest/gtest.h>

#include <cstdint>
#include <cstring>
#include <vector>

#include "engine/ltp/ltp_format.h"
#include "engine/pst/node_content.h"

namespace veltra::pst::testing {

// Cuts data into blocks the way the node database writer does.
inline std::vector<std::vector<uint8_t>> cutBlocks(const std::vector<uint8_t>& data, LayoutKind format) {
  std::vector<std::vector<uint8_t>> blocks;
  const size_t size = maxDataBlockSize(format);
  for (size_t at = 0; at < data.size(); at += size) {
    blocks.emplace_back(data.begin() + at, data.begin() + std::min(data.size(), at + size));
  }
  return blocks;
}

struct HeapImage {
  ltp::HeapHeader header;
  std::vector<std::vector<uint8_t>> blocks;

  HeapImage(const std::vector<uint8_t>& data, LayoutKind format) : blocks(cutBlocks(data, format)) {
    EXPECT_FALSE(blocks.empty());
    if (blocks.empty()) return;
    EXPECT_TRUE(ltp::isHeapHeader(blocks[0].data(), blocks[0].size()));
    header = ltp::HeapHeader::read(blocks[0].data());
    for (size_t i = 0; i < blocks.size(); ++i) checkPageMap(i);
  }

  void checkPageMap(size_t i) const {
    const std::vector<uint8_t>& b = blocks[i];
    const uint16_t ibHnpm = ltp::loadU16(b.data());
    SCOPED_TRACE(::testing::Message() << "block " << i);
    ASSERT_EQ(ibHnpm % 2, 0u);
    ASSERT_LE(size_t{ibHnpm} + ltp::kPageMapHeaderSize + 2, b.size());
    const uint16_t cAlloc = ltp::loadU16(b.data() + ibHnpm);
    EXPECT_EQ(ltp::loadU16(b.data() + ibHnpm + 2), 0u);  // cFree
    ASSERT_LE(size_t{ibHnpm} + ltp::kPageMapHeaderSize + 2 * (cAlloc + 1u), b.size());
    uint16_t previous = ltp::loadU16(b.data() + ibHnpm + 4);
    EXPECT_EQ(previous, ltp::heapBlockHeaderSize(static_cast<uint32_t>(i)));
    for (size_t k = 1; k <= cAlloc; ++k) {
      const uint16_t end = ltp::loadU16(b.data() + ibHnpm + 4 + 2 * k);
      EXPECT_LE(previous, end);
      previous = end;
    }
    EXPECT_LE(previous, ibHnpm);
  }

  // The bytes of an allocation; fails the test when the HID names none.
  std::vector<uint8_t> item(uint32_t hid) const {
    const uint32_t block = ltp::hidBlockIndex(hid);
    const uint32_t k = ltp::hidAllocationIndex(hid);
    EXPECT_EQ(hid & 0x1F, 0u);
    EXPECT_LT(block, blocks.size());
    EXPECT_GT(k, 0u);
    if (block >= blocks.size() || k == 0) return {};
    const std::vector<uint8_t>& b = blocks[block];
    const uint16_t ibHnpm = ltp::loadU16(b.data());
    EXPECT_LE(k, ltp::loadU16(b.data() + ibHnpm));
    const uint16_t start = ltp::loadU16(b.data() + ibHnpm + 4 + 2 * (k - 1));
    const uint16_t end = ltp::loadU16(b.data() + ibHnpm + 4 + 2 * k);
    return {b.begin() + start, b.begin() + end};
  }

  // Leaf records of the BTH whose header is at `headerHid`, in stored order,
  // after checking key order, array sizes and index keys at every level.
  std::vector<std::vector<uint8_t>> bthRecords(uint32_t headerHid, ltp::BthHeader* headerOut = nullptr) const {
    const std::vector<uint8_t> h = item(headerHid);
    EXPECT_EQ(h.size(), ltp::BthHeader::kSize);
    if (h.size() < ltp::BthHeader::kSize) return {};
    const ltp::BthHeader bth = ltp::BthHeader::read(h.data());
    if (headerOut != nullptr) *headerOut = bth;
    EXPECT_EQ(bth.bType, ltp::kClientBth);
    std::vector<std::vector<uint8_t>> records;
    if (bth.hidRoot != 0) walk(bth, bth.hidRoot, bth.bIdxLevels, nullptr, records);
    for (size_t i = 1; i < records.size(); ++i) {
      EXPECT_LT(keyOf(records[i - 1], bth.cbKey), keyOf(records[i], bth.cbKey)) << "record " << i;
    }
    return records;
  }

  static uint64_t keyOf(const std::vector<uint8_t>& record, size_t cbKey) {
    uint64_t key = 0;
    for (size_t i = cbKey; i-- > 0;) key = (key << 8) | record[i];
    return key;
  }

  void walk(const ltp::BthHeader& bth, uint32_t hid, unsigned level, const uint8_t* parentKey,
            std::vector<std::vector<uint8_t>>& records) const {
    const std::vector<uint8_t> array = item(hid);
    const size_t recordSize = bth.cbKey + (level > 0 ? ltp::kBthIndexRecordDataSize : bth.cbEnt);
    EXPECT_LE(array.size(), ltp::kMaxHeapAllocation);
    ASSERT_GT(array.size(), 0u);
    ASSERT_EQ(array.size() % recordSize, 0u);
    if (parentKey != nullptr) {
      EXPECT_EQ(0, std::memcmp(parentKey, array.data(), bth.cbKey));
    }
    for (size_t at = 0; at < array.size(); at += recordSize) {
      const uint8_t* r = array.data() + at;
      if (level > 0) {
        walk(bth, ltp::loadU32(r + bth.cbKey), level - 1, r, records);
      } else {
        records.emplace_back(r, r + recordSize);
      }
    }
  }
};

// The bytes behind a HNID of a node: a heap allocation or a subnode's data.
// HNID 0 stands for no bytes.
inline std::vector<uint8_t> hnidBytes(const HeapImage& heap, const NodeContent& node, uint32_t hnid) {
  if (hnid == 0) return {};
  if (ltp::hnidIsHid(hnid)) return heap.item(hnid);
  for (const Subnode& s : node.subnodes) {
    if (s.nid == hnid) return s.content.data;
  }
  ADD_FAILURE() << "no subnode " << hnid;
  return {};
}

}  // namespace veltra::pst::testing
