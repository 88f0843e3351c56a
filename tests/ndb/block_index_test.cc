// The block index against a plain model of it (a map from BID to the copies
// in the order they were added): look-ups on each side of the directory's
// buckets and bit widths, lists of many copies, removeLast, the order of the
// copies through later additions and overwritten BIDs, the limits of the
// packed candidate, the sets of BIDs over an index, and what a written
// store's index costs.
#include <gtest/gtest.h>

#include <algorithm>
#include <map>
#include <random>
#include <string>
#include <vector>

#include "engine/ndb/block_index.h"
#include "tests/ndb/ndb_test_support.h"
#include "tests/support/store_writer.h"

namespace veltra::ndb {
namespace {

using pelorin::test::ScratchDir;

// Offsets of each BID's copies, in list order.
using Model = std::map<uint64_t, std::vector<uint64_t>>;

// The copy of bid at offset; cb tells apart copies that begin together.
BlockCandidate copyOf(uint64_t bid, uint64_t offset, uint16_t cb = 100) {
  BlockTrailer trailer;
  trailer.bid = bid;
  trailer.cb = cb;
  trailer.cbInflated = cb;
  trailer.wSig = uint16_t(offset * 7);
  const std::optional<BlockCandidate> copy = BlockCandidate::at(offset, trailer);
  EXPECT_TRUE(copy.has_value()) << offset;
  return copy.value_or(BlockCandidate{});
}

std::vector<uint64_t> offsetsOf(std::span<const BlockCandidate> list) {
  std::vector<uint64_t> offsets;
  for (const BlockCandidate& copy : list) offsets.push_back(copy.offset());
  return offsets;
}

// Every look-up of the sealed index answers what the model holds; the BIDs
// next to each (and 0) answer nothing unless the model has them.
void expectModel(BlockIndex& index, const Model& model) {
  ASSERT_EQ(index.bidCount(), model.size());
  size_t i = 0, copies = 0;
  for (const auto& [bid, offsets] : model) {
    SCOPED_TRACE(::testing::Message() << "bid 0x" << std::hex << bid);
    copies += offsets.size();
    EXPECT_EQ(index.bidAt(i), bid);
    EXPECT_EQ(offsetsOf(index.listAt(i)), offsets);
    EXPECT_EQ(offsetsOf(index.list(bid)), offsets);
    const BlockCandidate* current = index.find(bid);
    if (offsets.empty()) {
      EXPECT_EQ(current, nullptr);
      EXPECT_EQ(index.currentAt(i), nullptr);
    } else {
      ASSERT_NE(current, nullptr);
      EXPECT_EQ(current->offset(), offsets.back());
      EXPECT_EQ(index.currentAt(i), current);
      EXPECT_EQ(index.find(bid | 1), current) << "bit 0 is ignored";
    }
    for (uint64_t neighbour : {bid - 2, bid + 2}) {
      if (!model.contains(neighbour)) {
        EXPECT_EQ(index.find(neighbour), nullptr) << std::hex << neighbour;
        EXPECT_TRUE(index.list(neighbour).empty()) << std::hex << neighbour;
      }
    }
    ++i;
  }
  EXPECT_EQ(index.find(0), nullptr);
  EXPECT_EQ(index.candidateCount(), copies);
}

std::vector<uint64_t> countingBids(uint64_t count) {
  std::vector<uint64_t> bids;
  for (uint64_t k = 1; k <= count; ++k) bids.push_back(4 * k);
  return bids;
}

std::vector<uint64_t> eachSideOfEveryWidth() {
  std::vector<uint64_t> bids;
  for (unsigned w = 3; w < 64; ++w) {
    const uint64_t power = uint64_t(1) << w;
    for (uint64_t bid : {power - 4, power - 2, power, power + 2, power + 6}) bids.push_back(bid);
  }
  return bids;
}

std::vector<uint64_t> countingAndStrays() {
  std::vector<uint64_t> bids = countingBids(20'000);
  std::mt19937_64 random(7);
  for (int k = 0; k < 2'000; ++k) bids.push_back(random() & ~uint64_t(1));
  // A cluster of stray trailers of one pattern, as message data yields.
  for (uint64_t k = 0; k < 700; ++k) bids.push_back((uint64_t(0x4141) << 48) + 4096 * k);
  return bids;
}

std::vector<uint64_t> extremes() {
  return {2, 4, 6, 0x7FFF'FFFF'FFFF'FFFE, 0x8000'0000'0000'0000, 0x8000'0000'0000'0002, 0xFFFF'FFFF'FFFF'FFFC,
          0xFFFF'FFFF'FFFF'FFFE};
}

std::vector<uint64_t> oneBucketCrowded() {
  std::vector<uint64_t> bids;
  for (uint64_t k = 0; k < 3'000; ++k) bids.push_back((uint64_t(1) << 40) + 2 * k);
  bids.push_back(8);
  bids.push_back(uint64_t(1) << 41);
  return bids;
}

TEST(BlockIndex, LooksUpEveryBidAsTheModelHoldsIt) {
  const struct {
    const char* name;
    std::vector<uint64_t> bids;
  } cases[] = {
      {"counting BIDs across many buckets", countingBids(5'000)},
      {"each side of every bit width", eachSideOfEveryWidth()},
      {"counting BIDs with strays and a cluster", countingAndStrays()},
      {"the extremes of 64 bits", extremes()},
      {"one bucket crowded", oneBucketCrowded()},
  };
  for (const auto& c : cases) {
    for (bool inFileOrder : {true, false}) {
      SCOPED_TRACE(std::string(c.name) + (inFileOrder ? ", added in file order" : ", added out of order"));
      // One to three copies of each BID, the BIDs' copies interleaved.
      std::mt19937_64 random(11);
      std::vector<uint64_t> added;
      for (uint64_t bid : c.bids) {
        for (uint64_t k = random() % 3; k < 3; ++k) added.push_back(bid);
      }
      std::shuffle(added.begin(), added.end(), random);
      std::vector<uint64_t> offsets(added.size());
      for (size_t k = 0; k < offsets.size(); ++k) offsets[k] = 0x10000 + 512 * k;
      if (!inFileOrder) std::shuffle(offsets.begin(), offsets.end(), random);
      BlockIndex index;
      Model model;
      for (size_t k = 0; k < added.size(); ++k) {
        ASSERT_TRUE(index.add(copyOf(added[k], offsets[k])));
        model[added[k]].push_back(offsets[k]);
      }
      index.seal();
      expectModel(index, model);
      EXPECT_LE(index.memoryUsage(), 26 * added.size() + 8192);
    }
  }
}

TEST(BlockIndex, CopiesAtOneOffsetKeepTheOrderOfTheirSizes) {
  // The scan adds the sizes of one start smallest first.
  BlockIndex index;
  for (uint64_t offset : {0x1000, 0x2000}) {
    for (uint16_t cb : {40, 500, 3000}) index.add(copyOf(8, offset, cb));
  }
  index.seal();
  std::vector<std::pair<uint64_t, uint16_t>> order;
  for (const BlockCandidate& copy : index.list(8)) order.emplace_back(copy.offset(), copy.cb);
  EXPECT_EQ(order, (std::vector<std::pair<uint64_t, uint16_t>>{
                       {0x1000, 40}, {0x1000, 500}, {0x1000, 3000}, {0x2000, 40}, {0x2000, 500}, {0x2000, 3000}}));
}

TEST(BlockIndex, RemoveLastShortensOneListOfManyCopies) {
  constexpr uint64_t kMany = 0x40, kBelow = 0x3C, kAbove = 0x44;
  constexpr size_t kCopies = 3'000;
  BlockIndex index;
  Model model;
  for (size_t k = 0; k < kCopies; ++k) {
    const uint64_t bid = k % 500 == 7 ? kBelow : k % 500 == 9 ? kAbove : kMany;
    index.add(copyOf(bid, 0x1000 + 64 * k));
    model[bid].push_back(0x1000 + 64 * k);
  }
  index.seal();
  expectModel(index, model);
  EXPECT_FALSE(index.removeLast(0x48)) << "absent";
  const size_t all = index.candidates().size();
  while (!model[kMany].empty()) {
    ASSERT_TRUE(index.removeLast(kMany));
    model[kMany].pop_back();
    if (model[kMany].size() % 997 == 0) expectModel(index, model);
  }
  expectModel(index, model);
  EXPECT_FALSE(index.removeLast(kMany));
  EXPECT_EQ(index.candidates().size(), all) << "removed copies stay in the array";
  ASSERT_TRUE(index.removeLast(kBelow | 1));
  model[kBelow].pop_back();
  expectModel(index, model);
}

TEST(BlockIndex, ASecondSealFilesNewAndOverwrittenCopiesByTheirPlace) {
  BlockIndex index;
  uint64_t offset = 0x1000;
  for (uint64_t bid : {8, 12, 16, 8, 12, 16, 8}) index.add(copyOf(bid, offset += 0x100));
  index.seal();
  // removeLast shortens 12's list; overwrites (after every look-up, as they
  // disorder the array until it is sealed again) make the first copy of 8
  // one of 16 and the last of 16 one of 8. Then newer copies come.
  ASSERT_TRUE(index.removeLast(12));
  BlockCandidate& firstEight = index.list(8).front();
  BlockCandidate& lastSixteen = index.list(16).back();
  firstEight = copyOf(16, firstEight.offset());
  lastSixteen = copyOf(8, lastSixteen.offset());
  std::vector<BlockCandidate> expected(index.candidates().begin(), index.candidates().end());
  for (uint64_t bid : {16, 4, 8, 20}) {
    index.add(copyOf(bid, offset -= 0x40));
    expected.push_back(copyOf(bid, offset));
  }
  index.seal();
  // As a stable sort of the array by BID would have them.
  std::stable_sort(expected.begin(), expected.end(),
                   [](const BlockCandidate& a, const BlockCandidate& b) { return a.bid < b.bid; });
  Model model;
  for (const BlockCandidate& copy : expected) model[copy.bid].push_back(copy.offset());
  expectModel(index, model);
  EXPECT_EQ(model[16], (std::vector<uint64_t>{0x1100, 0x1300, 0x16C0}));
  EXPECT_EQ(model[8], (std::vector<uint64_t>{0x1400, 0x1700, 0x1600, 0x1640}));
  EXPECT_EQ(model[12].size(), 2u) << "a second seal regroups the copies removeLast took off";
}

TEST(BlockIndex, OffsetsAtTheLimitOfACandidate) {
  BlockTrailer trailer;
  trailer.bid = 8;
  trailer.cb = 100;
  trailer.cbInflated = 100;
  const struct {
    uint64_t offset;
    bool held;
  } cases[] = {
      {0, true},
      {0xFFFF'FFFF, true},
      {0x1'0000'0000, true},
      {(uint64_t(1) << 40) + 5, true},
      {BlockCandidate::kOffsetLimit - 1, true},
      {BlockCandidate::kOffsetLimit, false},
      {BlockCandidate::kOffsetLimit + 0x1'0000'0000, false},
      {UINT64_MAX, false},
  };
  BlockIndex index;
  for (const auto& c : cases) {
    const std::optional<BlockCandidate> copy = BlockCandidate::at(c.offset, trailer);
    EXPECT_EQ(copy.has_value(), c.held) << std::hex << c.offset;
    if (!copy) continue;
    EXPECT_EQ(copy->offset(), c.offset);
    index.add(*copy);
  }
  index.seal();
  std::vector<uint64_t> held;
  for (const auto& c : cases) {
    if (c.held) held.push_back(c.offset);
  }
  EXPECT_EQ(offsetsOf(index.list(8)), held);
}

TEST(BlockIndex, BidSetsHoldBidsOfTheIndexInOrder) {
  BlockIndex index;
  const std::vector<uint64_t> bids = {4, 8, 0x1000, 0x1004, 0xFFFF'FFFF'FFFF'FFFE};
  for (uint64_t bid : bids) {
    index.add(copyOf(bid, 0x1000 + bid % 0x10000));
    index.add(copyOf(bid, 0x90000 + bid % 0x10000));
  }
  index.seal();
  BidSet set(index);
  EXPECT_TRUE(set.empty());
  EXPECT_FALSE(set.insert(12)) << "no list for it";
  for (uint64_t bid : {0xFFFF'FFFF'FFFF'FFFEull, 8ull, 0x1000ull, 4ull}) EXPECT_TRUE(set.insert(bid));
  set.erase(0x1000);
  set.erase(12);
  EXPECT_EQ(set.size(), 3u);
  EXPECT_TRUE(set.contains(8));
  EXPECT_TRUE(set.contains(9)) << "bit 0 is ignored";
  EXPECT_FALSE(set.contains(0x1000));
  EXPECT_FALSE(set.contains(0x1004));
  EXPECT_EQ(std::vector<uint64_t>(set.begin(), set.end()), (std::vector<uint64_t>{4, 8, 0xFFFF'FFFF'FFFF'FFFE}));
  const BidSet none;
  EXPECT_TRUE(none.begin() == none.end());
  EXPECT_FALSE(none.contains(8));
}

// A store the writer fills: its scanned index finds every block the node
// entries name and costs at most 26 bytes a candidate, look-ups included.
TEST(BlockIndex, AWrittenStoresIndexIsSmall) {
  ScratchDir scratch;
  const std::filesystem::path path = scratch / "store.pst";
  {
    std::string error;
    auto store = pelorin::test::newStore(path.string(), true, "Blocks", &error);
    ASSERT_TRUE(store) << error;
    pelorin::test::StoreWriter writer(true);
    pst::PstFolder* inbox = store->standardFolder(pst::StandardFolder::Inbox, true);
    ASSERT_NE(inbox, nullptr);
    for (int k = 0; k < 400; ++k) {
      auto message = writer.message(inbox, u"Message " + pelorin::test::widen(std::to_string(k)),
                                    std::string(200 + 37 * k, char('a' + k % 26)));
      if (k % 10 == 0) writer.attachBytes(*message, {"a.bin", std::vector<uint8_t>(9000 + k, uint8_t(k))});
      ASSERT_EQ(message->save(), prop::S_OK);
    }
    ASSERT_TRUE(store->close()) << store->lastError();
  }
  testing::OpenReader open(path, LayoutKind::Unicode, true);
  NdbReader& reader = *open.reader;
  ASSERT_GT(reader.scanFile(17, 2), 0u);
  const BlockIndex& index = reader.blockIndex();
  const size_t candidates = index.candidateCount();
  ASSERT_GT(candidates, 1'000u);
  EXPECT_EQ(reader.scanSummary().refusedCandidates, 0u);
  EXPECT_GE(index.memoryUsage(), sizeof(BlockCandidate) * candidates);
  EXPECT_LE(index.memoryUsage(), 26 * candidates + 8192);
  size_t named = 0;
  reader.nodeIndex().forEach([&](uint32_t, NodeMap::List& list) {
    for (const auto& record : list) {
      if (record->bidData == 0) continue;
      EXPECT_NE(index.find(record->bidData), nullptr) << std::hex << record->bidData;
      ++named;
    }
  });
  EXPECT_GT(named, 400u);
}

}  // namespace
}  // namespace veltra::ndb
