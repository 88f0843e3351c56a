// Which blocks the block B-tree, as the header's root reaches it, lists: a
// store written through the PST writer, then with blocks freed from the
// tree, added behind its back or its header lost.
#include <algorithm>
#include <functional>

#include <gtest/gtest.h>

#include "engine/ndb/current_block_tree.h"
#include "tests/ndb/ndb_test_support.h"
#include "tests/support/crafted_store.h"

namespace veltra::ndb {
namespace {

using pelorin::test::crafted::StoreImage;

TEST(CurrentBlockTree, ListsWhatTheTreeFromTheHeadersRootHolds) {
  pelorin::test::ScratchDir scratch;
  const std::string written = (scratch / "written.pst").string();
  ASSERT_TRUE(pelorin::test::crafted::writeManyAttachments(written, 40));
  const std::vector<uint64_t> listed = StoreImage(written).blockIds();
  ASSERT_GT(listed.size(), 80u);
  const uint64_t freed = listed[listed.size() / 2];

  const struct {
    const char* name;
    std::function<void(StoreImage&)> change;
    std::function<bool(uint64_t)> expected;
  } cases[] = {
      {"as written", [](StoreImage&) {}, [](uint64_t) { return true; }},
      {"one block freed", [&](StoreImage& image) { image.forgetBlocks([&](uint64_t bid) { return bid == freed; }); },
       [&](uint64_t bid) { return bid != freed; }},
      {"the header lost", [](StoreImage& image) { std::fill_n(image.bytes().begin(), 512, uint8_t{0}); },
       [](uint64_t) { return false; }},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    StoreImage image(written);
    c.change(image);
    const uint64_t added = image.unusedInternalBid() & ~uint64_t(2);
    image.appendBlock(added, std::vector<uint8_t>(64, 0x41));
    testing::Scanned scanned(image.bytes());
    ASSERT_NE(scanned.reader().blockIndex().find(added), nullptr);
    CurrentBlockTree tree(scanned.reader());
    EXPECT_FALSE(tree.lists(added));
    // Backwards as well, so that no page kept from the look-up before answers for another.
    for (const auto& order : {listed, std::vector<uint64_t>(listed.rbegin(), listed.rend())}) {
      for (uint64_t bid : order) EXPECT_EQ(tree.lists(bid), c.expected(bid)) << std::hex << bid;
    }
  }
}

}  // namespace
}  // namespace veltra::ndb
