// Building the BlockIndex and the NodeIndex from the scan's findings: the
// entries of all valid B-tree pages are put into one map per page level, and
// competing copies of a block or node are ranked by how many levels of
// scanned pages chain above them (plus one when the chain ends at the
// header's root BREF), then ordered worst to best.
//
// For nodes the rank alone misleads: every leaf page was part of some tree
// once, so a stale copy whose old index pages happen to survive outranks the
// current one whose index pages were lost. Only a chain up to the header's
// root proves a node entry current; among the others the newest leaf page
// (page BIDs are handed out in increasing order, and a changed leaf is
// always written to a new page) holds the latest version.
//
// Leaf pages whose CRC fails come last: their entries count only for keys no
// page that passes lists, and only where the blocks they name agree.
#include <algorithm>
#include <array>
#include <deque>
#include <functional>
#include <map>
#include <unordered_map>

#include "engine/ndb/codec.h"
#include "engine/ndb/damaged_copies.h"
#include "engine/ndb/ndb_reader.h"

namespace veltra::ndb {
namespace {

constexpr uint32_t kLevelMapBuckets = 14983;

// The key under which an entry is filed: four 32-bit words, all compared.
struct EntryKey {
  uint32_t k0 = 0, k1 = 0, k2 = 0, k3 = 0;
  bool operator==(const EntryKey&) const = default;
};

struct EntryKeyHash {
  size_t operator()(const EntryKey& key) const {
    uint64_t h = (uint64_t(key.k1) << 32 | key.k0) * 0x9E3779B97F4A7C15ull;
    h ^= (uint64_t(key.k3) << 32 | key.k2) * 0xC2B2AE3D27D4EB4Full;
    return size_t(h ^ (h >> 31));
  }
};

EntryKey bidKey(uint64_t bid, uint32_t third) { return {uint32_t(bid), uint32_t(bid >> 32), third, 0}; }

enum class EntryKind : uint8_t { BbtLeaf = 0, NbtLeaf = 1, Intermediate = 2 };

// Visits every page at the given offsets that reads whole and has a possible
// level: visit(pageOffset, tail, entries, entrySize, count), count being the
// entries the page announces and its entry area holds.
template <class Visit>
void forEachPage(NdbReader& reader, const std::vector<uint64_t>& pages, Visit&& visit) {
  const NdbLayout& layout = reader.layout();
  std::vector<uint8_t> page(layout.pageSize);
  for (uint64_t pageOffset : pages) {
    if (!reader.readPage(pageOffset, page.data())) continue;
    const PageTail tail = PageTail::read(layout, page.data());
    if (tail.cLevel > kMaxPageLevel) continue;
    const unsigned entrySize = layout.pageEntrySize(tail.cLevel, tail.ptype);
    visit(pageOffset, tail, page.data(), entrySize, std::min<size_t>(tail.cEnt, layout.pageEntryArea / entrySize));
  }
}

// One entry of a scanned page, with what the ranking needs of its page.
struct PageEntry {
  uint64_t pageBid;
  uint16_t pageSig;
  EntryKind kind;
  uint64_t offset;  // file offset of the entry
  NbtEntry node;    // NBT leaf entries only
  int rank = 0;
  bool current = false;  // its page chains up to the header's root BREF
};

struct KeyedEntries {
  std::vector<PageEntry> entries;
};

using LevelMap = std::unordered_map<EntryKey, KeyedEntries, EntryKeyHash>;

// An entry of a leaf NBT page. Files hold one per node, so they are kept in
// one sequence (sorted by NID once all pages are read) rather than filed in
// a map like the entries of every other kind: an eighth of the memory. A
// deque, because growing it never holds the old and the new storage at once.
struct NodeLeaf {
  NbtEntry node;
  uint64_t pageBid;
  uint64_t offset;  // file offset of the entry
  uint32_t seen;    // its place among the leaf entries in the order read
  uint16_t pageSig;

