// Ranking and ordering of competing block copies and node entries, and the
// sets of unreferenced tree tops.
#include <gtest/gtest.h>

#include "engine/ndb/codec.h"
#include "tests/ndb/ndb_test_support.h"
#include "tests/support/corpus.h"
#include "tests/support/synthetic_store.h"

namespace veltra::ndb {
namespace {

using pelorin::test::SyntheticStore;

using testing::Scanned;

std::vector<uint8_t> dataOf(uint8_t value, size_t size = 100) { return std::vector<uint8_t>(size, value); }

TEST(BlockOrder, EqualCopiesTheLaterOneWins) {
  SyntheticStore store(unicodeLayout());
  store.writeBlock(0x10000, 8, dataOf(1));
  store.writeBlock(0x20000, 8, dataOf(2));
  Scanned s(store.bytes());
  const BlockCandidate* best = s.reader().blockIndex().find(8);
  ASSERT_NE(best, nullptr);
  EXPECT_EQ(best->offset(), 0x20000u);
  EXPECT_EQ(best->rank, -1);  // no BBT entry vouches for either
  EXPECT_EQ(s.reader().blockIndex().list(8).size(), 2u);
  EXPECT_EQ(s.reader().blockIndex().find(9), best) << "bit 0 is ignored";
}

TEST(BlockOrder, CopyInItsPlaceBeatsALaterMovedCopy) {
  SyntheticStore store(unicodeLayout());
  store.writeBlock(0x10000, 8, dataOf(1));
  store.writeBlock(0x20000, 8, dataOf(2), computeSig(0x30000, 8));  // signature of another place
  Scanned s(store.bytes());
  EXPECT_EQ(s.reader().blockIndex().find(8)->offset(), 0x10000u);
}

TEST(BlockOrder, NonZeroCopyBeatsZeroCopy) {
  SyntheticStore store(unicodeLayout());
  store.writeBlock(0x10000, 8, dataOf(7));
  store.writeBlock(0x20000, 8, dataOf(0));
  Scanned s(store.bytes());
  const BlockCandidate* best = s.reader().blockIndex().find(8);
  EXPECT_EQ(best->offset(), 0x10000u);
  EXPECT_TRUE(s.reader().blockIndex().list(8)[0].isZero);
}

TEST(BlockOrder, CopyVouchedForByTheBlockTreeWins) {
  // The BBT leaf entry names the copy at 0x10000 (same cb, signature of its
  // ib); the root BREF names the leaf page, which adds one more.
  const NdbLayout& layout = unicodeLayout();
  SyntheticStore store(layout);
  store.writeBlock(0x10000, 8, dataOf(1));
  store.writeBlock(0x20000, 8, dataOf(2));
  store.writePage(0x30000, kPageTypeBbt, 0, 0x100, {store.bbtEntry(8, 0x10000, 100)});
  store.writeHeader(0, {0x200, 0}, {0x100, 0x30000});
  Scanned s(store.bytes());
  const auto list = s.reader().blockIndex().list(8);
  ASSERT_EQ(list.size(), 2u);
  EXPECT_EQ(list[1].offset(), 0x10000u);
  EXPECT_EQ(list[1].rank, 1);
  EXPECT_EQ(list[0].rank, -1);
}

TEST(BlockOrder, SingleCopyIsFoundUnranked) {
  SyntheticStore store(unicodeLayout());
  store.writeBlock(0x1000, 12, dataOf(3));
  Scanned s(store.bytes());
  ASSERT_NE(s.reader().blockIndex().find(12), nullptr);
  EXPECT_EQ(s.reader().blockIndex().find(12)->rank, -1);
  EXPECT_EQ(s.reader().blockIndex().find(0), nullptr);
  EXPECT_EQ(s.reader().blockIndex().find(16), nullptr);
}

// Two NBT leaf pages list NID 0x22 differently.
std::vector<uint8_t> competingNodes(SyntheticStore& store, bool intermediate) {
  store.writeBlock(0x8000, 8, dataOf(1));
  store.writeBlock(0x8200, 12, dataOf(2));
  store.writePage(0x10000, kPageTypeNbt, 0, 0x100, {store.nbtEntry(0x22, 8, 0, 0x122)});
  store.writePage(0x10200, kPageTypeNbt, 0, 0x104, {store.nbtEntry(0x22, 12, 0, 0x122)});
  if (intermediate) {
    // One intermediate page references the first leaf page; the header's
    // root names the intermediate page.
    store.writePage(0x10400, kPageTypeNbt, 1, 0x108, {store.btEntry(0x22, 0x100, 0x10000)});
    store.writeHeader(0, {0x108, 0x10400}, {0x10C, 0});
  } else {
    store.writeHeader(0, {0x104, 0x10200}, {0x10C, 0});
  }
  return store.bytes();
}

TEST(NodeOrder, EntryOnTheRootPageWins) {
  SyntheticStore store(unicodeLayout());
  Scanned s(competingNodes(store, false));
  const NodeMap::List* list = s.reader().nodeIndex().list(0x22);
  ASSERT_NE(list, nullptr);
  ASSERT_EQ(list->size(), 2u);
  EXPECT_EQ(s.reader().nodeIndex().find(0x22)->bidData, 12u);
}

TEST(NodeOrder, EntryReferencedFromTheRootLevelWins) {
  SyntheticStore store(unicodeLayout());
  Scanned s(competingNodes(store, true));
  EXPECT_EQ(s.reader().nodeIndex().find(0x22)->bidData, 8u);
}

// Without the header's root, surviving index pages above a stale leaf page
// prove nothing: the entry on the newest leaf page is the current one.
TEST(NodeOrder, NewestLeafPageWinsOverAStaleOneWithIndexPagesAbove) {
  for (bool header : {false, true}) {
    SCOPED_TRACE(header ? "header names another root" : "no header");
    SyntheticStore store(unicodeLayout());
    store.writeBlock(0x8000, 8, dataOf(1));
    store.writeBlock(0x8200, 12, dataOf(2));
    store.writePage(0x10000, kPageTypeNbt, 0, 0x100, {store.nbtEntry(0x22, 8, 0, 0x122)});
    store.writePage(0x10200, kPageTypeNbt, 1, 0x104, {store.btEntry(0x22, 0x100, 0x10000)});
    store.writePage(0x10400, kPageTypeNbt, 2, 0x108, {store.btEntry(0x22, 0x104, 0x10200)});
    store.writePage(0x10600, kPageTypeNbt, 0, 0x200, {store.nbtEntry(0x22, 12, 0, 0x122)});
    if (header) store.writeHeader(0, {0x300, 0x20000}, {0x304, 0});
    Scanned s(store.bytes());
    const NodeMap::List* list = s.reader().nodeIndex().list(0x22);
    ASSERT_EQ(list->size(), 2u);
    EXPECT_EQ(s.reader().nodeIndex().find(0x22)->bidData, 12u);
    EXPECT_EQ(list->front()->pageBid(), 0x100u) << "records name the leaf page of their entry";
    EXPECT_EQ(list->back()->pageBid(), 0x200u);
  }
}

TEST(NodeOrder, EqualRankPrefersEntriesWhoseBlocksExist) {
  SyntheticStore store(unicodeLayout());
  store.writeBlock(0x8000, 8, dataOf(1));
  store.writePage(0x10000, kPageTypeNbt, 0, 0x100, {store.nbtEntry(0x22, 8, 0, 0)});
  store.writePage(0x10200, kPageTypeNbt, 0, 0x104, {store.nbtEntry(0x22, 40, 0, 0)});  // block 40 lost
  Scanned s(store.bytes());
  EXPECT_EQ(s.reader().nodeIndex().find(0x22)->bidData, 8u);
}

TEST(NodeIndex, DuplicatesParentsAndChildren) {
  SyntheticStore store(unicodeLayout());
  store.writePage(0x10000, kPageTypeNbt, 0, 0x100,
                  {store.nbtEntry(0x122, 8, 0, 0x122), store.nbtEntry(0x8022, 12, 0, 0x122),
                   store.nbtEntry(0x8042, 16, 0, 0x7777)});
  // A second copy of the same page content elsewhere.
  store.writePage(0x20000, kPageTypeNbt, 0, 0x100, {store.nbtEntry(0x8022, 12, 0, 0x122)});
  Scanned s(store.bytes());
  NodeMap& index = s.reader().nodeIndex();
  EXPECT_EQ(index.size(), 3u);
  EXPECT_EQ(index.list(0x8022)->size(), 1u) << "equal entries leave one record";
  const NodeRecord* root = index.find(0x122);
  ASSERT_NE(root, nullptr);
  const std::span<const uint32_t> linked = index.children(*root);
  std::vector<uint32_t> children(linked.begin(), linked.end());
  std::sort(children.begin(), children.end());
  EXPECT_EQ(children, (std::vector<uint32_t>{0x122, 0x8022})) << "the root folder is its own child";
  EXPECT_TRUE(index.children(*index.find(0x8042)).empty());
}

TEST(NodeMapTest, RemoveDuplicatesKeepsTheLaterAndCopiesDeeply) {
  NodeMap map;
  map.add(NodeRecord(nullptr, 0x22, 8, 0, 1));
  map.add(NodeRecord(nullptr, 0x22, 12, 0, 2));
  map.add(NodeRecord(nullptr, 0x22, 8, 0, 3));
  map.removeDuplicates();
  ASSERT_EQ(map.list(0x22)->size(), 2u);
  EXPECT_EQ((*map.list(0x22))[0]->bidData, 12u);
  EXPECT_EQ(map.find(0x22)->nidParent, 3u);
  NodeMap copy;
  map.find(0x22)->dataSize = 5;
  EXPECT_EQ(copy.copyFrom(map), 2u);
  EXPECT_EQ(copy.find(0x22)->dataSize, 5u);
  EXPECT_EQ(copy.list(0x22)->front()->bidData, 12u);
  EXPECT_NE(copy.find(0x22), map.find(0x22));
}

// A file of one node B-tree page repeated lists its nodes once per copy:
// hundreds of thousands of equal records of one NID must collapse without
// comparing each with every other.
TEST(NodeMapTest, RemoveDuplicatesCollapsesAFileWorthOfCopies) {
  NodeMap map;
  constexpr uint32_t kCopies = 300'000;
  for (uint32_t k = 0; k < kCopies; ++k) {
    map.add(NodeRecord(nullptr, 0x22, 8 + 4 * (k % 3), 0, k));
  }
  map.removeDuplicates();
  ASSERT_EQ(map.list(0x22)->size(), 3u);
  std::vector<uint32_t> parents;
  for (const auto& record : *map.list(0x22)) parents.push_back(record->nidParent);
  EXPECT_EQ(parents, (std::vector<uint32_t>{kCopies - 3, kCopies - 2, kCopies - 1}));
}

// A message with a hundred thousand attachments fills a subnode map of few
// buckets: every NID must still be found without walking long chains, and
// the order of visiting stays bucket by bucket, newest first.
TEST(NodeMapTest, ManyNidsInFewBucketsAreFoundAndVisitedInOrder) {
  NodeMap map;
  constexpr uint32_t kNids = 300'000;
  for (uint32_t k = 0; k < kNids; ++k) {
    map.add(NodeRecord(nullptr, 0x25 + 32 * k, k, 0, 0));
  }
  ASSERT_EQ(map.size(), kNids);
  for (uint32_t k = 0; k < kNids; k += 997) ASSERT_EQ(map.find(0x25 + 32 * k)->bidData, k);
  EXPECT_EQ(map.find(0x45 + 32 * kNids), nullptr);
  map.add(NodeRecord(nullptr, 0x25, 7, 0, 0));
  EXPECT_EQ(map.list(0x25)->size(), 2u);
  uint64_t lastBucket = 0;
  uint32_t lastInBucket = 0;
  size_t visited = 0;
  map.forEach([&](uint32_t nid, NodeMap::List&) {
    const uint64_t bucket = (nid / 16) % 31;
    EXPECT_GE(bucket, lastBucket);
    if (visited != 0 && bucket == lastBucket) {
      EXPECT_LT(nid, lastInBucket) << "newest first";
    }
    lastBucket = bucket;
    lastInBucket = nid;
    ++visited;
  });
  EXPECT_EQ(visited, kNids);
}

TEST(NodeMapTest, IterationRunsBucketByBucketNewestFirst) {
  NodeMap map(7);
  // 0x10 and 0x80 both hash to bucket 1 (NID / 16 mod 7); 0x20 to bucket 2.
  for (uint32_t nid : {0x20u, 0x10u, 0x80u}) map.add(NodeRecord(nullptr, nid, 0, 0, 0));
  std::vector<uint32_t> order;
  map.forEach([&](uint32_t nid, NodeMap::List&) { order.push_back(nid); });
  EXPECT_EQ(order, (std::vector<uint32_t>{0x80, 0x10, 0x20}));
}

TEST(RootBlocks, OnlyTheTopOfADataTreeIsARoot) {
  const NdbLayout& layout = unicodeLayout();
  SyntheticStore store(layout);
  // Children first and last, so the order of visiting cannot matter.
  store.writeBlock(0x1000, 8, dataOf(1));
  std::vector<uint8_t> xblock(8 + 2 * 8, 0);
  InternalBlockHeader{1, 1, 2, 200}.write(layout, xblock.data());
  storeLe(xblock.data() + 8, 8, 8);
  storeLe(xblock.data() + 16, 8, 0x7FFC);
  store.writeBlock(0x2000, 0x7FF2 & ~1ull, xblock);
  store.writeBlock(0x3000, 0x7FFC, dataOf(2));
  store.writeBlock(0x4000, 20, dataOf(3));
  // A subnode tree: an SIBLOCK over an SLBLOCK.
  std::vector<uint8_t> slblock(8 + 24, 0);
  InternalBlockHeader{2, 0, 1, 0}.write(layout, slblock.data());
  SlEntry{0x41, 20, 0}.write(layout, slblock.data() + 8);
  store.writeBlock(0x5000, 0x106, slblock);
  std::vector<uint8_t> siblock(8 + 16, 0);
  InternalBlockHeader{2, 1, 1, 0}.write(layout, siblock.data());
  SiEntry{0x41, 0x106}.write(layout, siblock.data() + 8);
  store.writeBlock(0x6000, 0x10A, siblock);
  Scanned s(store.bytes());
  // (The zero-filled gaps also hold zero blocks that the block test accepts.)
  s.reader().collectRootDataBlocks();
  const auto& data = s.reader().rootDataBlocks();
  EXPECT_TRUE(data.contains(0x7FF2));
  EXPECT_TRUE(data.contains(20));
  EXPECT_FALSE(data.contains(8));
  EXPECT_FALSE(data.contains(0x7FFC));
  s.reader().collectRootSubnodeBlocks();
  const auto& subnodes = s.reader().rootSubnodeBlocks();
  EXPECT_TRUE(subnodes.contains(0x10A));
  EXPECT_FALSE(subnodes.contains(0x106));
  EXPECT_FALSE(data.contains(0x10A));
}

}  // namespace
}  // namespace veltra::ndb
