// Where each node of an intact store lies: the NBT leaf pages that list it
// and the blocks its data and subnode trees consist of. With the changes
// pstdamage made this says exactly which nodes a damaged copy still holds
// whole, the ones the reader must find again.
#pragma once

#include <algorithm>
#include <cstdint>
#include <map>
#include <set>
#include <utility>
#include <vector>

#include "engine/ndb/block_index.h"
#include "engine/ndb/file_scanner.h"
#include "engine/ndb/ndb_reader.h"
#include "engine/ndb/structure_tests.h"
#include "tests/support/damage_log.h"

namespace veltra::ndb::testing {

struct NodePlacement {
  uint64_t bidData = 0, bidSub = 0;
  // For each of its blocks, where the copies of it with the very data the
  // reader took lie (offset, aligned size).
  std::vector<std::vector<std::pair<uint64_t, uint64_t>>> blockCopies;
  std::vector<uint64_t> pages;  // NBT leaf pages listing this entry
  uint64_t pageSize = 512;

  // True when one of its NBT leaf entries is intact in the damaged copy.
  bool listed(const pelorin::test::DamageLog& log) const {
    return std::any_of(pages.begin(), pages.end(), [&](uint64_t page) { return log.survives(page, pageSize); });
  }

  // True when a copy of every one of its blocks is intact in the damaged
  // copy, whether or not an NBT leaf entry still names them.
  bool blocksIntact(const pelorin::test::DamageLog& log) const {
    const auto intact = [&](const std::pair<uint64_t, uint64_t>& range) { return log.survives(range.first, range.second); };
    return std::all_of(blockCopies.begin(), blockCopies.end(),
                       [&](const auto& copies) { return std::any_of(copies.begin(), copies.end(), intact); });
  }

  // True when one of its NBT leaf entries and a copy of every one of its
  // blocks are intact in the damaged copy.
  bool survives(const pelorin::test::DamageLog& log) const { return listed(log) && blocksIntact(log); }
};

// Every block a node's data and subnode trees consist of, as the reader's
// block index has them.
inline void collectBlocks(NdbReader& reader, uint64_t bid, std::set<uint64_t>& bids, unsigned depth = 0) {
  bid = normalizeBid(bid);
  if (bid == 0 || depth > 8 || !bids.insert(bid).second) return;
  const BlockCandidate* c = reader.blockIndex().find(bid);
  if (!c || !isInternalBid(bid)) return;
  const NdbLayout& layout = reader.layout();
  std::vector<uint8_t> block;
  if (!reader.readBlockData(*c, block) || block.size() < InternalBlockHeader::kSize) return;
  const InternalBlockHeader h = InternalBlockHeader::read(block.data());
  for (size_t k = 0; k < h.cEnt; ++k) {
    if (h.btype == kBlockTypeData) {
      const size_t at = layout.xblockEntriesOffset + k * layout.idSize;
      if (at + layout.idSize > block.size()) break;
      collectBlocks(reader, loadLe(block.data() + at, layout.idSize), bids, depth + 1);
    } else if (h.cLevel == 1) {
      const size_t at = layout.subnodeEntriesOffset + k * layout.siEntrySize;
      if (at + layout.siEntrySize > block.size()) break;
      collectBlocks(reader, SiEntry::read(layout, block.data() + at).bid, bids, depth + 1);
    } else {
      const size_t at = layout.subnodeEntriesOffset + k * layout.slEntrySize;
      if (at + layout.slEntrySize > block.size()) break;
      const SlEntry e = SlEntry::read(layout, block.data() + at);
      collectBlocks(reader, e.bidData, bids, depth + 1);
      collectBlocks(reader, e.bidSub, bids, depth + 1);
    }
  }
}

// The NBT page offsets of the file `reader` reads (a scan for pages only).
inline std::vector<uint64_t> nbtPagesOf(NdbReader& reader) {
  BlockIndex pagesOnly;
  return FileScanner(reader).scan(17, 2, false, false, pagesOnly).nbtPages;
}

// The placement of every node of the intact file `reader` has scanned
// (scanFile), given its NBT pages.
inline std::map<uint32_t, NodePlacement> placeNodes(NdbReader& reader, const std::vector<uint64_t>& nbtPages) {
  std::map<uint32_t, NodePlacement> nodes;
  reader.nodeIndex().forEach([&](uint32_t nid, NodeMap::List& list) {
    if (list.empty()) return;
    const NodeRecord& record = *list.back();
    NodePlacement& node = nodes[nid];
    node.pageSize = reader.layout().pageSize;
    node.bidData = record.bidData;
    node.bidSub = record.bidSub;
    std::set<uint64_t> bids;
    collectBlocks(reader, record.bidData, bids);
    collectBlocks(reader, record.bidSub, bids);
    for (uint64_t bid : bids) {
      const auto copies = reader.blockIndex().list(bid);
      if (copies.empty()) continue;
      const BlockCandidate& taken = copies.back();
      std::vector<uint8_t> data(taken.cb), other(taken.cb);
      reader.readAt(taken.offset(), data.data(), data.size());
      auto& same = node.blockCopies.emplace_back();
      for (const BlockCandidate& copy : copies) {
        if (copy.cb != taken.cb || reader.readAt(copy.offset(), other.data(), other.size()) < other.size()) continue;
        if (other == data) same.emplace_back(copy.offset(), copy.alignedSize(reader.layout()));
      }
    }
  });
  const NdbLayout& layout = reader.layout();
  std::vector<uint8_t> page(layout.pageSize);
  for (uint64_t at : nbtPages) {
    reader.readAt(at, page.data(), page.size());
    const PageTail tail = PageTail::read(layout, page.data());
    if (tail.cLevel != 0) continue;
    for (size_t k = 0; k < tail.cEnt; ++k) {
      const NbtEntry e = NbtEntry::read(layout, page.data() + k * layout.nbtEntrySize);
      auto it = nodes.find(e.nid);
      if (it != nodes.end() && e.bidData == it->second.bidData && e.bidSub == it->second.bidSub) {
        it->second.pages.push_back(at);
      }
    }
  }
  return nodes;
}

}  // namespace veltra::ndb::testing
