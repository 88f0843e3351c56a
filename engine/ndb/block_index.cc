#include "engine/ndb/block_index.h"

#include <algorithm>

#include "engine/ndb/layout.h"

namespace veltra::ndb {
namespace {

inline uint64_t hashBid(uint64_t bid) {
  bid *= 0x9E3779B97F4A7C15ull;
  return bid ^ (bid >> 29);
}

}  // namespace

void BlockIndex::clear() {
  std::vector<BlockCandidate>().swap(candidates_);
  repairs_.clear();
  std::vector<Group>().swap(groups_);
  std::vector<uint32_t>().swap(slots_);
  slotMask_ = 0;
}

void BlockIndex::seal() {
  // Group by BID; a stable sort keeps each BID's copies in the order added.
  std::stable_sort(candidates_.begin(), candidates_.end(),
                   [](const BlockCandidate& a, const BlockCandidate& b) { return a.bid < b.bid; });
  if (candidates_.capacity() > candidates_.size() + candidates_.size() / 8) {
    candidates_.shrink_to_fit();
  }
  groups_.clear();
  for (size_t i = 0; i < candidates_.size();) {
    size_t j = i + 1;
    while (j < candidates_.size() && candidates_[j].bid == candidates_[i].bid) ++j;
    groups_.push_back({candidates_[i].bid, uint32_t(i), uint32_t(j - i)});
    i = j;
  }
  groups_.shrink_to_fit();
  size_t slotCount = 16;
  while (slotCount < groups_.size() * 2) slotCount *= 2;
  slots_.assign(slotCount, 0);
  slotMask_ = slotCount - 1;
  for (size_t g = 0; g < groups_.size(); ++g) {
    uint64_t slot = hashBid(groups_[g].bid) & slotMask_;
    while (slots_[slot] != 0) slot = (slot + 1) & slotMask_;
    slots_[slot] = uint32_t(g + 1);
  }
}

const BlockIndex::Group* BlockIndex::findGroup(uint64_t bid) const {
  bid = normalizeBid(bid);
  if (bid == 0 || slots_.empty()) return nullptr;
  uint64_t slot = hashBid(bid) & slotMask_;
  while (uint32_t g = slots_[slot]) {
    if (groups_[g - 1].bid == bid) return &groups_[g - 1];
    slot = (slot + 1) & slotMask_;
  }
  return nullptr;
}

BlockCandidate* BlockIndex::find(uint64_t bid) {
  const Group* g = findGroup(bid);
  return g && g->count ? &candidates_[g->begin + g->count - 1] : nullptr;
}

const BlockCandidate* BlockIndex::find(uint64_t bid) const {
  const Group* g = findGroup(bid);
  return g && g->count ? &candidates_[g->begin + g->count - 1] : nullptr;
}

std::span<BlockCandidate> BlockIndex::list(uint64_t bid) {
  const Group* g = findGroup(bid);
  if (!g) return {};
  return {candidates_.data() + g->begin, g->count};
}

bool BlockIndex::removeLast(uint64_t bid) {
  Group* g = const_cast<Group*>(findGroup(bid));
  if (!g || g->count == 0) return false;
  --g->count;
  return true;
}

void BlockIndex::addRepair(const BlockCandidate& candidate, const BitFlips& flips) {
  repairs_[repairKey(candidate)] = flips;
}

const BitFlips* BlockIndex::repairOf(const BlockCandidate& candidate) const {
  if (!candidate.repaired) return nullptr;
  const auto found = repairs_.find(repairKey(candidate));
  return found == repairs_.end() ? nullptr : &found->second;
}

size_t BlockIndex::candidateCount() const {
  size_t total = 0;
  for (const Group& g : groups_) total += g.count;
  return groups_.empty() ? candidates_.size() : total;
}

size_t BlockIndex::memoryUsage() const {
  return candidates_.capacity() * sizeof(BlockCandidate) + groups_.capacity() * sizeof(Group) +
         slots_.capacity() * sizeof(uint32_t);
}

}  // namespace veltra::ndb
