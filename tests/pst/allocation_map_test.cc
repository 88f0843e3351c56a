// The allocation map's bits against a model that marks one 64-byte unit at a
// time: blocks of every size from one unit to a full data block, allocated
// at odd unit boundaries, freed and reused, across several AMap ranges.
#include "engine/pst/allocation_map.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <map>
#include <vector>

namespace veltra::pst {
namespace {

using ndb::kAllocationUnit;
using ndb::kAMapUnits;
using ndb::kFirstAMapOffset;

class UnitModel {
 public:
  // The map as constructed: whatever it reserved itself is taken as given.
  explicit UnitModel(const AllocationMap& map) { take(map); }
  void take(const AllocationMap& map) {
    for (uint64_t range = 0; range < map.rangeCount(); ++range) {
      if (bits_.size() > range) continue;
      bits_.push_back(std::vector<bool>(kAMapUnits));
      for (uint64_t unit = 0; unit < kAMapUnits; ++unit) {
        bits_[range][unit] = (map.amapBits(range)[unit / 8] & (0x80 >> (unit % 8))) != 0;
      }
    }
  }
  void mark(uint64_t offset, uint64_t size, bool allocated) {
    for (uint64_t unit = (offset - kFirstAMapOffset) / kAllocationUnit, n = 0; n < size / kAllocationUnit; ++n, ++unit) {
      bits_[unit / kAMapUnits][unit % kAMapUnits] = allocated;
    }
  }
  void expectEqual(const AllocationMap& map) const {
    ASSERT_EQ(map.rangeCount(), bits_.size());
    for (uint64_t range = 0; range < bits_.size(); ++range) {
      for (uint64_t unit = 0; unit < kAMapUnits; ++unit) {
        const bool set = (map.amapBits(range)[unit / 8] & (0x80 >> (unit % 8))) != 0;
        ASSERT_EQ(set, bits_[range][unit]) << "range " << range << " unit " << unit;
      }
      uint32_t free = 0;
      uint32_t run = 0;
      uint32_t longest = 0;
      for (uint64_t unit = 0; unit < kAMapUnits; ++unit) {
        free += bits_[range][unit] ? 0 : 1;
        run = bits_[range][unit] ? 0 : run + 1;
        longest = std::max(longest, run);
      }
      EXPECT_EQ(map.freeUnits(range), free) << "range " << range;
      EXPECT_EQ(map.longestFreeRun(range), longest) << "range " << range;
    }
  }

 private:
  std::vector<std::vector<bool>> bits_;
};

TEST(AllocationMap, BitsFollowEveryAllocationAndRelease) {
  AllocationMap map;
  UnitModel model(map);
  const uint32_t sizes[] = {64, 192, 512, 8192, 576, 1024, 4160, 128, 8128, 960};
  std::map<uint64_t, uint32_t> live;
  for (int i = 0; i < 1000; ++i) {
    const uint32_t size = sizes[i % 10];
    const uint64_t offset = map.allocateBlock(size);
    model.take(map);  // a new range brings its own reserved pages
    model.mark(offset, size, true);
    live[offset] = size;
    if (i % 3 == 2) {
      const auto victim = std::next(live.begin(), i % static_cast<int>(live.size()));
      map.release(victim->first, victim->second);
      model.mark(victim->first, victim->second, false);
      live.erase(victim);
    }
  }
  EXPECT_GT(map.rangeCount(), 3u);
  model.expectEqual(map);
}

// Ranges left behind by allocations from the end are kept as a count of
// their leading taken units; one freed or reused later is kept bit by bit
// again. Either way the map answers the same bits and counts.
TEST(AllocationMap, RangesLeftBehindAnswerAsTheirBits) {
  AllocationMap map;
  UnitModel model(map);
  std::vector<std::pair<uint64_t, uint32_t>> blocks;
  for (int i = 0; map.rangeCount() < 5; ++i) {
    const uint32_t size = i % 7 == 0 ? 8192 : 64 * (1 + i % 5);
    blocks.emplace_back(map.allocateBlock(size), size);
    model.take(map);
    model.mark(blocks.back().first, size, true);
  }
  model.expectEqual(map);
  // A block of the second range freed, then its space taken again.
  const auto [offset, size] = blocks[blocks.size() / 3];
  map.release(offset, size);
  model.mark(offset, size, false);
  model.expectEqual(map);
  EXPECT_EQ(map.allocateBlock(size), offset);
  model.mark(offset, size, true);
  model.expectEqual(map);
}

}  // namespace
}  // namespace veltra::pst
