// Blocks whose CRC fails but whose trailer is right: which ones the scan
// repairs from their CRC or keeps as damaged copies, how they rank against
// copies that pass, and which damaged or repaired data tree and subnode tree
// blocks are believed.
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

// The CRC of data with a bit flipped in each of `bytes` bytes from `at` on,
// 33 bytes apart: written into a trailer, it makes the intact data look
// flipped there. Three flipped bits are more than a repair undoes.
uint32_t crcOfFlipped(std::vector<uint8_t> data, size_t at, unsigned bytes = 3) {
  for (unsigned k = 0; k < bytes; ++k) data[(at + 33 * k) % data.size()] ^= 0x10;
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
    EXPECT_EQ(current->offset(), 0x10000u);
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

// Where a copy ends up in its BID's list, and what reading it gives.
enum class Kept { Missing, Intact, Repaired, Damaged };

Kept keptAs(const BlockCandidate* current) {
  if (current == nullptr) return Kept::Missing;
  return current->damaged ? Kept::Damaged : current->repaired ? Kept::Repaired : Kept::Intact;
}

// Flips bit `bit` of the stored bytes of the block at offset, counting on
// into its trailer's CRC (bit 8 * cb on).
void flipStored(SyntheticStore& store, uint64_t offset, uint32_t cb, uint64_t bit) {
  const NdbLayout& layout = store.layout();
  const uint64_t crcAt = offset + layout.alignedBlockSize(cb) - layout.trailerSize + layout.trailerCrc.offset;
  const uint64_t at = bit < 8 * cb ? offset + bit / 8 : crcAt + (bit - 8 * cb) / 8;
  store.bytes()[at] ^= uint8_t(1u << (bit % 8));
}

struct RepairCase {
  const char* name;
  std::vector<uint64_t> flippedBits;  // in the stored bytes and then the CRC
  bool otherCopy;                     // a damaged copy lies after it, where equal copies would win
  Kept kept;
};

class RepairedCopy : public ::testing::TestWithParam<RepairCase> {};

// One flipped bit, in the data or the CRC, is undone and the copy reads as
// written; it ranks above a damaged copy.
TEST_P(RepairedCopy, ReadsAsWrittenAndRanksAboveDamagedCopies) {
  const RepairCase& c = GetParam();
  SyntheticStore store(unicodeLayout());
  const std::vector<uint8_t> data = dataOf(5);
  if (c.otherCopy) store.writeBlock(0x20000, 8, data, std::nullopt, crcOfFlipped(data, 1));
  store.writeBlock(0x10000, 8, data);
  for (uint64_t bit : c.flippedBits) flipStored(store, 0x10000, uint32_t(data.size()), bit);
  Scanned s(store.bytes());
  const BlockCandidate* current = s.reader().blockIndex().find(8);
  ASSERT_EQ(keptAs(current), c.kept);
  EXPECT_EQ(current->offset(), c.kept == Kept::Repaired ? 0x10000u : 0x20000u);
  std::vector<uint8_t> read;
  ASSERT_TRUE(s.reader().readBlockData(*current, read));
  EXPECT_EQ(read, data);
  EXPECT_EQ(s.reader().scanSummary().repairedCandidates, c.kept == Kept::Repaired ? 1u : 0u);
}

INSTANTIATE_TEST_SUITE_P(Cases, RepairedCopy,
                         ::testing::Values(RepairCase{"BitInTheData", {8 * 40 + 3}, false, Kept::Repaired},
                                           RepairCase{"BitInTheCrc", {8 * 100 + 17}, false, Kept::Repaired},
                                           RepairCase{"BesideADamagedCopy", {8 * 99 + 7}, true, Kept::Repaired},
                                           RepairCase{"TwoBitsBesideADamagedCopy", {3, 8 * 50}, true, Kept::Damaged}),
                         [](const auto& testCase) { return std::string(testCase.param.name); });

// An intact copy ranks above a repaired one, which is not read.
TEST(RepairedCopy, RanksBelowAnIntactCopy) {
  SyntheticStore store(unicodeLayout());
  const std::vector<uint8_t> data = dataOf(6);
  store.writeBlock(0x10000, 8, data);
  flipStored(store, 0x10000, uint32_t(data.size()), 12);
  store.writeBlock(0x20000, 8, data);
  Scanned s(store.bytes());
  const auto list = s.reader().blockIndex().list(8);
  ASSERT_EQ(list.size(), 2u);
  EXPECT_TRUE(list.front().repaired);
  EXPECT_EQ(keptAs(&list.back()), Kept::Intact);
  EXPECT_EQ(list.back().offset(), 0x20000u);
}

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
  const uint64_t crcFlipped = store.addCompressedBlock(0x40, plain, &stored);
  const uint64_t streamFlipped = store.addCompressedBlock(0x44, plain);
  const uint64_t broken = store.addCompressedBlock(0x48, plain);
  std::vector<uint8_t>& bytes = store.bytes();
  // A flipped bit in the first block's CRC leaves its stream whole; one in
  // the second block's stream breaks its check value until it is undone;
  // three in the third are more than a repair undoes.
  flipStored(store, crcFlipped, stored, 8 * stored + 9);
  flipStored(store, streamFlipped, stored, 8 * 5);
  for (uint64_t bit : {8 * 5, 8 * 70 + 1, 8 * 300 + 6}) flipStored(store, broken, stored, uint64_t(bit));
  Scanned s(bytes, LayoutKind::Unicode4k);
  for (uint64_t bid : {0x40, 0x44}) {
    const BlockCandidate* kept = s.reader().blockIndex().find(bid);
    ASSERT_EQ(keptAs(kept), Kept::Repaired) << bid;
    std::vector<uint8_t> read;
    ASSERT_TRUE(s.reader().readBlockData(*kept, read));
    EXPECT_EQ(read, plain);
  }
  EXPECT_EQ(s.reader().blockIndex().find(0x48), nullptr);
}

