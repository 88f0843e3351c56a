#include "engine/ltp/index_repair.h"

#include <algorithm>
#include <map>
#include <memory>
#include <optional>
#include <unordered_map>
#include <unordered_set>
#include <vector>

#include "engine/ltp/ltp_format.h"
#include "engine/ltp/node_evidence.h"
#include "engine/ltp/node_record_source.h"
#include "engine/ltp/object_kind.h"
#include "engine/ltp/property_context.h"
#include "engine/ltp/table_context.h"
#include "engine/ndb/layout.h"
#include "engine/ndb/little_endian.h"
#include "engine/prop/mapi_memory.h"

namespace veltra::ltp {
namespace {

using ndb::NodeRecord;

// How far apart, in BID units, a message's subnode tree and its property
// context may lie when they were written together.
constexpr uint64_t kAdjacentBidSpan = 4096;

constexpr size_t kNameMapEntrySize = 8;
constexpr size_t kNameMapGuidSize = 16;
constexpr uint16_t kNameMapFirstStreamGuid = 3;

bool isFolderType(uint8_t type) {
  return type == ndb::kNidTypeNormalFolder || type == ndb::kNidTypeSearchFolder;
}

// The NID type of the nodes a folder table of this type lists.
uint8_t rowTypeOfTable(uint8_t tableType) {
  switch (tableType) {
    case ndb::kNidTypeHierarchyTable: return ndb::kNidTypeNormalFolder;
    case ndb::kNidTypeContentsTable: return ndb::kNidTypeNormalMessage;
    case ndb::kNidTypeAssocContentsTable: return ndb::kNidTypeAssocMessage;
    default: return 0;
  }
}

bool rowFitsTable(uint8_t rowNidType, uint8_t tableRowType) {
  if (tableRowType == ndb::kNidTypeNormalFolder) return isFolderType(rowNidType);
  return rowNidType == tableRowType;
}

// A property context that no node entry names.
struct LooseContext {
  uint64_t bid = 0;
  ContextEvidence evidence;
  uint64_t subnodeTree = 0;
  NodeRecord* placedAs = nullptr;
};

// One version of one folder's hierarchy, contents or associated contents table.
struct TableVersion {
  uint32_t owner = 0;    // the folder's NID
  uint8_t rowType = 0;   // kNidTypeNormalFolder, kNidTypeNormalMessage or kNidTypeAssocMessage
  uint64_t bid = 0;      // its data BID: the higher, the newer
  uint32_t matrixSubnode = 0;  // the subnode holding its rows, when they lie outside its heap
  std::vector<TableRow> rows;
};

struct LooseTree {
  uint64_t bid = 0;
  SubnodeTreeEvidence evidence;
  bool taken = false;
};

class Repair {
 public:
  explicit Repair(ndb::NdbReader& reader)
      : reader_(reader), index_(reader.nodeIndex()), blocks_(reader.blockIndex()) {}

  IndexRepair run() {
    markNamedBlocks();
    readLooseBlocks();
    if (!contexts_.empty()) {
      readLooseTrees();
      if (!reader_.nidCoverage().vouchesForAll()) {
        readLargeLooseTables();
        placeByTableRows();
      }
      reattachSubnodeTrees();
    }
    chooseNameMap();
    if (result_.nodesPlaced > 0 || result_.nameMapFoundByContent) reader_.linkChildren();
    return std::move(result_);
  }

 private:
  // ---- what no entry names

  void markNamedBlocks() {
    index_.forEach([&](uint32_t, ndb::NodeMap::List& candidates) {
      for (const auto& record : candidates) {
        for (uint64_t bid : {record->bidData, record->bidSub}) {
          for (ndb::BlockCandidate& block : blocks_.list(bid)) block.named = true;
        }
      }
    });
  }

  bool loose(uint64_t bid) const {
    const ndb::BlockCandidate* top = blocks_.find(bid);
    return top != nullptr && !top->named && !top->recovered;
  }

