#include "engine/ndb/nid_coverage.h"

#include <algorithm>
#include <unordered_set>

#include "engine/ndb/ndb_reader.h"

namespace veltra::ndb {
namespace {

constexpr uint64_t kNidSpaceEnd = uint64_t(1) << 32;

class TreeWalk {
 public:
  TreeWalk(NdbReader& reader, const std::vector<uint64_t>& nbtPages)
      : reader_(reader), layout_(reader.layout()), validPages_(nbtPages.begin(), nbtPages.end()) {}

  // Visits the page `bref` names, which should be at `level` (any level for
  // the root) and covers keys [low, high).
  void visit(const Bref& bref, int level, uint64_t low, uint64_t high) {
    if (low >= high || !validPages_.count(bref.ib)) return;
    std::vector<uint8_t> page(layout_.pageSize);
    if (!reader_.readPage(bref.ib, page.data())) return;
    const PageTail tail = PageTail::read(layout_, page.data());
    if (normalizeBid(tail.bid) != normalizeBid(bref.bid) || tail.ptype != kPageTypeNbt ||
        tail.cLevel > kMaxPageLevel || (level >= 0 && tail.cLevel != level)) {
      return;
    }
    if (tail.cLevel == 0) {
      vouched.emplace_back(low, high);
      return;
    }
    const unsigned entrySize = layout_.pageEntrySize(tail.cLevel, tail.ptype);
    const size_t count = std::min<size_t>(tail.cEnt, layout_.pageEntryArea / entrySize);
    std::vector<BtEntry> entries;
    for (size_t k = 0; k < count; ++k) entries.push_back(BtEntry::read(layout_, page.data() + k * entrySize));
    for (size_t k = 1; k < entries.size(); ++k) {
      if (entries[k].btkey <= entries[k - 1].btkey) return;  // a damaged page vouches for nothing
    }
    // Keys below the first entry lie in no child: the tree holds none of them.
    if (!entries.empty()) vouched.emplace_back(low, std::clamp<uint64_t>(entries[0].btkey, low, high));
    for (size_t k = 0; k < entries.size(); ++k) {
      const uint64_t childLow = std::max(low, entries[k].btkey);
      const uint64_t childHigh = k + 1 < entries.size() ? std::min(high, entries[k + 1].btkey) : high;
      visit(entries[k].bref, tail.cLevel - 1, childLow, childHigh);
    }
  }

  std::vector<std::pair<uint64_t, uint64_t>> vouched;

 private:
  NdbReader& reader_;
  const NdbLayout& layout_;
  std::unordered_set<uint64_t> validPages_;
};

}  // namespace

NidCoverage NidCoverage::walk(NdbReader& reader, const std::vector<uint64_t>& nbtPages,
                              const std::optional<Bref>& root) {
  NidCoverage coverage;
  if (!root) return coverage;
  TreeWalk walk(reader, nbtPages);
  walk.visit(*root, -1, 0, kNidSpaceEnd);
  coverage.vouched_ = std::move(walk.vouched);
  std::sort(coverage.vouched_.begin(), coverage.vouched_.end());
  return coverage;
}

bool NidCoverage::vouchesForAll() const {
  uint64_t next = 0;
  for (const auto& [begin, end] : vouched_) {
    if (begin > next) return false;
    next = std::max(next, end);
  }
  return next >= kNidSpaceEnd;
}

bool NidCoverage::vouchesFor(uint32_t nid) const {
  auto after = std::upper_bound(vouched_.begin(), vouched_.end(), std::make_pair(uint64_t(nid), kNidSpaceEnd));
  return after != vouched_.begin() && nid < std::prev(after)->second;
}

}  // namespace veltra::ndb