  PageEntry pageEntry() const { return {pageBid, pageSig, EntryKind::NbtLeaf, offset, node}; }
};

class LevelMaps {
 public:
  // keepBlockEntry, when given, says which BBT leaf entries are worth
  // filing: only blocks with competing copies are ever ranked.
  LevelMaps(NdbReader& reader, const std::vector<uint64_t>& pages, const std::optional<Bref>& root,
            const std::function<bool(const BbtEntry& entry)>& keepBlockEntry = {})
      : reader_(reader), layout_(reader.layout()) {
    if (root) {
      root_ = bidKey(root->bid, reader.computeSig(root->ib, root->bid));
      hasRoot_ = true;
    }
    indexPageEntries(pages, keepBlockEntry);
  }

  const LevelMap& level(unsigned cLevel) const { return maps_[cLevel]; }
  // The leaf NBT entries, by NID; a NID's entries in the order read.
  const std::deque<NodeLeaf>& nodeLeaves() const { return nodeLeaves_; }
  // Whether a leaf NBT entry lists nid.
  bool listsNode(uint32_t nid) const {
    const auto found = std::lower_bound(nodeLeaves_.begin(), nodeLeaves_.end(), nid,
                                        [](const NodeLeaf& leaf, uint32_t key) { return leaf.node.nid < key; });
    return found != nodeLeaves_.end() && found->node.nid == nid;
  }

  // How far the key's chain of vouching pages climbs above level.
  int climbIndex(const EntryKey& key, int level) {
    const auto memoKey = std::make_pair(key, level);
    if (auto it = memo_.find(memoKey); it != memo_.end()) return it->second;
    int rank = level;
    if (level != int(kMaxPageLevel) && !maps_[level + 1].empty()) {
      const auto it = maps_[level + 1].find(key);
      if (it != maps_[level + 1].end() && !it->second.entries.empty()) {
        rank = bestOf(it->second.entries, level + 1);
      }
    } else if (hasRoot_ && key == root_) {
      rank = level + 1;
    }
    memo_.emplace(memoKey, rank);
    return rank;
  }

  // An entry is vouched for by the entries one level up that point at its page.
  int rankEntry(const PageEntry& entry, int level) {
    return climbIndex(bidKey(entry.pageBid, entry.pageSig), level);
  }

  int bestOf(const std::vector<PageEntry>& list, int level) {
    int best = level;
    for (const PageEntry& entry : list) best = std::max(best, rankEntry(entry, level));
    return best;
  }

  // Whether the page with this key at this level is the header's root or
  // is named by an entry one level up whose page chains up to it.
  bool reachesRoot(const EntryKey& key, int level) {
    if (!hasRoot_) return false;
    if (key == root_) return true;
    if (level >= int(kMaxPageLevel)) return false;
    const auto memoKey = std::make_pair(key, level);
    if (auto it = rootMemo_.find(memoKey); it != rootMemo_.end()) return it->second;
    bool reached = false;
    const auto it = maps_[level + 1].find(key);
    if (it != maps_[level + 1].end()) {
      for (const PageEntry& entry : it->second.entries) {
        if (reachesRoot(bidKey(entry.pageBid, entry.pageSig), level + 1)) {
          reached = true;
          break;
        }
      }
    }
    rootMemo_.emplace(memoKey, reached);
    return reached;
  }

 private:
  struct MemoHash {
    size_t operator()(const std::pair<EntryKey, int>& k) const {
      return EntryKeyHash()(k.first) ^ size_t(k.second + 1) * 0x9E3779B9u;
    }
  };