  void readLooseBlocks() {
    for (uint64_t bid : sorted(reader_.rootDataBlocks())) {
      if (!loose(bid)) continue;
      NodeRecord node(&reader_, 0, bid, 0, 0);
      node.prepare(ndb::NodeEncoding::Unknown);
      LooseContext context{bid, {}, 0, nullptr};
      if (readContextEvidence(node, context.evidence)) {
        const int kind = context.evidence.objectKind;
        if (kind == kObjectFolder || kind == kObjectMessage || context.evidence.nameMap) {
          contexts_.push_back(std::move(context));
        }
        continue;
      }
      TableVersion table;
      table.bid = bid;
      if (!readTableRows(node, table.rows)) continue;
      table.matrixSubnode = rowMatrixSubnode(NodeRecordSource(node));
      if (!table.rows.empty() || table.matrixSubnode != 0) looseTables_.push_back(std::move(table));
    }
  }

  static std::vector<uint64_t> sorted(const std::unordered_set<uint64_t>& bids) {
    std::vector<uint64_t> list(bids.begin(), bids.end());
    std::sort(list.begin(), list.end());
    return list;
  }

  void readLooseTrees() {
    for (uint64_t bid : sorted(reader_.rootSubnodeBlocks())) {
      if (loose(bid)) trees_.push_back({bid, readSubnodeTreeEvidence(reader_, bid), false});
    }
  }

  // A loose table whose rows lie in a subnode is read again with the loose
  // subnode tree, nearest to it, that holds that subnode.
  void readLargeLooseTables() {
    for (TableVersion& table : looseTables_) {
      if (!table.rows.empty() || table.matrixSubnode == 0) continue;
      LooseTree* nearest = nullptr;
      for (LooseTree& tree : trees_) {
        if (tree.taken || !std::binary_search(tree.evidence.nids.begin(), tree.evidence.nids.end(), table.matrixSubnode)) {
          continue;
        }
        if (nearest == nullptr || distance(tree.bid, table.bid) < distance(nearest->bid, table.bid)) nearest = &tree;
      }
      if (nearest == nullptr) continue;
      NodeRecord node(&reader_, 0, table.bid, nearest->bid, 0);
      node.prepare(ndb::NodeEncoding::Unknown);
      if (readTableRows(node, table.rows) && !table.rows.empty()) nearest->taken = true;
    }
  }

  // ---- placing lost nodes by the rows of their folder's tables

  void placeByTableRows() {
    std::map<std::pair<uint32_t, uint8_t>, TableVersion> newest = indexedTables();
    for (TableVersion& table : looseTables_) {
      if (!ownLooseTable(table)) continue;
      auto [slot, added] = newest.try_emplace({table.owner, table.rowType});
      if (added || slot->second.bid < table.bid) slot->second = std::move(table);
    }
    std::vector<std::pair<const TableVersion*, const TableRow*>> wanted;
    for (const auto& [key, table] : newest) {
      for (const TableRow& row : table.rows) {
        if (rowFitsTable(ndb::nidType(row.nid), table.rowType) && entryLost(row.nid)) wanted.emplace_back(&table, &row);
      }
    }
    placeRows(wanted);
  }

  // The current version of every folder table that the index names.
  std::map<std::pair<uint32_t, uint8_t>, TableVersion> indexedTables() {
    std::map<std::pair<uint32_t, uint8_t>, TableVersion> tables;
    index_.forEach([&](uint32_t nid, ndb::NodeMap::List& candidates) {
      const uint8_t rowType = rowTypeOfTable(ndb::nidType(nid));
      if (rowType == 0 || candidates.empty()) return;
      NodeRecord& node = *candidates.back();
      if (blocks_.find(node.bidData) == nullptr) return;
      node.prepare(ndb::NodeEncoding::Unknown);
      TableVersion table{folderOfTable(nid), rowType, node.bidData, 0, {}};
      readTableRows(node, table.rows);
      node.subnodes.clear();
      tables[{table.owner, rowType}] = std::move(table);
    });
    return tables;
  }

