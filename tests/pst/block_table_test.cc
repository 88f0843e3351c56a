// The writer's block records in their spill file: found again by BID among
// thousands, removed in place, cut back after a failed node, and read in BID
// order without the removed ones.
#include "engine/pst/block_table.h"

#include <gtest/gtest.h>

#include <vector>

#include "tests/support/corpus.h"

namespace veltra::pst {
namespace {

BlockRecord recordFor(uint64_t bid) { return {bid, bid * 64 + 0x4400, uint16_t(bid % 8000), 2}; }

TEST(BlockTable, FindsRemovesAndTruncatesRecordsKeptInItsSpillFile) {
  pelorin::test::ScratchDir dir;
  base::SpillFile spill(dir.path().string());
  BlockTable table(spill);
  // BIDs with gaps, as BIDs of rolled-back blocks leave them.
  std::vector<uint64_t> bids;
  for (uint64_t bid = 4; bids.size() < 3000; bid += (bids.size() % 5 == 0) ? 12 : 4) bids.push_back(bid);
  for (uint64_t bid : bids) table.add(recordFor(bid));
  ASSERT_EQ(table.liveCount(), bids.size());

  for (size_t i : {size_t(0), size_t(255), size_t(256), size_t(257), size_t(1999), size_t(2999)}) {
    const std::optional<BlockRecord> found = table.find(bids[i]);
    ASSERT_TRUE(found) << bids[i];
    EXPECT_EQ(found->ib, recordFor(bids[i]).ib);
    EXPECT_EQ(found->cb, recordFor(bids[i]).cb);
    EXPECT_FALSE(table.find(bids[i] + 1));  // no BID: they count in steps of 4
  }
  EXPECT_EQ(bids[5], bids[4] + 12);
  EXPECT_FALSE(table.find(bids[4] + 4));  // in a gap
  EXPECT_FALSE(table.find(2));
  EXPECT_FALSE(table.find(bids.back() + 4));

  for (size_t i = 0; i < bids.size(); i += 3) table.remove(bids[i]);
  table.remove(bids[0]);  // twice: no change
  EXPECT_FALSE(table.find(bids[0]));
  EXPECT_TRUE(table.find(bids[1]));
  const size_t live = bids.size() - (bids.size() + 2) / 3;
  EXPECT_EQ(table.liveCount(), live);

  // A node that failed: its records go, and later ones take their place.
  for (uint64_t k = 1; k <= 300; ++k) table.add(recordFor(bids.back() + 4 * k));
  EXPECT_TRUE(table.find(bids.back() + 40));
  table.truncate(bids.size());
  EXPECT_EQ(table.size(), bids.size());
  EXPECT_EQ(table.liveCount(), live);
  EXPECT_FALSE(table.find(bids.back() + 40));
  table.add(recordFor(bids.back() + 4000));
  EXPECT_TRUE(table.find(bids.back() + 4000));

  BlockTable::Cursor cursor(table);
  size_t read = 0;
  for (size_t i = 0; i < bids.size(); ++i) {
    if (i % 3 == 0) continue;
    ASSERT_EQ(cursor.next().bid, bids[i]);
    ++read;
  }
  EXPECT_EQ(cursor.next().bid, bids.back() + 4000);
  EXPECT_EQ(read + 1, table.liveCount());
}

}  // namespace
}  // namespace veltra::pst