  void indexPageEntries(const std::vector<uint64_t>& pages,
                        const std::function<bool(const BbtEntry& entry)>& keepBlockEntry) {
    forEachPage(reader_, pages, [&](uint64_t pageOffset, const PageTail& tail, const uint8_t* entries,
                                    unsigned entrySize, size_t count) {
      for (size_t k = 0; k < count; ++k) {
        const uint8_t* bytes = entries + k * entrySize;
        PageEntry entry{tail.bid, tail.wSig, EntryKind::Intermediate, pageOffset + k * entrySize, {}, tail.cLevel};
        EntryKey key;
        if (tail.cLevel > 0) {
          const BtEntry bt = BtEntry::read(layout_, bytes);
          key = bidKey(bt.bref.bid, reader_.computeSig(bt.bref.ib, bt.bref.bid));
        } else if (tail.ptype == kPageTypeBbt) {
          const BbtEntry bbt = BbtEntry::read(layout_, bytes);
          if (keepBlockEntry && !keepBlockEntry(bbt)) continue;
          entry.kind = EntryKind::BbtLeaf;
          key = bidKey(bbt.bref.bid, uint32_t(bbt.cb) << 16 | reader_.computeSig(bbt.bref.ib, bbt.bref.bid));
        } else {
          nodeLeaves_.push_back({NbtEntry::read(layout_, bytes), tail.bid, pageOffset + k * entrySize,
                                 uint32_t(nodeLeaves_.size()), tail.wSig});
          continue;
        }
        maps_[tail.cLevel][key].entries.push_back(entry);
      }
    });
    std::sort(nodeLeaves_.begin(), nodeLeaves_.end(), [](const NodeLeaf& a, const NodeLeaf& b) {
      return a.node.nid != b.node.nid ? a.node.nid < b.node.nid : a.seen < b.seen;
    });
  }