  uint32_t folderOfTable(uint32_t tableNid) const {
    const uint32_t search = (tableNid & ~0x1Fu) | ndb::kNidTypeSearchFolder;
    const uint32_t normal = (tableNid & ~0x1Fu) | ndb::kNidTypeNormalFolder;
    return index_.find(normal) == nullptr && index_.find(search) != nullptr ? search : normal;
  }

  // A loose table belongs to the folder that most of the nodes its rows name
  // still have as their parent; false when no such folder stands out.
  bool ownLooseTable(TableVersion& table) const {
    std::unordered_map<uint32_t, size_t> votes, types;
    size_t voters = 0;
    for (const TableRow& row : table.rows) {
      ++types[ndb::nidType(row.nid)];
      const NodeRecord* node = index_.find(row.nid);
      if (node == nullptr || node->nidParent == 0) continue;
      ++votes[node->nidParent];
      ++voters;
    }
    for (const auto& [owner, count] : votes) {
      if (2 * count > voters) table.owner = owner;
    }
    uint8_t rowType = 0;
    size_t most = 0;
    for (const auto& [type, count] : types) {
      if (count > most) rowType = uint8_t(type), most = count;
    }
    table.rowType = isFolderType(rowType) ? ndb::kNidTypeNormalFolder : rowType;
    return table.owner != 0 && (isFolderType(rowType) || rowType == ndb::kNidTypeNormalMessage ||
                                rowType == ndb::kNidTypeAssocMessage);
  }

  // A node whose entry the damage may have taken: the surviving B-tree does
  // not answer for its NID, and the index has no readable copy of it.
  bool entryLost(uint32_t nid) const {
    if (reader_.nidCoverage().vouchesFor(nid)) return false;
    const NodeRecord* node = index_.find(nid);
    return node == nullptr || blocks_.find(node->bidData) == nullptr;
  }

  struct Candidate {
    size_t row;
    size_t context;
    int equal;
  };

  void placeRows(const std::vector<std::pair<const TableVersion*, const TableRow*>>& wanted) {
    std::vector<Candidate> candidates;
    for (size_t r = 0; r < wanted.size(); ++r) {
      const bool folderRow = isFolderType(ndb::nidType(wanted[r].second->nid));
      for (size_t c = 0; c < contexts_.size(); ++c) {
        const ContextEvidence& evidence = contexts_[c].evidence;
        if (evidence.objectKind != (folderRow ? kObjectFolder : kObjectMessage)) continue;
        const Agreement agreement = compareValues(wanted[r].second->values, evidence.values);
        if (agreement.differing != 0) continue;
        const bool agrees = folderRow ? agreement.equal >= 1 && hasDisplayName(evidence.values)
                                      : agreement.equal >= 2 && agreement.distinctive >= 1;
        if (agrees) candidates.push_back({r, c, agreement.equal});
      }
    }
    dropContextsClaimedByTwoFolders(wanted, candidates);
    std::sort(candidates.begin(), candidates.end(), [&](const Candidate& a, const Candidate& b) {
      if (a.equal != b.equal) return a.equal > b.equal;
      return contexts_[a.context].bid > contexts_[b.context].bid;  // the newest copy first
    });
    std::vector<bool> rowDone(wanted.size(), false);
    for (const Candidate& candidate : candidates) {
      LooseContext& context = contexts_[candidate.context];
      if (rowDone[candidate.row] || context.placedAs != nullptr) continue;
      rowDone[candidate.row] = true;
      const auto& [table, row] = wanted[candidate.row];
      context.placedAs = addNode(row->nid, context.bid, table->owner);
    }
    for (size_t r = 0; r < wanted.size(); ++r) {
      const auto& [table, row] = wanted[r];
      if (rowDone[r] || !isFolderType(ndb::nidType(row->nid)) || index_.find(row->nid) != nullptr) continue;
      // A folder whose own properties are lost keeps the name its parent lists.
      const std::string name = displayNameOf(row->values);
      if (name.empty()) continue;
      addNode(row->nid, 0, table->owner);
      result_.folderNames[row->nid] = name;
    }
  }

