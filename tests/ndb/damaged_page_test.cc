// B-tree pages whose CRC fails or whose tail fields outside it disagree:
// which ones the scan repairs, which it keeps as damaged pages, and which of
// a damaged page's leaf entries the indexes take where no page that passes
// lists the same block or node.
#include <gtest/gtest.h>

#include <random>

#include "engine/ndb/codec.h"
#include "engine/ndb/structure_tests.h"
#include "tests/ndb/ndb_test_support.h"
#include "tests/support/internal_blocks.h"
#include "tests/support/synthetic_store.h"

namespace veltra::ndb {
namespace {

using pelorin::test::SyntheticStore;
using testing::Scanned;

// Flips a bit in each of three bytes of the entry area of the page at
// offset, past its entries, so that only the page's CRC fails: more bits
// than a repair undoes.
void flipBitsPastEntries(SyntheticStore& store, uint64_t offset) {
  const NdbLayout& layout = store.layout();
  for (unsigned k = 1; k <= 3; ++k) store.bytes()[offset + layout.pageEntryArea - 3 * k] ^= 0x04;
}

struct PageCase {
  const char* name;
  void (*change)(const NdbLayout&, uint8_t* page);
  PageVerdict::Kept kept;
};

constexpr uint64_t kPageAt = 0x4000, kPageBid = 0x40;

void resealed(const NdbLayout& layout, uint8_t* page) { sealPage(layout, page); }
void flipped(const NdbLayout& layout, uint8_t* page) { page[layout.pageEntryArea - 3] ^= 0x04; }
void flippedThrice(const NdbLayout& layout, uint8_t* page) {
  for (unsigned k = 1; k <= 3; ++k) page[layout.pageEntryArea - 3 * k] ^= 0x04;
}
void flippedInTheCrc(const NdbLayout& layout, uint8_t* page) { page[layout.pageCrc.offset + 1] ^= 0x40; }
void withTail(const NdbLayout& layout, uint8_t* page, void (*change)(PageTail&)) {
  PageTail tail = PageTail::read(layout, page);
  change(tail);
  tail.write(layout, page);
}
void flippedElsewhere(const NdbLayout& layout, uint8_t* page) {
  flipped(layout, page);
  withTail(layout, page, [](PageTail& tail) { tail.wSig = computeSig(kPageAt + 0x700, kPageBid); });
}
void signatureFlipped(const NdbLayout& layout, uint8_t* page) {
  withTail(layout, page, [](PageTail& tail) { tail.wSig ^= 0x0100; });
}
void typeRepeatFlipped(const NdbLayout& layout, uint8_t* page) {
  flipped(layout, page);
  withTail(layout, page, [](PageTail& tail) { tail.ptypeRepeat = kPageTypeBbt; });
}
void typeNotRepeated(const NdbLayout& layout, uint8_t* page) {
  flipped(layout, page);
  withTail(layout, page, [](PageTail& tail) { tail.ptypeRepeat = 0x7E; });
}
void flippedBidZero(const NdbLayout& layout, uint8_t* page) {
  flipped(layout, page);
  withTail(layout, page, [](PageTail& tail) {
    tail.bid = 0;
    tail.wSig = computeSig(kPageAt, 0);
  });
}

class DamagedPage : public ::testing::TestWithParam<PageCase> {};

// A single flipped bit of the CRC'd bytes or the CRC, a page type repeat or
// a signature one bit off is undone; three bits leave a damaged page, kept
// only where it was written and with a bid.
TEST_P(DamagedPage, IsRepairedOrKeptOnlyOnItsTerms) {
  const PageCase& c = GetParam();
  const NdbLayout& layout = unicodeLayout();
  SyntheticStore store(layout);
  store.writePage(kPageAt, kPageTypeNbt, 0, kPageBid, {store.nbtEntry(0x2004, 8, 0, 0x122)});
  const std::vector<uint8_t> written(store.bytes().begin() + kPageAt, store.bytes().begin() + kPageAt + 512);
  uint8_t* page = store.bytes().data() + kPageAt;
  c.change(layout, page);
  const PageVerdict verdict = judgePage(layout, page, kPageAt);
  EXPECT_EQ(verdict.kept, c.kept);
  Scanned s(store.bytes());
  EXPECT_EQ(s.reader().scanSummary().damagedPages, c.kept == PageVerdict::Kept::Damaged ? 1u : 0u);
  EXPECT_EQ(s.reader().scanSummary().repairedPages, c.kept == PageVerdict::Kept::Repaired ? 1u : 0u);
  if (c.kept == PageVerdict::Kept::Repaired) {
    std::vector<uint8_t> read(512);
    ASSERT_TRUE(s.reader().readPage(kPageAt, read.data()));
    EXPECT_EQ(read, written);
    ASSERT_NE(s.reader().nodeIndex().find(0x2004), nullptr);
    EXPECT_FALSE(s.reader().nodeIndex().find(0x2004)->entryFromDamagedPage);
  }
}

INSTANTIATE_TEST_SUITE_P(Cases, DamagedPage,
                         ::testing::Values(PageCase{"Intact", resealed, PageVerdict::Kept::Valid},
                                           PageCase{"OneFlippedBit", flipped, PageVerdict::Kept::Repaired},
                                           PageCase{"FlippedBitInTheCrc", flippedInTheCrc, PageVerdict::Kept::Repaired},
                                           PageCase{"SignatureFlipped", signatureFlipped, PageVerdict::Kept::Repaired},
                                           PageCase{"TypeRepeatFlipped", typeRepeatFlipped, PageVerdict::Kept::Repaired},
                                           PageCase{"ThreeFlippedBits", flippedThrice, PageVerdict::Kept::Damaged},
                                           PageCase{"SignatureOfAnotherPlace", flippedElsewhere, PageVerdict::Kept::No},
                                           PageCase{"TypeNotRepeated", typeNotRepeated, PageVerdict::Kept::No},
                                           PageCase{"BidZero", flippedBidZero, PageVerdict::Kept::No}),
                         [](const auto& testCase) { return std::string(testCase.param.name); });

// One damaged NBT leaf page, the only one listing most of its nodes, beside
// the blocks those entries name; one more NID is listed by an intact page too.
class DamagedNodePage : public ::testing::Test {
 protected:
  static constexpr uint64_t kHeap = 8, kPlain = 12, kLost = 0x100;
  static constexpr uint64_t kSubnodes = 0x0E, kXBlock = 0x12, kLostSubnodes = 0x16;