  NdbReader& reader_;
  const NdbLayout& layout_;
  std::array<LevelMap, kMaxPageLevel + 1> maps_;
  std::deque<NodeLeaf> nodeLeaves_;
  EntryKey root_;
  bool hasRoot_ = false;
  std::unordered_map<std::pair<EntryKey, int>, int, MemoHash> memo_;
  std::unordered_map<std::pair<EntryKey, int>, bool, MemoHash> rootMemo_;
};

// The leaf entries of the damaged BBT pages, by BID.
std::unordered_multimap<uint64_t, BbtEntry> damagedBlockEntries(NdbReader& reader,
                                                                const std::vector<uint64_t>& pages) {
  std::unordered_multimap<uint64_t, BbtEntry> entries;
  forEachPage(reader, pages, [&](uint64_t, const PageTail& tail, const uint8_t* bytes, unsigned size, size_t count) {
    if (tail.cLevel != 0 || tail.ptype != kPageTypeBbt) return;
    for (size_t k = 0; k < count; ++k) {
      const BbtEntry entry = BbtEntry::read(reader.layout(), bytes + k * size);
      entries.emplace(normalizeBid(entry.bref.bid), entry);
    }
  });
  return entries;
}

// The leaf entries of the damaged NBT pages for NIDs that no page that passes
// lists, that lie in order among their neighbours and that the blocks they
// name agree with; by NID, each list ordered as the node index orders
// entries that do not reach the root (newest page last).
std::map<uint32_t, std::vector<PageEntry>> damagedNodeEntries(NdbReader& reader, const std::vector<uint64_t>& pages,
                                                              const LevelMaps& listed) {
  std::map<uint32_t, std::vector<PageEntry>> lent;
  forEachPage(reader, pages, [&](uint64_t pageOffset, const PageTail& tail, const uint8_t* bytes, unsigned size,
                                 size_t count) {
    if (tail.cLevel != 0 || tail.ptype != kPageTypeNbt) return;
    std::vector<uint32_t> nids;
    for (size_t k = 0; k < count; ++k) nids.push_back(NbtEntry::read(reader.layout(), bytes + k * size).nid);
    for (size_t k = 0; k < count; ++k) {
      const NbtEntry node = NbtEntry::read(reader.layout(), bytes + k * size);
      if (listed.listsNode(node.nid) || !inOrderAmongNeighbours(nids, k) || !nodeEntryAgrees(reader, node)) {
        continue;
      }
      lent[node.nid].push_back({tail.bid, tail.wSig, EntryKind::NbtLeaf, pageOffset + k * size, node});
    }
  });
  for (auto& [nid, list] : lent) {
    std::stable_sort(list.begin(), list.end(), [](const PageEntry& a, const PageEntry& b) {
      return a.pageBid != b.pageBid ? a.pageBid < b.pageBid : a.offset < b.offset;
    });
  }
  return lent;
}

// Block order, ascending (the best candidate last).
bool blockBefore(const BlockCandidate& a, const BlockCandidate& b) {
  // A copy whose CRC fails is used only when no copy passes, and one that
  // passes once repaired only when no copy passes as it is.
  const auto trust = [](const BlockCandidate& c) { return c.damaged ? 0 : c.repaired ? 1 : 2; };
  if (trust(a) != trust(b)) return trust(a) < trust(b);
  if (a.rank != b.rank) return a.rank < b.rank;
  const bool aInPlace = computeSig(a.offset(), a.bid) == a.wSig;
  const bool bInPlace = computeSig(b.offset(), b.bid) == b.wSig;
  if (aInPlace != bInPlace) return bInPlace;
  if (a.isZero != b.isZero) return a.isZero;
  return a.offset() < b.offset();
}

}  // namespace

size_t NdbReader::buildBlockIndex(const std::vector<uint64_t>& bbtPages, const std::optional<Bref>& bbtRoot,
                                  const std::vector<uint64_t>& damagedBbtPages) {
  blockIndex_.seal();
  session_.stillWorking();
  // Leaf entries whose block the scan did not find where and as they say,
  // with the signature of that place.
  std::vector<BbtEntry> unmatched;
  const auto matched = [](const BbtEntry& entry, std::span<const BlockCandidate> copies) {
    return std::any_of(copies.begin(), copies.end(), [&](const BlockCandidate& c) {
      return c.offset() == entry.bref.ib && c.cb == entry.cb && c.cbInflated == entry.cbInflated &&
             c.wSig == ndb::computeSig(c.offset(), c.bid);
    });
  };
  LevelMaps maps(*this, bbtPages, bbtRoot, [&](const BbtEntry& entry) {
    const std::span<const BlockCandidate> copies = blockIndex_.list(entry.bref.bid);
    if (!matched(entry, copies)) unmatched.push_back(entry);
    return copies.size() > 1;
  });
  const std::unordered_multimap<uint64_t, BbtEntry> lent = damagedBlockEntries(*this, damagedBbtPages);
  for (const auto& [bid, entry] : lent) {
    if (!matched(entry, blockIndex_.list(bid))) unmatched.push_back(entry);
  }
  // The entries kept are those of BIDs of several copies before the repairs
  // below: a BID that gains a copy from them ranks its copies by their trust.
  repairTrailers(*this, unmatched);
  repairInternalCopies(*this);
  for (size_t i = 0; i < blockIndex_.bidCount(); ++i) {
    if (i % kBlocksPerHeartbeat == 0) session_.stillWorking();
    std::span<BlockCandidate> list = blockIndex_.listAt(i);
    if (list.size() < 2) continue;
    bool listed = false;
    for (BlockCandidate& candidate : list) {
      candidate.rank = int8_t(
          maps.climbIndex(bidKey(candidate.bid, uint32_t(candidate.cb) << 16 | candidate.wSig), -1));
      listed = listed || candidate.rank >= 0;
    }
    // Where no page that passes lists the block, an entry of a damaged leaf
    // page vouches for the copy it names as a leaf entry would: no other
    // copy of the list ranks above -1.
    const auto [first, last] = lent.equal_range(blockIndex_.bidAt(i));
    for (auto it = first; it != last && !listed; ++it) {
      for (BlockCandidate& candidate : list) {
        if (blockEntryAgrees(it->second, candidate)) candidate.rank = 0;
      }
    }
    std::stable_sort(list.begin(), list.end(), blockBefore);
  }
  dropUnsoundInternalCopies(*this);
  return blockIndex_.bidCount();
}

size_t NdbReader::buildNodeIndex(const std::vector<uint64_t>& nbtPages, const std::optional<Bref>& nbtRoot,
                                 const std::vector<uint64_t>& damagedNbtPages) {
  nodeIndex_.clear();
  summary_.nodesFromDamagedPages = 0;
  LevelMaps maps(*this, nbtPages, nbtRoot);
  const std::map<uint32_t, std::vector<PageEntry>> lent = damagedNodeEntries(*this, damagedNbtPages, maps);
  const std::deque<NodeLeaf>& leaves = maps.nodeLeaves();
  // Whether leaves[i] is the first entry of its NID.
  const auto opensList = [&leaves](size_t i) { return i == 0 || leaves[i].node.nid != leaves[i - 1].node.nid; };
  size_t nids = 0;
  for (size_t i = 0; i < leaves.size(); ++i) nids += opensList(i) ? 1 : 0;
  nodeIndex_.reserve(nids + lent.size());
  // Records name their leaf page by its place among the pages that lend
  // entries: four bytes rather than eight.
  nodePages_.clear();
  size_t lentEntries = 0;
  for (const auto& [nid, list] : lent) lentEntries += list.size();
  nodePages_.reserve(leaves.size() + lentEntries);
  for (const NodeLeaf& leaf : leaves) nodePages_.push_back(leaf.pageBid);
  for (const auto& [nid, list] : lent) {
    for (const PageEntry& entry : list) nodePages_.push_back(entry.pageBid);
  }
  std::sort(nodePages_.begin(), nodePages_.end());
  nodePages_.erase(std::unique(nodePages_.begin(), nodePages_.end()), nodePages_.end());
  nodePages_.shrink_to_fit();
  const auto addNode = [this](const NbtEntry& n, uint64_t pageBid, bool fromDamagedPage) {
    NodeRecord record(this, n.nid, n.bidData, n.bidSub, n.nidParent);
    record.entryFromDamagedPage = fromDamagedPage;
    const auto page = std::lower_bound(nodePages_.begin(), nodePages_.end(), pageBid);
    record.pageRef_ = uint32_t(page - nodePages_.begin()) + 1;
    nodeIndex_.add(std::move(record));
  };
  const auto addNodes = [&addNode](const std::vector<PageEntry>& list, bool fromDamagedPage) {
    for (const PageEntry& entry : list) addNode(entry.node, entry.pageBid, fromDamagedPage);
  };

  // The NIDs are visited bucket by bucket, each bucket's chain newest NID
  // first (by where its first entry was read), as the node index itself is.
  std::vector<std::pair<uint64_t, uint32_t>> order;  // sort key, first entry
  order.reserve(nids);
  for (uint32_t first = 0; first < leaves.size(); ++first) {
    if (!opensList(first)) continue;
    const uint64_t bucket = (leaves[first].node.nid / 16) % kLevelMapBuckets;
    order.emplace_back(bucket << 40 | (~uint64_t(leaves[first].seen) & ((uint64_t(1) << 40) - 1)), first);
  }
  std::sort(order.begin(), order.end(), [](const auto& a, const auto& b) { return a.first < b.first; });

  std::vector<PageEntry> competing;
  for (const auto& [sortKey, first] : order) {
    uint32_t end = first + 1;
    while (end < leaves.size() && !opensList(end)) ++end;
    if (end - first == 1) {
      addNode(leaves[first].node, leaves[first].pageBid, false);
      continue;
    }
    competing.clear();
    for (uint32_t i = first; i < end; ++i) competing.push_back(leaves[i].pageEntry());
    for (PageEntry& entry : competing) {
      entry.rank = maps.rankEntry(entry, 0);
      entry.current = maps.reachesRoot(bidKey(entry.pageBid, entry.pageSig), 0);
    }
    auto found = [this](uint64_t bid) { return bid != 0 && blockIndex_.find(bid) != nullptr; };
    std::stable_sort(competing.begin(), competing.end(), [&found](const PageEntry& a, const PageEntry& b) {
      if (a.current != b.current) return b.current;
      const bool aData = found(a.node.bidData), bData = found(b.node.bidData);
      if (aData != bData) return bData;
      const bool aSub = found(a.node.bidSub), bSub = found(b.node.bidSub);
      if (aSub != bSub) return bSub;
      if (a.pageBid != b.pageBid) return a.pageBid < b.pageBid;
      if (a.rank != b.rank) return a.rank < b.rank;
      return a.offset < b.offset;
    });
    addNodes(competing, false);
  }
  for (const auto& [nid, list] : lent) {
    addNodes(list, true);
    ++summary_.nodesFromDamagedPages;
  }
  nodeIndex_.removeDuplicates();
  linkChildren();
  return nodeIndex_.size();
}

void NdbReader::linkChildren() { nodeIndex_.linkChildren(); }

}  // namespace veltra::ndb
