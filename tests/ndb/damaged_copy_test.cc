// Blocks whose CRC fails but whose trailer is right: which ones the scan keeps
// as damaged copies, how they rank against copies that pass, and which
// damaged data tree and subnode tree blocks are believed.
#include <gtest/gtest.h>

#include "engine/ndb/codec.h"
#include "engine/ndb/damaged_copies.h"
#include "tests/ndb/ndb_test_support.h"
#include "tests/support/internal_blocks.h"
#include "tests/support/synthetic_store.h"

namespace veltra::ndb {
namespace {

using pelorin::test::SyntheticStore;
using testing::Scanned;

std::vector<uint8_t> dataOf(uint8_t value, size_t size = 100) { return std::vector<uint8_t>(size, value); }

// The CRC of data with one bit of its byte `at` flipped: written into a
// trailer, it makes the intact data look flipped.
uint32_t crcOfFlipped(std::vector<uint8_t> data, size_t at) {
  data[at] ^= 0x10;
  return computeCrc(0, data.data(), data.size());
}

struct CopyCase {
  const char* name;
  bool damagedSig;  // the damaged copy's trailer names another place
  bool intactCopy;  // a copy that passes its CRC exists too
  bool found;       // the damaged copy is among the BID's candidates
};

class DamagedCopy : public ::testing::TestWithParam<CopyCase> {};

TEST_P(DamagedCopy, IsKeptOnlyInPlaceAndRanksBelowEveryIntactCopy) {
  const CopyCase& c = GetParam();
  SyntheticStore store(unicodeLayout());
  const std::vector<uint8_t> data = dataOf(5);
  // The damaged copy lies after the intact one, where equal copies would win.
  if (c.intactCopy) store.writeBlock(0x10000, 8, data);
  store.writeBlock(0x20000, 8, data, c.damagedSig ? std::optional<uint16_t>(computeSig(0x30000, 8)) : std::nullopt,
                   crcOfFlipped(data, 7));
  Scanned s(store.bytes());
  const auto list = s.reader().blockIndex().list(8);
  const bool kept = !list.empty() && list.front().damaged;
  EXPECT_EQ(kept, c.found);
  const BlockCandidate* current = s.reader().blockIndex().find(8);
  if (c.intactCopy) {
    ASSERT_NE(current, nullptr);
    EXPECT_FALSE(current->damaged);
    EXPECT_EQ(current->offset, 0x10000u);
  } else if (c.found) {
    ASSERT_NE(current, nullptr);
    EXPECT_TRUE(current->damaged);
    EXPECT_EQ(s.reader().scanSummary().damagedCandidates, 1u);
  } else {
    EXPECT_EQ(current, nullptr);
  }
}

INSTANTIATE_TEST_SUITE_P(Cases, DamagedCopy,
                         ::testing::Values(CopyCase{"Alone", false, false, true},
                                           CopyCase{"BesideAnIntactCopy", false, true, true},
                                           CopyCase{"SignatureOfAnotherPlace", true, false, false}),
                         [](const auto& testCase) { return std::string(testCase.param.name); });

// A sector that reads as zeros took part of the block's data: the zeros
// are no data of the block, however right its trailer is.
TEST(DamagedCopy, DataOverAZeroedSectorIsNotKept) {
  struct ZeroedCase {
    uint64_t offset;  // of the block
    size_t from, to;  // the zeroed bytes of its data
    bool kept;
  };
  constexpr uint64_t kSector = 0x20000;  // a sector boundary
  for (const ZeroedCase& c : {ZeroedCase{kSector, 512, 1024, false},  // a whole sector inside
                              ZeroedCase{kSector, 1024, 1500, false},  // the sector the data ends in
                              ZeroedCase{kSector - 64, 0, 64, false},  // the sector the data begins in
                              ZeroedCase{kSector, 600, 640, true}}) {  // zeros inside a sector that holds data
    SyntheticStore store(unicodeLayout());
    store.writeBlock(c.offset, 8, dataOf(5, 1500));
    std::fill(store.bytes().begin() + std::ptrdiff_t(c.offset + c.from),
              store.bytes().begin() + std::ptrdiff_t(c.offset + c.to), 0);
    Scanned s(store.bytes());
    EXPECT_EQ(s.reader().blockIndex().find(8) != nullptr, c.kept) << "zeros from " << c.from << " to " << c.to;
  }
}

TEST(DamagedCopy, CompressedCopyMustStillInflate) {
  const NdbLayout& layout = unicode4kLayout();
  SyntheticStore store(layout);
  std::vector<uint8_t> plain(3000);
  for (size_t i = 0; i < plain.size(); ++i) plain[i] = uint8_t(i * 7 / 5);
  uint16_t stored = 0;
  const uint64_t whole = store.addCompressedBlock(0x40, plain, &stored);
  const uint64_t broken = store.addCompressedBlock(0x44, plain);
  std::vector<uint8_t>& bytes = store.bytes();
  // A flipped bit in the first block's CRC leaves its stream whole; one in
  // the second block's stream breaks its check value.
  const uint32_t aligned = layout.alignedBlockSize(stored);
  bytes[whole + aligned - layout.trailerSize + layout.trailerCrc.offset] ^= 0x01;
  bytes[broken + 5] ^= 0x01;
  Scanned s(bytes, LayoutKind::Unicode4k);
  const BlockCandidate* kept = s.reader().blockIndex().find(0x40);
  ASSERT_NE(kept, nullptr);
  EXPECT_TRUE(kept->damaged);
  std::vector<uint8_t> read;
  ASSERT_TRUE(s.reader().readBlockData(*kept, read));
  EXPECT_EQ(read, plain);
  EXPECT_EQ(s.reader().blockIndex().find(0x44), nullptr);
}

// A damaged internal block beside the data blocks it names.
struct InternalCase {
  const char* name;
  std::vector<uint8_t> (*block)(const NdbLayout&);
  bool believed;
};

constexpr uint64_t kChildA = 0x100, kChildB = 0x104, kTree = 0x10A;

std::vector<uint8_t> xblock(const NdbLayout& layout) {
  return testing::internalBlock(layout, kBlockTypeData, 1, {kChildA, kChildB}, 200);
}
std::vector<uint8_t> xblockWrongTotal(const NdbLayout& layout) {
  return testing::internalBlock(layout, kBlockTypeData, 1, {kChildA, kChildB}, 201);
}
std::vector<uint8_t> xblockMissingChild(const NdbLayout& layout) {
  return testing::internalBlock(layout, kBlockTypeData, 1, {kChildA, 0x108}, 200);
}
std::vector<uint8_t> slblock(const NdbLayout& layout) {
  return testing::slBlock(layout, {{0x25, kChildA, 0}, {0x45, kChildB, 0}});
}
std::vector<uint8_t> slblockOutOfOrder(const NdbLayout& layout) {
  return testing::slBlock(layout, {{0x45, kChildA, 0}, {0x25, kChildB, 0}});
}
std::vector<uint8_t> slblockWithTrailingBytes(const NdbLayout& layout) {
  std::vector<uint8_t> block = slblock(layout);
  block.resize(block.size() + 8, 0);
  return block;
}

class DamagedInternalBlock : public ::testing::TestWithParam<InternalCase> {};

TEST_P(DamagedInternalBlock, IsBelievedOnlyWhenItsStructureIsSound) {
  const InternalCase& c = GetParam();
  const NdbLayout& layout = unicodeLayout();
  SyntheticStore store(layout);
  store.addBlock(kChildA, dataOf(1));
  store.addBlock(kChildB, dataOf(2));
  const std::vector<uint8_t> tree = c.block(layout);
  store.align(64);
  store.writeBlock(store.size(), kTree, tree, std::nullopt, crcOfFlipped(tree, tree.size() - 1));
  Scanned s(store.bytes());
  const BlockCandidate* current = s.reader().blockIndex().find(kTree);
  EXPECT_EQ(current != nullptr, c.believed);
  if (current != nullptr) {
    EXPECT_TRUE(current->damaged);
  }
}

INSTANTIATE_TEST_SUITE_P(Cases, DamagedInternalBlock,
                         ::testing::Values(InternalCase{"XBlock", xblock, true},
                                           InternalCase{"XBlockWhoseTotalDisagrees", xblockWrongTotal, false},
                                           InternalCase{"XBlockNamingAMissingBlock", xblockMissingChild, false},
                                           InternalCase{"SlBlock", slblock, true},
                                           InternalCase{"SlBlockOutOfOrder", slblockOutOfOrder, false},
                                           InternalCase{"SlBlockWithBytesAfterItsEntries", slblockWithTrailingBytes,
                                                        false}),
                         [](const auto& testCase) { return std::string(testCase.param.name); });

TEST(DamagedCopy, NodePartsNameTheNodesThatUseThem) {
  const NdbLayout& layout = unicodeLayout();
  SyntheticStore store(layout);
  const std::vector<uint8_t> flipped = dataOf(3);
  store.addBlock(kChildA, dataOf(1));
  store.align(64);
  store.writeBlock(store.size(), kChildB, flipped, std::nullopt, crcOfFlipped(flipped, 0));
  store.addBlock(kTree, testing::slBlock(layout, {{0x25, kChildA, 0}, {0x45, kChildB, 0}}));
  Scanned s(store.bytes());
  NodeRecord node(&s.reader(), 0x2004, kChildA, kTree, 0);
  node.prepare(NodeEncoding::None);
  EXPECT_FALSE(usesDamagedCopy(node));
  EXPECT_EQ(partsFromDamagedCopies(node), std::vector<uint32_t>{0x45});
  EXPECT_TRUE(node.subnodes.find(0x45)->blockDamaged(0));
  EXPECT_FALSE(node.blockDamaged(0));
}

}  // namespace
}  // namespace veltra::ndb