  void SetUp() override {
    const NdbLayout& layout = unicodeLayout();
    SyntheticStore store(layout);
    std::mt19937 rng(7);
    heap_ = SyntheticStore::heapData(rng, 300, false);
    store.addBlock(kHeap, heap_);
    store.addBlock(kPlain, std::vector<uint8_t>(100, 9));
    store.addBlock(kSubnodes, testing::slBlock(layout, {{0x25, kPlain, 0}}));
    store.addBlock(kXBlock, testing::internalBlock(layout, kBlockTypeData, 1, {kPlain}, 100));
    store.addPage(kPageTypeNbt, 0, 0x50, {store.nbtEntry(0x2104, kPlain, 0, 0x122)});
    const uint64_t damaged = store.addPage(
        kPageTypeNbt, 0, 0x54,
        {store.nbtEntry(0x2004, kHeap, 0, 0x122),           // agrees
         store.nbtEntry(0x2024, kPlain, 0, 0x122),          // a message without a heap
         store.nbtEntry(0x2044, kLost, 0, 0x122),           // its data block is missing
         store.nbtEntry(0x10002044, kHeap, 0, 0x122),       // out of order among its neighbours
         store.nbtEntry(0x2064, kHeap, kSubnodes, 0x122),   // agrees, with subnodes
         store.nbtEntry(0x2084, kHeap, kXBlock, 0x122),     // its subnode BID names a data tree
         store.nbtEntry(0x20A4, kHeap, kLostSubnodes, 0x122),  // its subnode tree is missing
         store.nbtEntry(0x20C4, 0, 0, 0x122),               // a message without data
         store.nbtEntry(0x20CE, kHeap, 0, 0x122),           // a contents table holding a property context
         store.nbtEntry(0x20E1, 0, 0, 0),                   // a node that holds no heap may hold nothing
         store.nbtEntry(0x20E6, kPlain, 0, 0x122),          // a node that holds no heap: agrees
         store.nbtEntry(0x2104, kHeap, 0, 0x122)});         // listed by the intact page
    flipBitsPastEntries(store, damaged);
    scanned_ = std::make_unique<Scanned>(store.bytes());
  }

