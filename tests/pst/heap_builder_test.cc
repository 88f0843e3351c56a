/*
 * Builds heaps and BTHs with HeapBuilder and writeBth, then decodes the bytes of data() through
 * HeapImage and compares them with what was put in. HeapImage cuts the bytes into blocks and
 * checks each block's page map in its constructor, before a test asks for an item by its HID. The
 * cases sit where the layout changes: a new block, a bitmap header, a full page map, one more
 * index level. The tests that build heaps run for both layouts, because the block size depends on
 * the layout.
 */
#include "engine/pst/heap_builder.h"

#include <gtest/gtest.h>

#include <stdexcept>

#include "engine/pst/bth_builder.h"
#include "tests/pst/heap_image.h"

namespace veltra::pst {
namespace {

using testing::HeapImage;

class HeapBuilderTest : public ::testing::TestWithParam<LayoutKind> {};

// Steps by 7 modulo 256, so the values repeat only after 256 bytes and a read from a slightly
// wrong offset shows; pattern(5, 1) is 1, 8, 15, 22, 29.
std::vector<uint8_t> pattern(size_t size, uint8_t seed) {
  std::vector<uint8_t> bytes(size);
  for (size_t i = 0; i < size; ++i) bytes[i] = static_cast<uint8_t>(seed + i * 7);
  return bytes;
}

TEST_P(HeapBuilderTest, SmallHeapIsOneBlockWithHeaderAndPageMap) {
  HeapBuilder heap(GetParam(), ltp::kClientPropertyContext);
  const uint32_t a = heap.allocate(pattern(5, 1));
  // An empty allocation still takes an index of its own: its start and end offsets are equal, and
  // c after it gets index 3.
  const uint32_t b = heap.allocate(0);
  const uint32_t c = heap.allocate(pattern(8, 2));
  heap.setUserRoot(c);
  EXPECT_EQ(a, ltp::makeHid(0, 1));
  EXPECT_EQ(b, ltp::makeHid(0, 2));
  EXPECT_EQ(c, ltp::makeHid(0, 3));

  const std::vector<uint8_t> data = heap.data();
  // 12 header + 13 bytes, padded to 26, then cAlloc, cFree and four offsets.
  ASSERT_EQ(data.size(), 26u + 4 + 8);
  HeapImage image(data, GetParam());
  EXPECT_EQ(image.header.ibHnpm, 26);
  EXPECT_EQ(image.header.bSig, ltp::kHeapSignature);
  EXPECT_EQ(image.header.bClientSig, ltp::kClientPropertyContext);
  EXPECT_EQ(image.header.hidUserRoot, c);
  EXPECT_EQ(image.item(a), pattern(5, 1));
  EXPECT_TRUE(image.item(b).empty());
  EXPECT_EQ(image.item(c), pattern(8, 2));
  // Free space is what remains after the page map too, so the whole image of 38 bytes is
  // subtracted, not just the 25 bytes in front of the map.
  EXPECT_EQ(image.header.rgbFillLevel, ltp::heapFillLevel(maxDataBlockSize(GetParam()) - data.size()));
}

TEST_P(HeapBuilderTest, LargeHeapSpansBlocksWithBitmapHeaders) {
  const LayoutKind format = GetParam();
  HeapBuilder heap(format, ltp::kClientTableContext);
  std::vector<uint32_t> hids;
  // At two allocations a block, 300 of them fill 150 blocks, enough to reach the second bitmap
  // header at block 136.
  for (int i = 0; i < 300; ++i) hids.push_back(heap.allocate(pattern(3000 + i % 7, static_cast<uint8_t>(i))));
  const std::vector<uint8_t> data = heap.data();
  HeapImage image(data, format);
  ASSERT_GT(image.blocks.size(), 137u);  // bitmap headers at 8 and 136
  // Readers find a block by a fixed stride, so every block except the last must be padded to full
  // size; a short one would shift all that follow.
  for (size_t i = 0; i + 1 < image.blocks.size(); ++i) {
    EXPECT_EQ(image.blocks[i].size(), maxDataBlockSize(format)) << i;
  }
  for (size_t i = 0; i < hids.size(); ++i) {
    EXPECT_EQ(image.item(hids[i]), pattern(3000 + i % 7, static_cast<uint8_t>(i))) << i;
  }
  // Each block takes two allocations; block 8 and 136 begin with a 66-byte
  // HNBITMAPHDR whose fill levels describe the blocks from themselves on.
  for (size_t b : {size_t{8}, size_t{136}}) {
    // With two allocations a block, hids[2 * b] is the first in block b, for example hids[16] in
    // block 8.
    EXPECT_EQ(ltp::hidBlockIndex(hids[2 * b]), b);
    const uint16_t firstStart = ltp::loadU16(image.blocks[b].data() + ltp::loadU16(image.blocks[b].data()) + 4);
    EXPECT_EQ(firstStart, ltp::kHeapBitmapHeaderSize);
    // The 10 bytes are the page map of two allocations: cAlloc and cFree, then three 2-byte
    // offsets.
    const size_t freeBytes = maxDataBlockSize(format) - (ltp::loadU16(image.blocks[b].data()) + 10);
    EXPECT_EQ(image.blocks[b][2] & 0x0F, ltp::heapFillLevel(freeBytes));
  }
  EXPECT_EQ(ltp::loadU16(image.blocks[9].data() + ltp::loadU16(image.blocks[9].data()) + 4),
            ltp::kHeapPageHeaderSize);
  // Blocks 0-7 are nearly full (about 2 KiB free, level 2) in HNHDR's map.
  const size_t freeIn0 = maxDataBlockSize(format) - (ltp::loadU16(image.blocks[0].data()) + 10);
  EXPECT_EQ(image.header.rgbFillLevel & 0xF, ltp::heapFillLevel(freeIn0));
  // Block 1 holds slightly larger items than block 0, but its free space falls in the same level,
  // so one expected value serves both nibbles.
  EXPECT_EQ((image.header.rgbFillLevel >> 4) & 0xF, ltp::heapFillLevel(freeIn0));
}

TEST_P(HeapBuilderTest, BlockTakesAtMost2047Allocations) {
  HeapBuilder heap(GetParam(), ltp::kClientPropertyContext);
  uint32_t last = 0;
  // The count ends block 0, not the space: 2047 one-byte items and their page map take about 6
  // KiB. The 2048th therefore becomes item 1 of block 1.
  for (int i = 0; i < 2048; ++i) last = heap.allocate(1);
  EXPECT_EQ(last, ltp::makeHid(1, 1));
  HeapImage image(heap.data(), GetParam());
  EXPECT_EQ(ltp::loadU16(image.blocks[0].data() + image.header.ibHnpm), 2047);
}

TEST_P(HeapBuilderTest, RejectsAllocationsBeyondTheLimit) {
  HeapBuilder heap(GetParam(), ltp::kClientPropertyContext);
  EXPECT_NO_THROW(heap.allocate(ltp::kMaxHeapAllocation));
  EXPECT_THROW(heap.allocate(ltp::kMaxHeapAllocation + 1), std::length_error);
  // Only the first allocation succeeded, so index 2 must not exist; this also shows that the
  // refused one left no entry behind.
  EXPECT_THROW(heap.bytes(ltp::makeHid(0, 2)), std::out_of_range);
}

TEST(HeapFillLevel, BoundariesOfTheLevels) {
  const std::pair<size_t, uint8_t> cases[] = {{8176, 0}, {3584, 0}, {3583, 1}, {2560, 1}, {2559, 2},
                                              {1024, 6}, {1023, 7}, {8, 14},   {7, 15},    {0, 15}};
  for (const auto& [freeBytes, level] : cases) EXPECT_EQ(ltp::heapFillLevel(freeBytes), level) << freeBytes;
}

class BthBuilderTest : public ::testing::TestWithParam<LayoutKind> {};

TEST_P(BthBuilderTest, BuildsLeafAndIndexLevelsAsNeeded) {
  struct Case {
    uint8_t cbKey, cbEnt;
    size_t count;
    uint8_t levels;
  };
  // 3580 / 8 = 447 records per leaf; index records of 6 bytes hold 596
  // children, of 8 bytes 447.
  const Case cases[] = {{2, 6, 0, 0},   {2, 6, 1, 0},      {2, 6, 447, 0},
                        {2, 6, 448, 1}, {4, 4, 5000, 1},   {4, 4, 447 * 447 + 1, 2}};
  // The last case has 199810 records, which need 448 leaves. One index array holds 447 children,
  // so a second index level is needed.
  for (const Case& c : cases) {
    SCOPED_TRACE(::testing::Message() << "cbKey " << int{c.cbKey} << " count " << c.count);
    std::vector<uint8_t> records;
    for (size_t i = 0; i < c.count; ++i) {
      // Keys are i * 3 in little-endian order, strictly ascending with gaps. The largest 2-byte
      // key is 447 * 3 = 1341, so none wraps and the order check in bthRecords holds.
      for (uint8_t k = 0; k < c.cbKey; ++k) records.push_back(static_cast<uint8_t>((i * 3) >> (8 * k)));
      for (uint8_t e = 0; e < c.cbEnt; ++e) records.push_back(static_cast<uint8_t>(i + e));
    }
    HeapBuilder heap(GetParam(), ltp::kClientPropertyContext);
    const uint32_t header = heap.allocate(ltp::BthHeader::kSize);
    heap.setUserRoot(header);
    writeBth(heap, header, c.cbKey, c.cbEnt, records);
    HeapImage image(heap.data(), GetParam());
    ltp::BthHeader bth;
    const auto read = image.bthRecords(header, &bth);
    EXPECT_EQ(bth.cbKey, c.cbKey);
    EXPECT_EQ(bth.cbEnt, c.cbEnt);
    EXPECT_EQ(bth.bIdxLevels, c.levels);
    // An empty BTH has no root allocation, only a header with hidRoot 0.
    EXPECT_EQ(bth.hidRoot == 0, c.count == 0);
    ASSERT_EQ(read.size(), c.count);
    std::vector<uint8_t> flat;
    for (const auto& r : read) flat.insert(flat.end(), r.begin(), r.end());
    EXPECT_EQ(flat, records);
  }
}

INSTANTIATE_TEST_SUITE_P(Layouts, HeapBuilderTest, ::testing::Values(LayoutKind::Ansi, LayoutKind::Unicode));
INSTANTIATE_TEST_SUITE_P(Layouts, BthBuilderTest, ::testing::Values(LayoutKind::Ansi, LayoutKind::Unicode));

}  // namespace
}  // namespace veltra::pst