  // A context that agrees equally well with rows of two different folders
  // says nothing about where it belongs.
  void dropContextsClaimedByTwoFolders(const std::vector<std::pair<const TableVersion*, const TableRow*>>& wanted,
                                       std::vector<Candidate>& candidates) const {
    std::unordered_map<size_t, std::pair<int, uint32_t>> best;  // context -> (score, owner)
    std::unordered_map<size_t, bool> ambiguous;
    for (const Candidate& c : candidates) {
      const uint32_t owner = wanted[c.row].first->owner;
      auto [slot, added] = best.try_emplace(c.context, c.equal, owner);
      if (added || c.equal > slot->second.first) {
        slot->second = {c.equal, owner};
        ambiguous[c.context] = false;
      } else if (c.equal == slot->second.first && owner != slot->second.second) {
        ambiguous[c.context] = true;
      }
    }
    std::erase_if(candidates, [&](const Candidate& c) { return ambiguous[c.context]; });
  }

  static bool hasDisplayName(const IdentifyingValues& values) { return !displayNameOf(values).empty(); }

  static std::string displayNameOf(const IdentifyingValues& values) {
    for (const auto& [id, bytes] : values) {
      if (id == 0x3001) return bytes;
    }
    return {};
  }

  NodeRecord* addNode(uint32_t nid, uint64_t bidData, uint32_t parent) {
    auto record = std::make_unique<NodeRecord>(&reader_, nid, bidData, 0, parent);
    NodeRecord* added = record.get();
    index_.add(nid, std::move(record));
    for (ndb::BlockCandidate& block : blocks_.list(bidData)) block.named = true;
    ++result_.nodesPlaced;
    return added;
  }

  // ---- subnode trees that no entry names

  void reattachSubnodeTrees() {
    if (trees_.empty()) return;
    matchByReferences(trees_);
    matchByAdjacency(trees_);
    for (LooseContext& context : contexts_) {
      if (context.subnodeTree == 0) continue;
      ++result_.subnodeTreesReattached;
      for (ndb::BlockCandidate& block : blocks_.list(context.subnodeTree)) block.named = true;
      if (context.placedAs != nullptr) {
        context.placedAs->bidSub = context.subnodeTree;
      } else {
        result_.looseSubnodeTrees[context.bid] = context.subnodeTree;
      }
    }
  }

  static bool wantsTree(const LooseContext& context) {
    const int kind = context.evidence.objectKind;
    return context.subnodeTree == 0 && (kind == kObjectMessage || context.evidence.nameMap);
  }

  static uint64_t distance(uint64_t a, uint64_t b) { return a > b ? a - b : b - a; }