  NdbReader& reader() { return scanned_->reader(); }

  std::vector<uint8_t> heap_;
  std::unique_ptr<Scanned> scanned_;
};

TEST_F(DamagedNodePage, ListsTheNodesWhoseBlocksAgree) {
  NodeMap& nodes = reader().nodeIndex();
  for (uint32_t nid : {0x2004u, 0x2064u, 0x20E1u, 0x20E6u}) {
    ASSERT_NE(nodes.find(nid), nullptr) << std::hex << nid;
    EXPECT_TRUE(nodes.find(nid)->entryFromDamagedPage) << std::hex << nid;
    EXPECT_TRUE(nodes.find(nid)->clone().entryFromDamagedPage) << std::hex << nid;
  }
  ASSERT_NE(nodes.find(0x2104), nullptr);
  EXPECT_FALSE(nodes.find(0x2104)->entryFromDamagedPage);
  for (uint32_t nid : {0x2024u, 0x2044u, 0x10002044u, 0x2084u, 0x20A4u, 0x20C4u, 0x20CEu}) {
    EXPECT_EQ(nodes.find(nid), nullptr) << std::hex << nid;
  }
  EXPECT_EQ(reader().scanSummary().damagedPages, 1u);
  EXPECT_EQ(reader().scanSummary().nodesFromDamagedPages, 4u);

  NodeRecord& node = *nodes.find(0x2064);
  node.prepare(NodeEncoding::Unknown);
  std::vector<uint8_t> data;
  EXPECT_TRUE(node.readData(data));
  EXPECT_EQ(data, heap_);
  EXPECT_NE(node.subnodes().find(0x25), nullptr);
}

TEST_F(DamagedNodePage, LendsNothingWhereAnIntactPageListsTheNode) {
  ASSERT_NE(reader().nodeIndex().list(0x2104), nullptr);
  ASSERT_EQ(reader().nodeIndex().list(0x2104)->size(), 1u);
  EXPECT_EQ(reader().nodeIndex().find(0x2104)->bidData, kPlain);
}

// Two equal copies of a block; a damaged BBT leaf page's entry names one.
struct BlockEntryCase {
  const char* name;
  uint64_t ib;
  uint16_t cb;
  uint64_t winner;
};

class DamagedBlockPage : public ::testing::TestWithParam<BlockEntryCase> {};

TEST_P(DamagedBlockPage, VouchesOnlyForTheCopyItNames) {
  const BlockEntryCase& c = GetParam();
  SyntheticStore store(unicodeLayout());
  store.writeBlock(0x10000, 8, std::vector<uint8_t>(100, 1));
  store.writeBlock(0x20000, 8, std::vector<uint8_t>(100, 1));
  store.writePage(0x30000, kPageTypeBbt, 0, 0x60, {store.bbtEntry(8, c.ib, c.cb)});
  flipBitsPastEntries(store, 0x30000);
  Scanned s(store.bytes());
  ASSERT_NE(s.reader().blockIndex().find(8), nullptr);
  EXPECT_EQ(s.reader().blockIndex().find(8)->offset(), c.winner);
}

INSTANTIATE_TEST_SUITE_P(Cases, DamagedBlockPage,
                         ::testing::Values(BlockEntryCase{"NamesTheEarlierCopy", 0x10000, 100, 0x10000},
                                           BlockEntryCase{"NamesAnotherSize", 0x10000, 101, 0x20000},
                                           BlockEntryCase{"NamesAnotherOffset", 0x18000, 100, 0x20000}),
                         [](const auto& testCase) { return std::string(testCase.param.name); });

}  // namespace
}  // namespace veltra::ndb
