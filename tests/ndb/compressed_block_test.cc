// Compressed blocks of the 4096-byte-page layout: a stream that inflates to
// exactly the size its trailer names is the block's data; any other (damaged,
// cut short, inflating past that size or short of it) makes the block as
// unreadable as a missing one, without a crash or an allocation beyond the
// named size. Data trees place block i at i x 65512 bytes after inflation.
#include <gtest/gtest.h>

#include <random>

#include "engine/ndb/block_compression.h"
#include "engine/ndb/codec.h"
#include "tests/ndb/ndb_test_support.h"
#include "tests/support/internal_blocks.h"
#include "tests/support/synthetic_store.h"

namespace veltra::ndb {
namespace {

using pelorin::test::SyntheticStore;
using testing::Scanned;

std::vector<uint8_t> pattern(size_t size, uint8_t seed) {
  std::vector<uint8_t> data(size);
  for (size_t i = 0; i < size; ++i) data[i] = uint8_t(seed + i * 7 + (i >> 9));
  return data;
}

// The ways a stored stream and the size its trailer names can disagree.
struct StreamCase {
  const char* name;
  size_t dataSize;
  // Changes the stream and answers the inflated size the trailer names.
  size_t (*damage)(std::vector<uint8_t>& stream, size_t dataSize);
  bool readable;
  bool passesBlockTest = true;  // false: no zlib stream header, the scan does not take it
};

std::vector<uint8_t> dataOf(const StreamCase& c) {
  return c.dataSize > 65512 ? std::vector<uint8_t>(c.dataSize, 0) : pattern(c.dataSize, 3);
}

const StreamCase kStreamCases[] = {
    {"intact", 1000, [](std::vector<uint8_t>&, size_t size) { return size; }, true},
    {"largest", 65512, [](std::vector<uint8_t>&, size_t size) { return size; }, true},
    {"bytesAfterTheStream", 1000, [](std::vector<uint8_t>& s, size_t size) { s.push_back(0x55); return size; }, true},
    {"inflatesPastTheNamedSize", 1000, [](std::vector<uint8_t>&, size_t size) { return size - 1; }, false},
    {"namedSizeLargerThanTheStream", 1000, [](std::vector<uint8_t>&, size_t size) { return size + 1; }, false},
    {"damagedInTheMiddle", 1000, [](std::vector<uint8_t>& s, size_t size) { s[s.size() / 2] ^= 0x10; return size; }, false},
    {"checkValueWrong", 1000, [](std::vector<uint8_t>& s, size_t size) { s.back() ^= 1; return size; }, false},
    {"cutShort", 1000, [](std::vector<uint8_t>& s, size_t size) { s.resize(s.size() - 6); return size; }, false},
    {"noZlibHeader", 1000, [](std::vector<uint8_t>& s, size_t size) { s[0] = 0x79; return size; }, false, false},
    {"presetDictionary", 1000,
     [](std::vector<uint8_t>& s, size_t size) {
       s[1] = uint8_t((s[1] | 0x20) & ~0x1F);
       s[1] = uint8_t(s[1] + (31 - (s[0] * 256 + s[1]) % 31) % 31);
       return size;
     },
     false, false},
    // A megabyte of zeros is a small stream; it may not make the reader
    // allocate more than the named size.
    {"bombOfZeros", 1 << 20, [](std::vector<uint8_t>&, size_t) { return size_t(65512); }, false},
};

class CompressedStream : public ::testing::TestWithParam<StreamCase> {};

TEST_P(CompressedStream, InflatesToExactlyTheNamedSizeOrNotAtAll) {
  const StreamCase& c = GetParam();
  const std::vector<uint8_t> data = dataOf(c);
  std::vector<uint8_t> stream = deflateBlock(data.data(), data.size());
  const size_t named = c.damage(stream, data.size());
  std::vector<uint8_t> inflated;
  EXPECT_EQ(inflateBlock(stream.data(), stream.size(), named, inflated), c.readable);
  EXPECT_LE(inflated.capacity(), named);
  if (c.readable) {
    EXPECT_EQ(inflated, data);
  } else {
    EXPECT_TRUE(inflated.empty());
  }
}

INSTANTIATE_TEST_SUITE_P(Cases, CompressedStream, ::testing::ValuesIn(kStreamCases),
                         [](const ::testing::TestParamInfo<StreamCase>& param) { return std::string(param.param.name); });

// The same damages in a store: a node of three data blocks under a
// compressed XBLOCK: the first compressed, the second stored as is, the
// last the case's stream, whose CRC matches its bytes as they are. An
// unreadable last block leaves its range zero and fails the read, as a
// missing one does.
TEST_P(CompressedStream, UnreadableBlockLeavesItsRangeZero) {
  const StreamCase& c = GetParam();
  const NdbLayout& layout = unicode4kLayout();
  constexpr uint32_t kMax = 65512;
  const std::vector<uint8_t> first = pattern(kMax, 1), middle = pattern(kMax, 2), last = dataOf(c);
  SyntheticStore store(layout);
  store.zeros(4096);
  store.addCompressedBlock(8, first);
  std::vector<uint8_t> stream = deflateBlock(last.data(), last.size());
  const size_t named = c.damage(stream, last.size());
  store.align(layout.blockAlignment);
  store.writeBlock(store.size(), 12, middle);
  store.align(layout.blockAlignment);
  store.writeBlock(store.size(), 16, stream, std::nullopt, std::nullopt, uint16_t(named));
  const uint32_t total = 2 * kMax + uint32_t(named);
  store.addCompressedBlock(0x22, testing::internalBlock(layout, kBlockTypeData, 1, {8, 12, 16}, total));
  Scanned s(store.bytes(), LayoutKind::Unicode4k);
  EXPECT_EQ(s.reader().blockIndex().find(16) != nullptr, c.passesBlockTest);

  NodeRecord node(&s.reader(), 0x8022, 0x22, 0, 0);
  node.prepare(NodeEncoding::Unknown);
  EXPECT_EQ(node.dataSize, total);
  EXPECT_EQ(node.blockCount(), 3u);
  std::vector<uint8_t> bytes;
  EXPECT_EQ(node.readBlock(2, bytes), c.readable);
  EXPECT_EQ(node.readData(bytes), c.readable);
  ASSERT_EQ(bytes.size(), total);
  EXPECT_TRUE(std::equal(first.begin(), first.end(), bytes.begin()));
  EXPECT_TRUE(std::equal(middle.begin(), middle.end(), bytes.begin() + kMax));
  if (c.readable) {
    EXPECT_TRUE(std::equal(bytes.begin() + 2 * kMax, bytes.end(), last.begin()));
  } else {
    EXPECT_TRUE(std::all_of(bytes.begin() + 2 * kMax, bytes.end(), [](uint8_t b) { return b == 0; }));
  }
}

// A compressed block's size is its inflated size; its encoding is found on
// the inflated bytes, and subnode trees may be compressed too.
TEST(CompressedBlocks, SizesEncodingsAndSubnodesComeFromTheInflatedData) {
  const NdbLayout& layout = unicode4kLayout();
  std::mt19937 rng(7);
  const std::vector<uint8_t> heap = SyntheticStore::heapData(rng, 3000, false);
  std::vector<uint8_t> permuted = heap;
  cryptPermute(permuted.data(), permuted.size(), true);
  SyntheticStore store(layout);
  store.zeros(4096);
  uint16_t stored = 0;
  store.addCompressedBlock(8, heap, &stored);
  store.addCompressedBlock(12, permuted);
  store.addCompressedBlock(0x26, testing::slBlock(layout, {{0x41, 8, 0}, {0x61, 12, 0}}));
  Scanned s(store.bytes(), LayoutKind::Unicode4k);
  NdbReader& r = s.reader();
  ASSERT_NE(r.blockIndex().find(8), nullptr);
  EXPECT_EQ(r.blockIndex().find(8)->cb, stored);
  EXPECT_EQ(r.getDataSize(8), 3000u);

  NodeRecord node(&r, 0x22, 8, 0x26, 0);
  node.prepare(NodeEncoding::Unknown);
  EXPECT_EQ(node.encoding(), NodeEncoding::None);
  ASSERT_EQ(node.subnodes().size(), 2u);
  const NodeRecord* sub = node.subnodes().find(0x61);
  ASSERT_NE(sub, nullptr);
  EXPECT_EQ(sub->encoding(), NodeEncoding::None) << "subnodes take their node's encoding";
  // Subnodes are held only while needed; the record reads on without them.
  node.releaseSubnodes();
  EXPECT_TRUE(node.subnodes().empty());
  EXPECT_EQ(node.reader(), &r);
  EXPECT_EQ(node.dataSize, 3000u);
  node.prepare(NodeEncoding::None);
  ASSERT_EQ(node.subnodes().size(), 2u);
  NodeRecord moved(std::move(node));
  EXPECT_EQ(moved.subnodes().size(), 2u);
  EXPECT_EQ(moved.subnodes().find(0x61)->reader(), &r);
  EXPECT_EQ(moved.clone().subnodes().size(), 2u);
  NodeRecord permutedNode(&r, 0x42, 12, 0, 0);
  permutedNode.prepare(NodeEncoding::Unknown);
  EXPECT_EQ(permutedNode.encoding(), NodeEncoding::Permute);
  std::vector<uint8_t> bytes;
  ASSERT_TRUE(permutedNode.readData(bytes));
  EXPECT_EQ(bytes, heap);
  EXPECT_EQ(r.collectRootSubnodeBlocks(), 1u);
}

// The block test on the stored bytes: a compressed block must open with a
// zlib stream header and name an inflated size of 1 to 65512 bytes; the
// btype of a compressed internal block is not in its stored bytes.
TEST(CompressedBlocks, BlockTestTakesOnlyPlausibleStreams) {
  const NdbLayout& layout = unicode4kLayout();
  const std::vector<uint8_t> xblock = testing::internalBlock(layout, kBlockTypeData, 1, {8}, 100);
  const std::vector<uint8_t> stream = deflateBlock(xblock.data(), xblock.size());
  struct Case {
    const char* name;
    std::vector<uint8_t> stored;
    uint32_t cbInflated;
    bool taken;
  };
  std::vector<uint8_t> method9 = stream;
  method9[0] = 0x79;
  const Case cases[] = {{"internalCompressed", stream, uint32_t(xblock.size()), true},
                        {"notZlib", method9, uint32_t(xblock.size()), false},
                        {"inflatedSizeZero", stream, 0, false},
                        {"inflatedSizeBeyondTheLargest", stream, 65513, false},
                        {"largestInflatedSize", stream, 65512, true}};
  for (const Case& c : cases) {
    SyntheticStore store(layout);
    store.writeBlock(0, 0x22, c.stored, std::nullopt, std::nullopt, uint16_t(c.cbInflated));
    store.zeros(1024);
    std::vector<uint8_t>& bytes = store.bytes();
    // A trailer naming cbInflated 65513 or 0 is written as such.
    storeLe(bytes.data() + 512 - 24 + 18, 2, c.cbInflated);
    Scanned s(bytes, LayoutKind::Unicode4k);
    EXPECT_EQ(s.reader().blockIndex().find(0x22) != nullptr, c.taken) << c.name;
  }
}

}  // namespace
}  // namespace veltra::ndb