  // Value subnodes carry NIDs that the writer hands out once per store: a
  // tree holding every one a context refers to is that context's tree. Where
  // several trees hold them (older copies of one tree), the one written
  // nearest to the context is taken, if that context is also the nearest
  // that claims the tree.
  void matchByReferences(std::vector<LooseTree>& trees) {
    std::unordered_map<uint32_t, std::vector<size_t>> treesByNid;
    for (size_t t = 0; t < trees.size(); ++t) {
      for (uint32_t nid : trees[t].evidence.nids) {
        if (ndb::nidType(nid) == kNidTypeLtp) treesByNid[nid].push_back(t);
      }
    }
    std::vector<std::optional<size_t>> choice(contexts_.size());
    std::unordered_map<size_t, size_t> claimant;  // tree -> nearest context choosing it
    for (size_t c = 0; c < contexts_.size(); ++c) {
      const LooseContext& context = contexts_[c];
      const auto firstValue = std::find_if(context.evidence.subnodeRefs.begin(), context.evidence.subnodeRefs.end(),
                                           [](uint32_t nid) { return ndb::nidType(nid) == kNidTypeLtp; });
      if (!wantsTree(context) || firstValue == context.evidence.subnodeRefs.end()) continue;
      const auto holders = treesByNid.find(*firstValue);
      if (holders == treesByNid.end()) continue;
      for (size_t t : holders->second) {
        if (trees[t].taken || !treeFitsContext(trees[t].evidence, context.evidence)) continue;
        if (!choice[c] || distance(trees[t].bid, context.bid) < distance(trees[*choice[c]].bid, context.bid)) {
          choice[c] = t;
        }
      }
      if (!choice[c]) continue;
      auto [slot, added] = claimant.try_emplace(*choice[c], c);
      if (!added && distance(trees[*choice[c]].bid, context.bid) <
                        distance(trees[*choice[c]].bid, contexts_[slot->second].bid)) {
        slot->second = c;
      }
    }
    for (const auto& [t, c] : claimant) {
      contexts_[c].subnodeTree = trees[t].bid;
      trees[t].taken = true;
    }
  }

  // A message's subnode tree is written just before its property context:
  // a tree that fits a context, lies below it with no other node's data
  // between them, and is the nearest such tree of the nearest such context,
  // is that context's tree.
  void matchByAdjacency(std::vector<LooseTree>& trees) {
    std::vector<size_t> waiting;
    for (size_t c = 0; c < contexts_.size(); ++c) {
      if (wantsTree(contexts_[c])) waiting.push_back(c);
    }
    std::sort(waiting.begin(), waiting.end(), [&](size_t a, size_t b) { return contexts_[a].bid < contexts_[b].bid; });
    // Trees and contexts in BID order: each context looks back at the trees
    // written since the previous top-level data block.
    for (size_t c : waiting) {
      LooseContext& context = contexts_[c];
      const uint64_t lowest = context.bid > kAdjacentBidSpan ? context.bid - kAdjacentBidSpan : 0;
      const uint64_t since = std::max(lowest, previousTopLevelData(context.bid));
      LooseTree* nearest = nullptr;
      for (LooseTree& tree : trees) {
        if (tree.taken || tree.bid >= context.bid || tree.bid <= since) continue;
        if (nearest == nullptr || tree.bid > nearest->bid) nearest = &tree;
      }
      if (nearest == nullptr || !treeFitsContext(nearest->evidence, context.evidence)) continue;
      context.subnodeTree = nearest->bid;
      nearest->taken = true;
    }
  }

  // The highest BID below `bid` of a data block that is some node's data
  // (not a part of a subnode tree or of a data tree).
  uint64_t previousTopLevelData(uint64_t bid) {
    if (topLevelData_.empty()) {
      for (uint64_t root : reader_.rootDataBlocks()) {
        const ndb::BlockCandidate* block = blocks_.find(root);
        if (block != nullptr && (!block->named || isNodeData(root))) topLevelData_.push_back(root);
      }
      std::sort(topLevelData_.begin(), topLevelData_.end());
    }
    auto below = std::lower_bound(topLevelData_.begin(), topLevelData_.end(), bid);
    return below == topLevelData_.begin() ? 0 : *std::prev(below);
  }

  // Data blocks of nodes: the ones the node index names, and the loose
  // property contexts. Blocks that only subnode entries name are parts of
  // other items and do not separate a tree from its context.
  bool isNodeData(uint64_t bid) {
    if (nodeData_.empty()) {
      index_.forEach([&](uint32_t, ndb::NodeMap::List& candidates) {
        for (const auto& record : candidates) nodeData_.insert(ndb::normalizeBid(record->bidData));
      });
      for (const LooseContext& context : contexts_) nodeData_.insert(context.bid);
    }
    return nodeData_.count(ndb::normalizeBid(bid)) != 0;
  }