// A damaged internal block beside the data blocks it names: its trailer's CRC
// makes it look flipped in three bytes (damaged) or it has one flipped bit
// or two (repaired where the result is sound).
struct InternalCase {
  const char* name;
  std::vector<uint8_t> (*block)(const NdbLayout&);
  bool sound;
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

// The scanned store of the two data blocks and the tree block, written by
// write(store, offset, tree).
template <class Write>
std::unique_ptr<Scanned> withTree(const std::vector<uint8_t>& tree, Write&& write) {
  SyntheticStore store(unicodeLayout());
  store.addBlock(kChildA, dataOf(1));
  store.addBlock(kChildB, dataOf(2));
  store.align(64);
  write(store, store.size(), tree);
  return std::make_unique<Scanned>(store.bytes());
}

class DamagedInternalBlock : public ::testing::TestWithParam<InternalCase> {};

TEST_P(DamagedInternalBlock, IsBelievedOnlyWhenItsStructureIsSound) {
  const InternalCase& c = GetParam();
  const std::vector<uint8_t> tree = c.block(unicodeLayout());
  const auto s = withTree(tree, [](SyntheticStore& store, uint64_t at, const std::vector<uint8_t>& written) {
    store.writeBlock(at, kTree, written, std::nullopt, crcOfFlipped(written, written.size() - 1));
  });
  EXPECT_EQ(keptAs(s->reader().blockIndex().find(kTree)), c.sound ? Kept::Damaged : Kept::Missing);
}

// One or two flipped bits of its own bytes are undone where that makes the
// block sound; a tree that was unsound as written stays out.
TEST_P(DamagedInternalBlock, IsRepairedOnlyIntoASoundStructure) {
  const InternalCase& c = GetParam();
  const std::vector<uint8_t> tree = c.block(unicodeLayout());
  for (const std::vector<uint64_t>& bits : {std::vector<uint64_t>{8 * 2 + 1}, std::vector<uint64_t>{8 * 9, 8 * 20 + 5}}) {
    const auto s = withTree(tree, [&](SyntheticStore& store, uint64_t at, const std::vector<uint8_t>& written) {
      store.writeBlock(at, kTree, written);
      for (uint64_t bit : bits) flipStored(store, at, uint32_t(written.size()), bit);
    });
    const BlockCandidate* current = s->reader().blockIndex().find(kTree);
    ASSERT_EQ(keptAs(current), c.sound ? Kept::Repaired : Kept::Missing) << bits.size() << " bits";
    if (current == nullptr) continue;
    std::vector<uint8_t> read;
    ASSERT_TRUE(s->reader().readBlockData(*current, read));
    EXPECT_EQ(read, tree);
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

// A CRC that one flipped bit of the total explains: undoing it would break
// the XBLOCK's structure, so the block stays a damaged copy, sound as it is.
TEST(DamagedInternalBlock, RepairThatBreaksTheStructureIsRefused) {
  const NdbLayout& layout = unicodeLayout();
  const std::vector<uint8_t> tree = xblock(layout);
  const auto s = withTree(tree, [](SyntheticStore& store, uint64_t at, const std::vector<uint8_t>& written) {
    store.writeBlock(at, kTree, written, std::nullopt, crcOfFlipped(written, 4, 1));
  });
  EXPECT_EQ(keptAs(s->reader().blockIndex().find(kTree)), Kept::Damaged);
}

// A block and the BBT leaf page that names it, then one bit flipped in the
// block's trailer outside its CRC, or in data the block test looks at before
// the CRC; the entry puts the block back as written.
struct TrailerCase {
  const char* name;
  LayoutKind kind;
  bool compressed;
  // The bit flipped: in the trailer, which field and which of its bits; or
  // in the stored data (field null), which bit.
  const Field NdbLayout::*field;
  unsigned bit;
};

constexpr uint64_t kNamedBid = 0x1234;

TEST(TrailerRepair, OtherBlockWhoseSignatureNamesItKeepsItsPlace) {
  // The entry names this offset and size with a bid one bit away, but the
  // block's own signature names its own bid: another block now lies there.
  const NdbLayout& layout = unicodeLayout();
  SyntheticStore store(layout);
  const std::vector<uint8_t> data = dataOf(7, 300);
  const uint64_t at = store.addBlock(kNamedBid ^ 0x10, data);
  store.addPage(kPageTypeBbt, 0, 0x500, {store.bbtEntry(kNamedBid, at, uint16_t(data.size()))});
  Scanned s(store.bytes());
  EXPECT_EQ(s.reader().blockIndex().find(kNamedBid), nullptr);
  EXPECT_EQ(keptAs(s.reader().blockIndex().find(kNamedBid ^ 0x10)), Kept::Intact);
}

class TrailerRepair : public ::testing::TestWithParam<TrailerCase> {};

TEST_P(TrailerRepair, PutsTheBlockBackFromItsEntry) {
  const TrailerCase& c = GetParam();
  const NdbLayout& layout = testing::layoutOf(c.kind);
  SyntheticStore store(layout);
  std::vector<uint8_t> data(c.compressed ? 3000 : 300);
  for (size_t i = 0; i < data.size(); ++i) data[i] = uint8_t(i * 7 / 5);
  uint16_t cb = uint16_t(data.size());
  const uint64_t at = c.compressed ? store.addCompressedBlock(kNamedBid, data, &cb) : store.addBlock(kNamedBid, data);
  store.addPage(kPageTypeBbt, 0, 0x500,
                {store.bbtEntry(kNamedBid, at, cb, 2, c.compressed ? uint16_t(data.size()) : cb)});
  if (c.field == nullptr) {
    store.bytes()[at + c.bit / 8] ^= uint8_t(1u << (c.bit % 8));
  } else {
    const Field& field = layout.*c.field;
    const uint64_t trailer = at + layout.alignedBlockSize(cb) - layout.trailerSize;
    store.bytes()[trailer + field.offset + c.bit / 8] ^= uint8_t(1u << (c.bit % 8));
  }
  Scanned s(store.bytes(), c.kind);
  const BlockCandidate* current = s.reader().blockIndex().find(kNamedBid);
  ASSERT_EQ(keptAs(current), Kept::Repaired);
  EXPECT_EQ(current->offset(), at);
  std::vector<uint8_t> read;
  ASSERT_TRUE(s.reader().readBlockData(*current, read));
  EXPECT_EQ(read, data);
  // The copy the scan filed under a flipped bid is gone from there.
  const auto candidates = s.reader().blockIndex().candidates();
  EXPECT_EQ(std::count_if(candidates.begin(), candidates.end(),
                          [&](const BlockCandidate& copy) { return copy.offset() == at; }),
            1);
}

INSTANTIATE_TEST_SUITE_P(
    Cases, TrailerRepair,
    ::testing::Values(TrailerCase{"BidLowBit", LayoutKind::Unicode, false, &NdbLayout::trailerBid, 4},
                      TrailerCase{"BidHighBit", LayoutKind::Unicode, false, &NdbLayout::trailerBid, 41},
                      TrailerCase{"AnsiBid", LayoutKind::Ansi, false, &NdbLayout::trailerBid, 9},
                      TrailerCase{"Signature", LayoutKind::Unicode, false, &NdbLayout::trailerSig, 3},
                      TrailerCase{"SizeWithinTheAlignment", LayoutKind::Unicode, false, &NdbLayout::trailerCb, 1},
                      TrailerCase{"SizeBeyondTheAlignment", LayoutKind::Unicode, false, &NdbLayout::trailerCb, 9},
                      TrailerCase{"InflatedSize", LayoutKind::Unicode4k, true, &NdbLayout::trailerCbInflated, 2},
                      TrailerCase{"InflatedSizeOfAStoredBlock", LayoutKind::Unicode4k, false,
                                  &NdbLayout::trailerCbInflated, 5},
                      TrailerCase{"StreamHeader", LayoutKind::Unicode4k, true, nullptr, 8 + 3}),
    [](const auto& testCase) { return std::string(testCase.param.name); });

// An XBLOCK whose type byte took a flipped bit fails the block test; its
// entry finds it and its structure picks the repair.
TEST(TrailerRepair, InternalBlockWithAFlippedTypeComesBackSound) {
  const NdbLayout& layout = unicodeLayout();
  SyntheticStore store(layout);
  store.addBlock(kChildA, dataOf(1));
  store.addBlock(kChildB, dataOf(2));
  const std::vector<uint8_t> tree = testing::internalBlock(layout, kBlockTypeData, 1, {kChildA, kChildB}, 200);
  const uint64_t at = store.addBlock(kTree, tree);
  store.addPage(kPageTypeBbt, 0, 0x500, {store.bbtEntry(kTree, at, uint16_t(tree.size()))});
  store.bytes()[at] ^= 0x02;
  Scanned s(store.bytes());
  const BlockCandidate* current = s.reader().blockIndex().find(kTree);
  ASSERT_EQ(keptAs(current), Kept::Repaired);
  std::vector<uint8_t> read;
  ASSERT_TRUE(s.reader().readBlockData(*current, read));
  EXPECT_EQ(read, tree);
}

// The parts of a node read from damaged and from repaired copies, by the
// bits flipped in its subnode's data block: three make it damaged, one
// repaired.
TEST(DamagedCopy, NodePartsNameTheNodesThatUseThem) {
  const NdbLayout& layout = unicodeLayout();
  for (unsigned flipped : {3u, 1u}) {
    SCOPED_TRACE(flipped);
    SyntheticStore store(layout);
    const std::vector<uint8_t> data = dataOf(3);
    store.addBlock(kChildA, dataOf(1));
    store.align(64);
    const uint64_t at = store.size();
    store.writeBlock(at, kChildB, data);
    for (unsigned k = 0; k < flipped; ++k) flipStored(store, at, uint32_t(data.size()), 8 * 33 * k + 4);
    store.addBlock(kTree, testing::slBlock(layout, {{0x25, kChildA, 0}, {0x45, kChildB, 0}}));
    Scanned s(store.bytes());
    NodeRecord node(&s.reader(), 0x2004, kChildA, kTree, 0);
    node.prepare(NodeEncoding::None);
    EXPECT_FALSE(usesDamagedCopy(node));
    const std::vector<uint32_t> subnode{0x45};
    EXPECT_EQ(partsFromDamagedCopies(node), flipped == 3 ? subnode : std::vector<uint32_t>{});
    const CheckedParts parts = partsFromCheckedCopies(node);
    EXPECT_EQ(parts.damaged, flipped == 3 ? subnode : std::vector<uint32_t>{});
    EXPECT_EQ(parts.repaired, flipped == 1 ? subnode : std::vector<uint32_t>{});
    EXPECT_EQ(node.subnodes().find(0x45)->blockDamaged(0), flipped == 3);
    EXPECT_FALSE(node.blockDamaged(0));
  }
}

}  // namespace
}  // namespace veltra::ndb
