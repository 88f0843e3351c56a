// Data trees, subnode trees and per-node encodings, including trees that
// damage made cyclic or whose counts claim more than the block holds.
#include <gtest/gtest.h>

#include "engine/ndb/codec.h"
#include "tests/ndb/ndb_test_support.h"
#include "tests/support/corpus.h"
#include "tests/support/internal_blocks.h"
#include "tests/support/synthetic_store.h"

namespace veltra::ndb {
namespace {

using pelorin::test::SyntheticStore;

using testing::Scanned;
using testing::internalBlock;
using testing::siBlock;
using testing::slBlock;

TEST(DataTree, AnsiXBlockOfThreeBlocks) {
  const NdbLayout& layout = ansiLayout();
  enum class Second { Whole, Missing, Short };
  for (Second second : {Second::Whole, Second::Missing, Second::Short}) {
    const bool secondMissing = second == Second::Missing;
    SyntheticStore store(layout);
    store.writeBlock(0x1000, 8, std::vector<uint8_t>(8180, 1));
    if (!secondMissing) store.writeBlock(0x4000, 12, std::vector<uint8_t>(second == Second::Short ? 8000 : 8180, 2));
    store.writeBlock(0x7000, 16, std::vector<uint8_t>(3640, 3));
    store.writeBlock(0x9000, 0x22, internalBlock(layout, 1, 1, {8, 12, 16}, 20000));
    Scanned s(store.bytes(), LayoutKind::Ansi);
    NodeRecord node(&s.reader(), 0x8022, 0x22, 0, 0);
    node.prepare(NodeEncoding::None);
    EXPECT_EQ(node.dataSize, 20000u);
    EXPECT_EQ(node.blockCount(), 3u);
    std::vector<uint8_t> data;
    EXPECT_EQ(node.readData(data), second == Second::Whole) << "a missing or short block fails the read";
    ASSERT_EQ(data.size(), 20000u);
    EXPECT_EQ(data[0], 1);
    EXPECT_EQ(data[8180], secondMissing ? 0 : 2);
    EXPECT_EQ(data[16359], second == Second::Whole ? 2 : 0);
    EXPECT_EQ(data[16360], 3);
    EXPECT_EQ(data[19999], 3);
    std::vector<uint8_t> block;
    EXPECT_EQ(node.readBlock(1, block), !secondMissing);
    EXPECT_FALSE(node.readBlock(3, block));
  }
}

TEST(DataTree, UnicodeXXBlockIndexesFullChildren) {
  const NdbLayout& layout = unicodeLayout();
  SyntheticStore store(layout);
  std::vector<uint64_t> full;
  for (uint64_t k = 0; k < 1021; ++k) {
    full.push_back(8 + 4 * k);
    store.writeBlock(0x10000 + 64 * k, full.back(), std::vector<uint8_t>(10, 1));
  }
  store.writeBlock(0x1000, 0x10000, std::vector<uint8_t>(10, 2));
  store.writeBlock(0x2000, 0x1A, internalBlock(layout, 1, 1, full));
  store.writeBlock(0x5000, 0x1E, internalBlock(layout, 1, 1, {0x10000}));
  store.writeBlock(0x6000, 0x22, internalBlock(layout, 1, 2, {0x1A, 0x1E}, 1022 * 8176));
  Scanned s(store.bytes(), LayoutKind::Unicode);
  NdbReader& r = s.reader();
  ASSERT_NE(r.getDataBlock(0x22, 1020), nullptr);
  EXPECT_EQ(r.getDataBlock(0x22, 1020)->bid, 8u + 4 * 1020);
  ASSERT_NE(r.getDataBlock(0x22, 1021), nullptr);
  EXPECT_EQ(r.getDataBlock(0x22, 1021)->bid, 0x10000u);
  EXPECT_EQ(r.getDataBlock(0x22, 1022), nullptr);
  EXPECT_EQ(r.getDataBlock(0x22, 3 * 1021), nullptr);
  EXPECT_EQ(r.getDataSize(0x22), 1022u * 8176);
  // A plain data block is its own block 0 and has no other.
  EXPECT_EQ(r.getDataBlock(8, 0)->bid, 8u);
  EXPECT_EQ(r.getDataBlock(8, 1), nullptr);
  EXPECT_EQ(r.getDataBlock(0, 0), nullptr);
  EXPECT_EQ(r.getDataSize(8), 10u);
  EXPECT_EQ(r.getDataSize(0x20000), 0u);
}

TEST(DataTree, CyclesAndOverlongCountsEndQuietly) {
  const NdbLayout& layout = unicodeLayout();
  SyntheticStore store(layout);
  // An XXBLOCK that names itself, and an XBLOCK whose cEnt claims more BIDs
  // than its data holds.
  store.writeBlock(0x1000, 0x22, internalBlock(layout, 1, 2, {0x22, 0x22}, 5000));
  std::vector<uint8_t> overlong = internalBlock(layout, 1, 1, {8}, 100);
  overlong[2] = 0xFF, overlong[3] = 0xFF;
  store.writeBlock(0x2000, 0x26, overlong);
  store.writeBlock(0x3000, 8, std::vector<uint8_t>(100, 5));
  // An SIBLOCK that names itself, and an SLBLOCK entry whose own subnode tree
  // is the tree it is listed in.
  store.writeBlock(0x4000, 0x2A, siBlock(layout, {{0x41, 0x2A}, {0x61, 0x2E}}));
  store.writeBlock(0x5000, 0x2E, slBlock(layout, {{0x81, 8, 0x2E}}));
  Scanned s(store.bytes(), LayoutKind::Unicode);
  NdbReader& r = s.reader();
  EXPECT_EQ(r.getDataBlock(0x22, 0), nullptr);
  EXPECT_EQ(r.getDataBlock(0x26, 0)->bid, 8u);
  EXPECT_EQ(r.getDataBlock(0x26, 1), nullptr);
  EXPECT_EQ(r.getDataBlock(0x26, 5000), nullptr);
  NodeMap map;
  EXPECT_EQ(r.loadSubnodes(0x2A, map), 1u);
  ASSERT_NE(map.find(0x81), nullptr);
  NodeRecord node(&r, 0x22, 0x26, 0x2E, 0);
  node.prepare(NodeEncoding::Unknown);
  ASSERT_NE(node.subnodes().find(0x81), nullptr);
  EXPECT_TRUE(node.subnodes().find(0x81)->subnodes().empty()) << "the repeated tree is not loaded again";
  std::vector<uint8_t> data;
  node.readData(data);
  EXPECT_EQ(data.size(), 100u);
}

// Trees whose entries name blocks of the wrong kind or level (themselves,
// among others) or one block over and over describe no more than the
// distinct blocks they really name: a file of such trees, each claiming the
// largest size, must not make every node read as a buffer as long as the
// file (nor a table as millions of rows).
TEST(DataTree, EntriesOfTheWrongLevelDescribeNothing) {
  const NdbLayout& layout = unicodeLayout();
  SyntheticStore store(layout);
  store.writeBlock(0x1000, 8, std::vector<uint8_t>(100, 7));
  store.writeBlock(0x2000, 0x22, internalBlock(layout, 1, 1, {0x22, 0x22, 0x22}, 0xFFFFFFFF));
  store.writeBlock(0x3000, 0x26, internalBlock(layout, 1, 2, {0x26, 0x26}, 0xFFFFFFFF));
  store.writeBlock(0x4000, 0x2A, internalBlock(layout, 1, 2, {0x2E}, 0xFFFFFFFF));
  store.writeBlock(0x5000, 0x2E, internalBlock(layout, 1, 1, {0x2A, 0x2A}, 0xFFFFFFFF));
  store.writeBlock(0x6000, 0x32, internalBlock(layout, 1, 2, {8, 8}, 0xFFFFFFFF));
  store.writeBlock(0x7000, 0x36, internalBlock(layout, 1, 1, {8, 0x36}, 0xFFFFFFFF));
  store.writeBlock(0x8000, 0x3A, internalBlock(layout, 1, 1, std::vector<uint64_t>(1021, 8), 0xFFFFFFFF));
  store.writeBlock(0xA000, 0x3E, internalBlock(layout, 1, 2, std::vector<uint64_t>(1021, 0x3A), 0xFFFFFFFF));
  store.writeBlock(0xC000, 0x42, internalBlock(layout, 1, 1, {8, 0, 0, 12}, 4 * 8176));
  store.zeros(4 << 20);
  Scanned s(store.bytes(), LayoutKind::Unicode);
  NdbReader& r = s.reader();
  const struct {
    uint64_t top;
    uint32_t size;
    uint32_t blocks;
  } cases[] = {
      {0x22, 0, 0},     // an XBLOCK naming itself
      {0x26, 0, 0},     // an XXBLOCK naming itself
      {0x2A, 0, 0},     // an XXBLOCK over an XBLOCK naming the XXBLOCK
      {0x32, 0, 0},     // an XXBLOCK naming data blocks
      {0x36, 8176, 1},  // an XBLOCK naming a data block, then itself
      {0x3A, 8176, 1},  // an XBLOCK naming one data block over and over
      {0x3E, 8176, 1},  // an XXBLOCK naming that XBLOCK over and over
      {0x42, 4 * 8176, 4},  // lost entries keep their share
      {0x46, 0, 0},         // a BID no block has
  };
  for (const auto& c : cases) {
    EXPECT_EQ(r.getDataSize(c.top), c.size) << std::hex << c.top;
    NodeRecord node(&r, 0x8024, c.top, 0, 0);
    node.prepare(NodeEncoding::None);
    EXPECT_EQ(node.blockCount(), c.blocks) << std::hex << c.top;
    std::vector<uint8_t> data;
    EXPECT_FALSE(node.readData(data)) << "no such tree reads whole: " << std::hex << c.top;
    EXPECT_EQ(data.size(), c.size) << std::hex << c.top;
    if (c.blocks == 0) {
      EXPECT_EQ(r.getDataBlock(c.top, 0), nullptr) << std::hex << c.top;
    }
  }
  EXPECT_EQ(r.getDataBlock(0x36, 0)->bid, 8u);
  EXPECT_EQ(r.getDataBlock(0x36, 1), nullptr);
}

TEST(SubnodeTree, EntriesListedTwiceLeaveOne) {
  const NdbLayout& layout = ansiLayout();
  SyntheticStore store(layout);
  store.writeBlock(0x1000, 0x22, slBlock(layout, {{0x41, 8, 0}, {0x61, 12, 0}}));
  store.writeBlock(0x2000, 0x26, slBlock(layout, {{0x41, 8, 0}}));
  store.writeBlock(0x3000, 0x2A, siBlock(layout, {{0x41, 0x22}, {0x41, 0x26}}));
  Scanned s(store.bytes(), LayoutKind::Ansi);
  NodeMap map;
  EXPECT_EQ(s.reader().loadSubnodes(0x2A, map), 2u);
  EXPECT_EQ(map.list(0x41)->size(), 1u);
  EXPECT_EQ(map.find(0x61)->bidData, 12u);
  EXPECT_EQ(map.find(0x41)->nidParent, 0u);
  // Not an internal BID, absent, or 0: an empty map.
  EXPECT_EQ(s.reader().loadSubnodes(8, map), 0u);
  EXPECT_EQ(s.reader().loadSubnodes(0x7E, map), 0u);
  EXPECT_EQ(s.reader().loadSubnodes(0, map), 0u);
}

TEST(Encoding, DetectedPerNodeFromItsFirstBlock) {
  const NdbLayout& layout = unicodeLayout();
  std::mt19937 rng(5);
  const std::vector<uint8_t> heap = SyntheticStore::heapData(rng, 200, false);
  std::vector<uint8_t> permuted = heap;
  cryptPermute(permuted.data(), permuted.size(), true);
  std::vector<uint8_t> cyclic = heap;
  cryptCyclic(cyclic.data(), cyclic.size(), 12);
  SyntheticStore store(layout);
  store.writeBlock(0x1000, 8, heap);
  store.writeBlock(0x2000, 16, permuted);
  store.writeBlock(0x3000, 12, cyclic);
  store.writeBlock(0x4000, 20, std::vector<uint8_t>(200, 0x33));
  Scanned s(store.bytes(), LayoutKind::Unicode);
  const std::pair<uint64_t, NodeEncoding> cases[] = {{8, NodeEncoding::None},
                                                      {16, NodeEncoding::Permute},
                                                      {12, NodeEncoding::Cyclic},
                                                      {20, NodeEncoding::Unknown},
                                                      {40, NodeEncoding::Unknown}};
  for (const auto& [bid, encoding] : cases) {
    NodeRecord node(&s.reader(), 0x22, bid, 0, 0);
    node.prepare(NodeEncoding::Unknown);
    EXPECT_EQ(node.encoding(), encoding) << bid;
    std::vector<uint8_t> block;
    if (encoding != NodeEncoding::Unknown) {
      ASSERT_TRUE(node.readBlock(0, block));
      EXPECT_EQ(block, heap) << bid;
    }
  }
  NodeRecord node(&s.reader(), 0x22, 8, 0, 0);
  node.markRecovered(1);
  EXPECT_TRUE(s.reader().blockIndex().find(8)->recovered);
  EXPECT_EQ(node.recoveredMark(), 1u);
}

}  // namespace
}  // namespace veltra::ndb
