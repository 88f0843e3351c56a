// NodeMap as the recovery passes see it: the order of visiting, the lists of
// candidates, the records' places and the children links.
#include <gtest/gtest.h>

#include <algorithm>
#include <map>
#include <numeric>
#include <random>
#include <string>
#include <tuple>
#include <vector>

#include "engine/ndb/node_map.h"

namespace veltra::ndb {
namespace {

NodeRecord record(uint32_t nid, uint64_t bidData = 0, uint32_t parent = 0) {
  return NodeRecord(nullptr, nid, bidData, 0, parent);
}

// The order the passes follow: bucket NID / 16 modulo the bucket count
// ascending, and in a bucket the NIDs first added last first. A NID added
// again keeps the place of its first add.
std::vector<uint32_t> referenceOrder(const std::vector<uint32_t>& added, uint32_t buckets) {
  std::map<uint32_t, size_t> firstAdd;
  for (size_t k = 0; k < added.size(); ++k) firstAdd.try_emplace(added[k], k);
  std::vector<std::tuple<uint32_t, size_t, uint32_t>> keyed;  // bucket, newest first, NID
  for (const auto& [nid, at] : firstAdd) keyed.emplace_back((nid / 16) % buckets, added.size() - at, nid);
  std::sort(keyed.begin(), keyed.end());
  std::vector<uint32_t> order;
  for (const auto& [bucket, age, nid] : keyed) order.push_back(nid);
  return order;
}

TEST(NodeMapOrder, VisitsAsTheReferenceForEveryOrderOfAdding) {
  std::mt19937 random(7);
  std::vector<uint32_t> ascending(3000);
  std::iota(ascending.begin(), ascending.end(), 1u);
  for (uint32_t& nid : ascending) nid = nid * 32 + 4;
  std::vector<uint32_t> descending(ascending.rbegin(), ascending.rend());
  std::vector<uint32_t> shuffled = ascending;
  std::shuffle(shuffled.begin(), shuffled.end(), random);
  std::vector<uint32_t> repeated;  // every NID several times, interleaved
  for (int round = 0; round < 3; ++round) {
    std::vector<uint32_t> part(shuffled.begin(), shuffled.begin() + 1000 * (round + 1));
    std::shuffle(part.begin(), part.end(), random);
    repeated.insert(repeated.end(), part.begin(), part.end());
  }
  std::vector<uint32_t> oneBucket;  // NIDs 16 * 7 apart share a bucket of seven
  for (uint32_t k = 0; k < 500; ++k) oneBucket.push_back(0x21 + 16 * 7 * ((k * 37) % 500));
  const struct {
    std::string name;
    const std::vector<uint32_t>& added;
  } orders[] = {{"ascending", ascending}, {"descending", descending}, {"shuffled", shuffled},
                {"repeated", repeated},   {"one bucket", oneBucket}};
  // Few buckets make the map find NIDs by its slots past eight per bucket.
  for (uint32_t buckets : {0u, 1u, 7u, 14983u}) {
    for (const auto& c : orders) {
      for (size_t count : {size_t{5}, size_t{200}, c.added.size()}) {
        SCOPED_TRACE(c.name + ", " + std::to_string(count) + " adds, buckets " + std::to_string(buckets));
        const std::vector<uint32_t> added(c.added.begin(), c.added.begin() + std::min(count, c.added.size()));
        NodeMap map(buckets);
        if (count == 200) map.reserve(count);  // room made before, slots included
        std::map<uint32_t, size_t> adds, lastAdd;
        for (size_t k = 0; k < added.size(); ++k) {
          map.add(record(added[k], k));
          ++adds[added[k]];
          lastAdd[added[k]] = k;
        }
        std::vector<uint32_t> visited;
        map.forEach([&](uint32_t nid, NodeMap::List& list) {
          visited.push_back(nid);
          EXPECT_EQ(list.size(), adds[nid]);
        });
        EXPECT_EQ(visited, referenceOrder(added, buckets == 0 ? 31 : buckets));
        std::vector<uint32_t> stepped;
        NodeMap::Position position;
        uint32_t nid = 0;
        NodeRecord* current = nullptr;
        while (map.nextEntry(position, nid, current)) {
          stepped.push_back(nid);
          EXPECT_EQ(current, map.find(nid));
        }
        EXPECT_EQ(stepped, visited);
        for (const auto& [key, times] : adds) {
          const NodeRecord* last = map.find(key);
          ASSERT_NE(last, nullptr);
          EXPECT_EQ(last->nid, key);
          EXPECT_EQ(last->bidData, lastAdd[key]);
        }
        EXPECT_EQ(map.find(3), nullptr);
        EXPECT_EQ(map.size(), adds.size());
      }
    }
  }
}

// A NID added while the map is visited goes to the head of its bucket: it is
// visited when its bucket is still to come.
TEST(NodeMapOrder, NidsAddedWhileVisitingAppearOnlyInBucketsToCome) {
  NodeMap map(7);
  for (uint32_t nid : {0x10u, 0x30u, 0x50u}) map.add(record(nid));  // buckets 1, 3, 5
  std::vector<uint32_t> visited;
  map.forEach([&](uint32_t nid, NodeMap::List&) {
    visited.push_back(nid);
    if (nid == 0x30) {
      map.add(record(0x20));  // bucket 2, passed
      map.add(record(0x40));  // bucket 4, to come
      map.add(record(0x3A));  // bucket 3, ahead of the entry being visited
    }
  });
  EXPECT_EQ(visited, (std::vector<uint32_t>{0x10, 0x30, 0x40, 0x50}));
}

TEST(NodeMapLists, OneAndManyCandidatesThroughTheListOperations) {
  NodeMap map;
  NodeRecord& only = map.add(record(0x22, 1));
  NodeMap::List* one = map.list(0x22);
  ASSERT_NE(one, nullptr);
  EXPECT_FALSE(one->empty());
  EXPECT_EQ(one->size(), 1u);
  EXPECT_EQ(one->front(), &only);
  EXPECT_EQ(one->back(), &only);
  EXPECT_EQ((*one)[0], &only);
  EXPECT_EQ(one->end() - one->begin(), 1);

  std::vector<NodeRecord*> placed{&only};
  for (uint64_t bid = 2; bid <= 6; ++bid) placed.push_back(&map.add(record(0x22, bid)));
  // Records keep their places while the map grows.
  for (uint32_t nid = 0x100; nid < 0x100 + 5000 * 32; nid += 32) map.add(record(nid, nid));
  NodeMap::List* many = map.list(0x22);
  ASSERT_EQ(many->size(), 6u);
  EXPECT_EQ(std::vector<NodeRecord*>(many->begin(), many->end()), placed);
  EXPECT_EQ(many->front()->bidData, 1u);
  EXPECT_EQ(many->back()->bidData, 6u);
  EXPECT_EQ((*many)[3]->bidData, 4u);
  EXPECT_EQ(map.find(0x22), placed.back());
  for (size_t k = 0; k < placed.size(); ++k) EXPECT_EQ(placed[k]->bidData, k + 1);

  // Several equal candidates collapse to the last, held alone again.
  NodeMap equal;
  for (uint32_t parent = 1; parent <= 4; ++parent) equal.add(record(0x44, 8, parent));
  equal.removeDuplicates();
  ASSERT_EQ(equal.list(0x44)->size(), 1u);
  EXPECT_EQ(equal.list(0x44)->front(), equal.find(0x44));
  EXPECT_EQ(equal.find(0x44)->nidParent, 4u);

  // Moving and copying keep the lists and their order.
  NodeMap copied;
  EXPECT_EQ(copied.copyFrom(map), 6u + 5000u);
  NodeMap moved;
  EXPECT_EQ(moved.moveFrom(copied), 6u + 5000u);
  EXPECT_TRUE(copied.empty());
  EXPECT_EQ(copied.find(0x22), nullptr);
  std::vector<uint64_t> bids;
  for (const NodeRecord* candidate : *moved.list(0x22)) bids.push_back(candidate->bidData);
  EXPECT_EQ(bids, (std::vector<uint64_t>{1, 2, 3, 4, 5, 6}));
  std::vector<uint32_t> original, result;
  map.forEach([&](uint32_t nid, NodeMap::List&) { original.push_back(nid); });
  moved.forEach([&](uint32_t nid, NodeMap::List&) { result.push_back(nid); });
  EXPECT_EQ(result, original);
}

// Children belong to the record that was current when they were linked, in
// the map's order: a newer record of the parent has none until linked again.
TEST(NodeMapChildren, LinkedInTheMapsOrderToTheCurrentRecord) {
  NodeMap map(7);
  map.add(record(0x10));
  NodeRecord& folder = map.add(record(0x20));
  for (uint32_t nid : {0x30u, 0x80u, 0x50u, 0x4Au}) map.add(record(nid, 0, 0x20));
  map.add(record(0x60, 0, 0x10));
  map.add(record(0x70, 0, 0x99));  // parent absent
  map.linkChildren();
  std::vector<uint32_t> expected;
  map.forEach([&](uint32_t nid, NodeMap::List& list) {
    if (list.back()->nidParent == 0x20) expected.push_back(nid);
  });
  const std::span<const uint32_t> children = map.children(folder);
  EXPECT_EQ(std::vector<uint32_t>(children.begin(), children.end()), expected);
  EXPECT_EQ(std::vector<uint32_t>(map.children(*map.find(0x10)).begin(), map.children(*map.find(0x10)).end()),
            std::vector<uint32_t>{0x60});
  EXPECT_TRUE(map.children(*map.find(0x30)).empty());

  NodeRecord& newer = map.add(record(0x20, 5));
  EXPECT_TRUE(map.children(newer).empty()) << "not linked yet";
  EXPECT_EQ(map.children(folder).size(), 4u);
  map.linkChildren();
  EXPECT_EQ(map.children(newer).size(), 4u);
  EXPECT_TRUE(map.children(folder).empty());
}

}  // namespace
}  // namespace veltra::ndb