  // ---- the name-to-ID map

  void chooseNameMap() {
    NodeRecord* indexed = index_.find(ndb::kNidNameToIdMap);
    std::vector<std::pair<uint64_t, uint64_t>> copies;  // (data, subnode tree), newest first
    if (indexed != nullptr && blocks_.find(indexed->bidData) != nullptr) {
      copies.emplace_back(indexed->bidData, indexed->bidSub);
    }
    for (const LooseContext& context : contexts_) {
      if (context.evidence.nameMap) copies.emplace_back(context.bid, context.subnodeTree);
    }
    std::sort(copies.begin(), copies.end(), [](const auto& a, const auto& b) { return a.first > b.first; });
    for (const auto& [data, tree] : copies) {
      if (!nameMapIntact(data, tree)) continue;
      if (indexed != nullptr && indexed->bidData == data) return;
      auto record = std::make_unique<NodeRecord>(&reader_, ndb::kNidNameToIdMap, data, tree, 0);
      index_.add(ndb::kNidNameToIdMap, std::move(record));
      result_.looseSubnodeTrees.erase(data);
      result_.nameMapFoundByContent = true;
      return;
    }
  }

  // Every block of the copy reads, its three streams decode, and every
  // record of its entry stream names a GUID and a string that the other
  // streams hold.
  bool nameMapIntact(uint64_t data, uint64_t tree) {
    NodeRecord node(&reader_, ndb::kNidNameToIdMap, data, tree, 0);
    node.prepare(ndb::NodeEncoding::Unknown);
    std::vector<uint8_t> block;
    for (uint32_t i = 0; i < node.blockCount; ++i) {
      if (!node.readBlock(i, block)) return false;
    }
    uint32_t count = 0;
    mapi::SPropValue* props = nullptr;
    if (!readAllProperties(node, count, props)) return false;
    mapi::MapiBuffer<mapi::SPropValue> owned(props);
    std::vector<uint8_t> guids, entries, strings;
    bool entriesFound = false;
    for (uint32_t i = 0; i < count; ++i) {
      const mapi::ULONG tag = props[i].ulPropTag;
      if (mapi::propType(tag) == mapi::PT_ERROR && mapi::propId(tag) >= 2 && mapi::propId(tag) <= 4) return false;
      if (tag == kNameMapGuidStream) binaryValue(props[i], guids);
      if (tag == kNameMapStringStream) binaryValue(props[i], strings);
      if (tag == kNameMapEntryStream) {
        binaryValue(props[i], entries);
        entriesFound = true;
      }
    }
    if (!entriesFound || entries.size() % kNameMapEntrySize != 0 || guids.size() % kNameMapGuidSize != 0) return false;
    const size_t guidCount = guids.size() / kNameMapGuidSize;
    for (size_t at = 0; at < entries.size(); at += kNameMapEntrySize) {
      const uint32_t nameOrOffset = ndb::loadU32(&entries[at]);
      const uint16_t kindAndGuid = ndb::loadU16(&entries[at + 4]);
      const uint16_t guidIndex = kindAndGuid >> 1;
      if (guidIndex >= kNameMapFirstStreamGuid && size_t(guidIndex - kNameMapFirstStreamGuid) >= guidCount) return false;
      if ((kindAndGuid & 1) != 0 && size_t(nameOrOffset) + 4 > strings.size()) return false;
    }
    return true;
  }

  ndb::NdbReader& reader_;
  ndb::NodeMap& index_;
  ndb::BlockIndex& blocks_;
  std::vector<LooseContext> contexts_;
  std::vector<TableVersion> looseTables_;
  std::vector<LooseTree> trees_;
  std::vector<uint64_t> topLevelData_;
  std::unordered_set<uint64_t> nodeData_;
  IndexRepair result_;
};

}  // namespace

IndexRepair repairNodeIndex(ndb::NdbReader& reader) { return Repair(reader).run(); }

}  // namespace veltra::ltp
