#include "engine/ltp/index_repair.h"

#include <algorithm>
#include <functional>
#include <map>
#include <memory>
#include <optional>
#include <span>
#include <unordered_map>
#include <unordered_set>
#include <vector>

#include "engine/ltp/ltp_format.h"
#include "engine/ltp/name_map_records.h"
#include "engine/ltp/node_evidence.h"
#include "engine/ltp/node_record_source.h"
#include "engine/ltp/object_kind.h"
#include "engine/ltp/property_context.h"
#include "engine/ltp/table_context.h"
#include "engine/ndb/current_block_tree.h"
#include "engine/ndb/damaged_copies.h"
#include "engine/ndb/layout.h"
#include "engine/prop/mapi_memory.h"
#include "engine/prop/property_tags.h"

namespace veltra::ltp {
namespace {

using ndb::NodeRecord;

// How far apart, in BID units, a message's subnode tree and its property
// context may lie when they were written together.
constexpr uint64_t kAdjacentBidSpan = 4096;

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
  bool vouchedByRow = false;
  LooseContext* newerCopy = nullptr;  // the newer context placed by a row that agrees with it
  uint64_t heldTree = 0;  // the subnode tree the entry it was placed over named
};

// The NID type of the folder table rows that list a node of this NID's type.
uint8_t rowTypeOfNode(uint32_t nid) {
  const uint8_t type = ndb::nidType(nid);
  if (isFolderType(type)) return ndb::kNidTypeNormalFolder;
  return type == ndb::kNidTypeNormalMessage || type == ndb::kNidTypeAssocMessage ? type : 0;
}

// One version of one folder's hierarchy, contents or associated contents table.
struct TableVersion {
  uint32_t owner = 0;    // the folder's NID
  uint8_t rowType = 0;   // kNidTypeNormalFolder, kNidTypeNormalMessage or kNidTypeAssocMessage
  uint64_t bid = 0;      // its data BID: the higher, the newer
  uint32_t matrixSubnode = 0;  // the subnode holding its rows, when they lie outside its heap
  std::vector<TableRow> rows;
  std::vector<uint32_t> ids;  // sorted NIDs it lists (listedNids), even where rows are lost
  // Set when a node entry names it: the leaf page that lent the entry (0 for
  // none), and whether the surviving tree vouches for that entry, which makes
  // it the folder's current table.
  uint64_t pageBid = 0;
  bool indexed = false;
  bool current = false;
  bool ownedByRows = false;  // a loose table that its rows' nodes gave to its owner
  bool damaged = false;      // read with a block whose checksum fails

  bool lists(uint32_t nid) const { return std::binary_search(ids.begin(), ids.end(), nid); }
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
    const bool treeWhole = reader_.nidCoverage().vouchesForAll();
    if (!contexts_.empty() || !treeWhole) readLooseTrees();
    if (!treeWhole) {
      readIndexedTables();
      readLargeLooseTables();
      placeByTableRows();
      settleParents();
    }
    if (!contexts_.empty()) {
      reattachSubnodeTrees();
      keepHeldTrees();
      if (!treeWhole) noteLiveContexts();
    }
    nameFoldersFromRows();
    chooseNameMap();
    if (result_.nodesPlaced > 0 || result_.nameMapFoundByContent || relink_) reader_.linkChildren();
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
    for (uint64_t bid : reader_.rootDataBlocks()) {
      if (!loose(bid)) continue;
      NodeRecord node(&reader_, 0, bid, 0, 0);
      node.prepare(ndb::NodeEncoding::Unknown);
      LooseContext context{bid, {}, 0, nullptr};
      if (readContextEvidence(node, context.evidence)) {
        const ObjectType kind = context.evidence.objectKind;
        if (kind == ObjectType::Folder || kind == ObjectType::Message || context.evidence.nameMap) {
          contexts_.push_back(std::move(context));
        }
        continue;
      }
      TableVersion table;
      table.bid = bid;
      // A search folder's table lists messages of other folders: no folder's
      // own table, however its rows vote.
      bool searchResults = false;
      if (!readTableRows(node, table.rows, &searchResults) || searchResults) continue;
      table.damaged = ndb::usesDamagedCopy(node);
      table.matrixSubnode = rowMatrixSubnode(NodeRecordSource(node));
      table.ids = listedNids(node, table.rows);
      if (!table.rows.empty() || table.matrixSubnode != 0) tables_.push_back(std::move(table));
    }
  }

  // Whom a table lists: the NIDs its row index names, or, where the index is
  // lost (its heap block gone) and the rows read, the rows' NIDs. Where the
  // index reads, it alone counts: an older version of a table may share its
  // row matrix's subnode with the current one and read the current rows.
  static std::vector<uint32_t> listedNids(const NodeRecord& node, const std::vector<TableRow>& rows) {
    std::vector<uint32_t> ids = tableRowIds(node);
    if (!ids.empty()) return ids;
    for (const TableRow& row : rows) ids.push_back(row.nid);
    std::sort(ids.begin(), ids.end());
    ids.erase(std::unique(ids.begin(), ids.end()), ids.end());
    return ids;
  }

  void readLooseTrees() {
    for (uint64_t bid : reader_.rootSubnodeBlocks()) {
      if (loose(bid)) trees_.push_back({bid, readSubnodeTreeEvidence(reader_, bid), false});
    }
  }

  // A loose table whose rows lie in a subnode is read again with a subnode
  // tree that holds that subnode: the newest of the loose trees, and of the
  // trees that entries of folder tables name (a newer copy of a table keeps
  // its rows' tree), whose rows are exactly those the table's row index names.
  void readLargeLooseTables() {
    largeTablesRead_ = true;
    std::vector<uint64_t> tableTrees;
    index_.forEach([&](uint32_t nid, ndb::NodeMap::List& candidates) {
      if (!candidates.empty() && rowTypeOfTable(ndb::nidType(nid)) != 0 && candidates.back()->bidSub != 0) {
        tableTrees.push_back(candidates.back()->bidSub);
      }
    });
    for (TableVersion& table : tables_) {
      if (table.indexed || !table.rows.empty() || table.matrixSubnode == 0) continue;
      NodeRecord heap(&reader_, 0, table.bid, 0, 0);
      heap.prepare(ndb::NodeEncoding::Unknown);
      const std::vector<uint32_t> indexed = tableRowIds(heap);
      if (indexed.empty()) continue;
      std::vector<uint64_t> candidates = tableTrees;
      for (const LooseTree& tree : trees_) {
        if (!tree.taken && std::binary_search(tree.evidence.nids.begin(), tree.evidence.nids.end(), table.matrixSubnode)) {
          candidates.push_back(tree.bid);
        }
      }
      std::sort(candidates.rbegin(), candidates.rend());
      for (uint64_t tree : candidates) {
        NodeRecord node(&reader_, 0, table.bid, tree, 0);
        node.prepare(ndb::NodeEncoding::Unknown);
        std::vector<TableRow> rows;
        if (!readTableRows(node, rows) || rows.size() != indexed.size()) continue;
        std::vector<uint32_t> found;
        for (const TableRow& row : rows) found.push_back(row.nid);
        std::sort(found.begin(), found.end());
        if (found != indexed) continue;
        table.rows = std::move(rows);
        for (LooseTree& loose : trees_) loose.taken = loose.taken || loose.bid == tree;
        break;
      }
    }
  }

  // ---- placing lost nodes by the rows of their folder's tables

  // Rounds, because a folder placed in one round can own loose tables
  // (and so place its children) in the next. Without loose contexts there is
  // nothing to place: the loose tables only find their owners.
  void placeByTableRows() {
    constexpr int kMostRounds = 8;
    for (int round = 0; round < kMostRounds; ++round) {
      ownLooseTables();
      if (contexts_.empty()) return;
      if (round == 0) learnUnkeptValues();
      std::vector<std::pair<const TableVersion*, const TableRow*>> wanted;
      for (const auto& [key, table] : currentTables()) {
        for (const TableRow& row : table->rows) {
          if (rowFitsTable(ndb::nidType(row.nid), table->rowType) && (entryLost(row.nid) || entryStale(row))) {
            wanted.emplace_back(table, &row);
          }
        }
      }
      const uint32_t placedBefore = result_.nodesPlaced;
      placeRows(wanted);
      if (result_.nodesPlaced == placedBefore) return;
    }
  }

  // Some writers keep a column of their folders' tables out of step with
  // the nodes (one store's contents tables name another cell's allocation
  // for the sender's name, row after row). A value that most rows hold
  // otherwise than the node they name, where the node's entry still reads,
  // tells nothing about which copy a row names: rows are compared without it.
  void learnUnkeptValues() {
    constexpr size_t kMostNodesRead = 256;
    constexpr size_t kFewestHolding = 4;
    std::map<uint16_t, std::pair<size_t, size_t>> tally;  // ID -> (row and node both hold it, of those differing)
    size_t read = 0;
    for (const auto& [key, table] : currentTables()) {
      for (const TableRow& row : table->rows) {
        if (read == kMostNodesRead) break;
        NodeRecord* node = index_.find(row.nid);
        if (node == nullptr || blocks_.find(node->bidData) == nullptr) continue;
        node->prepare(ndb::NodeEncoding::Unknown);
        ContextEvidence evidence;
        const bool readable = readContextEvidence(*node, evidence);
        node->releaseSubnodes();
        if (!readable) continue;
        ++read;
        for (const auto& [id, value] : row.values) {
          const auto held = std::lower_bound(evidence.values.begin(), evidence.values.end(), id,
                                             [](const auto& entry, uint16_t wanted) { return entry.first < wanted; });
          if (held == evidence.values.end() || held->first != id) continue;
          ++tally[id].first;
          if (held->second != value) ++tally[id].second;
        }
      }
    }
    for (const auto& [id, counts] : tally) {
      if (counts.first >= kFewestHolding && 2 * counts.second > counts.first) unkeptValues_.push_back(id);
    }
  }

  // How a row agrees with a context's values, leaving out those the tables
  // do not keep.
  Agreement agreeWithRow(const TableRow& row, const IdentifyingValues& values) const {
    if (unkeptValues_.empty()) return compareValues(row.values, values);
    IdentifyingValues kept;
    for (const auto& value : row.values) {
      if (std::find(unkeptValues_.begin(), unkeptValues_.end(), value.first) == unkeptValues_.end()) {
        kept.push_back(value);
      }
    }
    return compareValues(kept, values);
  }

  // Every version of a folder table that an entry of the index names.
  void readIndexedTables() {
    indexedTablesRead_ = true;
    index_.forEach([&](uint32_t nid, ndb::NodeMap::List& candidates) {
      const uint8_t rowType = rowTypeOfTable(ndb::nidType(nid));
      if (rowType == 0) return;
      const bool vouched = reader_.nidCoverage().vouchesFor(nid);
      for (const auto& record : candidates) {
        NodeRecord& node = *record;
        if (blocks_.find(node.bidData) == nullptr) continue;
        node.prepare(ndb::NodeEncoding::Unknown);
        TableVersion table{folderOfTable(nid), rowType, node.bidData, 0, {}, {}, node.pageBid(), true,
                           vouched && record == candidates.back()};
        const bool read = readTableRows(node, table.rows);
        table.ids = listedNids(node, table.rows);
        table.damaged = ndb::usesDamagedCopy(node);
        node.releaseSubnodes();
        if (!read && table.ids.empty()) continue;
        for (uint32_t listed : table.ids) {
          const auto [slot, added] = indexedListers_.try_emplace(listed, table.owner);
          if (!added && slot->second != table.owner) slot->second = 0;
        }
        tables_.push_back(std::move(table));
      }
    });
  }

  // Each folder's table of each kind as it is now: the version the surviving
  // tree vouches for, else the newest (the highest data BID). A stale copy,
  // however it is found, never stands in for a newer one.
  std::map<std::pair<uint32_t, uint8_t>, const TableVersion*> currentTables() const {
    std::map<std::pair<uint32_t, uint8_t>, const TableVersion*> chosen;
    for (const TableVersion& table : tables_) {
      if (table.owner == 0) continue;
      auto [slot, added] = chosen.try_emplace({table.owner, table.rowType}, &table);
      if (!added && !slot->second->current && (table.current || table.bid >= slot->second->bid)) slot->second = &table;
    }
    return chosen;
  }

  uint32_t folderOfTable(uint32_t tableNid) const {
    const uint32_t search = (tableNid & ~0x1Fu) | ndb::kNidTypeSearchFolder;
    const uint32_t normal = (tableNid & ~0x1Fu) | ndb::kNidTypeNormalFolder;
    return index_.find(normal) == nullptr && index_.find(search) != nullptr ? search : normal;
  }

  // The loose tables whose rows' nodes say where they belong go first: a
  // folder that owns one of them lacks no table of that kind.
  void ownLooseTables() {
    for (const bool byLack : {false, true}) {
      for (TableVersion& table : tables_) {
        if (table.owner == 0) ownLooseTable(table, byLack);
      }
    }
  }

  // A loose table belongs to the folder that most of the nodes its rows name
  // still have as their parent (or, for a node without an entry, the one
  // folder whose indexed table lists it); when none of them says and
  // `byLack`, to the one folder of the index whose own table of that kind is
  // lost or lists nothing. False when no folder stands out.
  bool ownLooseTable(TableVersion& table, bool byLack) const {
    std::unordered_map<uint32_t, size_t> votes, types;
    size_t voters = 0;
    for (const TableRow& row : table.rows) {
      ++types[ndb::nidType(row.nid)];
      const NodeRecord* node = index_.find(row.nid);
      const uint32_t parent = node != nullptr && node->nidParent != 0 ? node->nidParent : onlyIndexedLister(row.nid);
      if (parent == 0) continue;
      ++votes[parent];
      ++voters;
    }
    uint8_t rowType = 0;
    size_t most = 0;
    for (const auto& [type, count] : types) {
      if (count > most) rowType = uint8_t(type), most = count;
    }
    if (!isFolderType(rowType) && rowType != ndb::kNidTypeNormalMessage && rowType != ndb::kNidTypeAssocMessage) {
      return false;
    }
    table.rowType = isFolderType(rowType) ? ndb::kNidTypeNormalFolder : rowType;
    for (const auto& [owner, count] : votes) {
      if (2 * count > voters) table.owner = owner;
    }
    table.ownedByRows = table.owner != 0;
    if (voters == 0 && byLack) table.owner = onlyFolderLacking(table);
    return table.owner != 0;
  }

  // The owner of the one indexed table that lists nid (its versions count
  // once); 0 when none or several do.
  uint32_t onlyIndexedLister(uint32_t nid) const {
    const auto found = indexedListers_.find(nid);
    return found == indexedListers_.end() ? 0 : found->second;
  }

  // The one folder of the index that says it has children of the kind
  // `table` lists but whose indexed table of that kind is lost or lists
  // none (a stale empty copy) and that owns no loose table by its rows,
  // leaving out the folders the table itself lists; 0 when there is none or
  // more than one. Every loose version of that folder's table goes to it,
  // and the newest wins.
  uint32_t onlyFolderLacking(const TableVersion& table) const {
    uint8_t tableType = ndb::kNidTypeHierarchyTable;
    if (table.rowType == ndb::kNidTypeNormalMessage) tableType = ndb::kNidTypeContentsTable;
    if (table.rowType == ndb::kNidTypeAssocMessage) tableType = ndb::kNidTypeAssocContentsTable;
    std::unordered_set<uint32_t> listing;
    for (const TableVersion& other : tables_) {
      if ((other.indexed || other.ownedByRows) && other.rowType == table.rowType && !other.ids.empty()) {
        listing.insert(other.owner);
      }
    }
    uint32_t found = 0;
    bool several = false;
    index_.forEach([&](uint32_t nid, ndb::NodeMap::List& candidates) {
      if (candidates.empty() || ndb::nidType(nid) != ndb::kNidTypeNormalFolder || nid == ndb::kNidRootFolder) return;
      if (listing.count(nid)) return;
      const bool listed = std::any_of(table.rows.begin(), table.rows.end(), [nid](const TableRow& row) { return row.nid == nid; });
      if (listed || !saysItHasChildren(*candidates.back(), tableType)) return;
      several = several || found != 0;
      found = nid;
    });
    return several ? 0 : found;
  }

  // Whether a folder's properties say it has subfolders (hierarchy table),
  // messages (contents table) or associated messages.
  static bool saysItHasChildren(NodeRecord& folder, uint8_t tableType) {
    prop::ULONG tag = prop::PR_SUBFOLDERS;
    if (tableType == ndb::kNidTypeContentsTable) tag = prop::PR_CONTENT_COUNT;
    if (tableType == ndb::kNidTypeAssocContentsTable) tag = prop::PR_ASSOC_CONTENT_COUNT;
    folder.prepare(ndb::NodeEncoding::Unknown);
    prop::SPropValue* value = nullptr;
    const bool read = readProperty(folder, tag, value) && value != nullptr;
    prop::MapiBuffer<prop::SPropValue> owned(value);
    folder.releaseSubnodes();
    if (!read) return false;
    return tag == prop::PR_SUBFOLDERS ? value->Value.b != 0 : value->Value.l > 0;
  }

  // A node whose entry the damage may have taken: the surviving B-tree does
  // not answer for its NID, and the index has no readable copy of it.
  bool entryLost(uint32_t nid) const {
    if (reader_.nidCoverage().vouchesFor(nid)) return false;
    const NodeRecord* node = index_.find(nid);
    return node == nullptr || blocks_.find(node->bidData) == nullptr;
  }

  // A node whose entry, lent by a leaf page the tree does not vouch for,
  // names data that differs from its row: an older copy, which a newer loose
  // copy that agrees with the row replaces.
  bool entryStale(const TableRow& row) {
    if (reader_.nidCoverage().vouchesFor(row.nid)) return false;
    NodeRecord* node = index_.find(row.nid);
    if (node == nullptr || node->pageBid() == 0) return false;
    const auto [known, added] = staleEntries_.try_emplace(row.nid, false);
    if (added) {
      node->prepare(ndb::NodeEncoding::Unknown);
      ContextEvidence evidence;
      known->second = readContextEvidence(*node, evidence) && agreeWithRow(row, evidence.values).differing != 0;
      node->releaseSubnodes();
    }
    return known->second;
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
      // Where the index holds a readable (stale) copy, only a newer one replaces it.
      const NodeRecord* held = index_.find(wanted[r].second->nid);
      const uint64_t heldData = held != nullptr && blocks_.find(held->bidData) != nullptr ? held->bidData : 0;
      for (size_t c = 0; c < contexts_.size(); ++c) {
        const ContextEvidence& evidence = contexts_[c].evidence;
        if (evidence.objectKind != (folderRow ? ObjectType::Folder : ObjectType::Message)) continue;
        if (contexts_[c].bid <= heldData) continue;
        const Agreement agreement = agreeWithRow(*wanted[r].second, evidence.values);
        if (agreement.differing != 0) continue;
        const bool agrees = folderRow ? agreement.equal >= 1 && hasDisplayName(evidence.values)
                                      : agreement.equal >= 2 && agreement.distinctive >= 1;
        if (agrees) candidates.push_back({r, c, agreement.equal});
      }
    }
    std::sort(candidates.begin(), candidates.end(), [&](const Candidate& a, const Candidate& b) {
      if (a.equal != b.equal) return a.equal > b.equal;
      return contexts_[a.context].bid > contexts_[b.context].bid;  // the newest copy first
    });
    const std::vector<Candidate> agreeing = candidates;
    dropContextsClaimedByTwoFolders(wanted, candidates);
    std::vector<bool> rowDone(wanted.size(), false);
    for (const Candidate& candidate : candidates) {
      LooseContext& context = contexts_[candidate.context];
      if (rowDone[candidate.row] || context.placedAs != nullptr) continue;
      rowDone[candidate.row] = true;
      const auto& [table, row] = wanted[candidate.row];
      const NodeRecord* held = index_.find(row->nid);
      context.heldTree = held != nullptr ? held->bidSub : 0;
      context.placedAs = addNode(row->nid, context.bid, table->owner);
    }
    noteUnplacedAgreements(wanted, agreeing, rowDone);
    for (size_t r = 0; r < wanted.size(); ++r) {
      const auto& [table, row] = wanted[r];
      if (rowDone[r] || !isFolderType(ndb::nidType(row->nid)) || index_.find(row->nid) != nullptr) continue;
      // A folder whose own properties are lost keeps the name its parent lists.
      FolderRow named = folderRowOf(row->values);
      if (named.displayName.empty()) continue;
      addNode(row->nid, 0, table->owner);
      result_.folderNames[row->nid] = std::move(named);
    }
  }

  // What the rows that agree with a context left unplaced say of it. A row
  // of a lost node (not one whose older copy the index holds) that placed no
  // context says it is a live item, not an older copy: each such row vouches
  // for one context, in the order of placement. A row that placed a newer
  // context says it is an older version of that one.
  void noteUnplacedAgreements(const std::vector<std::pair<const TableVersion*, const TableRow*>>& wanted,
                              const std::vector<Candidate>& agreeing, const std::vector<bool>& rowDone) {
    std::unordered_map<uint32_t, LooseContext*> placed;  // NID -> the context placed as it
    for (LooseContext& context : contexts_) {
      if (context.placedAs != nullptr) placed[context.placedAs->nid] = &context;
    }
    for (const Candidate& candidate : agreeing) {
      LooseContext& context = contexts_[candidate.context];
      const uint32_t nid = wanted[candidate.row].second->nid;
      if (context.placedAs != nullptr) continue;
      if (rowDone[candidate.row]) {
        const auto newer = placed.find(nid);
        if (context.newerCopy == nullptr && newer != placed.end() && newer->second->bid > context.bid) {
          context.newerCopy = newer->second;
        }
      } else if (!context.vouchedByRow && entryLost(nid) && rowsVouching_.insert(nid).second) {
        context.vouchedByRow = true;
      }
    }
  }

  // An entry the tree does not vouch for names the parent its node had when
  // the entry's leaf page was written; the folders' current tables say where
  // the node is now. Where they disagree, the newer word wins: a table the
  // tree vouches for, or one whose entry lies on a newer leaf page (page
  // BIDs against page BIDs), or one whose data BID is higher than that of a
  // version of the named parent's table that still listed the node (block
  // BIDs against block BIDs). Where the order cannot be told, the node goes
  // to the lost-and-found folders rather than to a folder that may be wrong.
  void settleParents() {
    const auto current = currentTables();
    std::map<std::pair<uint32_t, uint8_t>, std::vector<const TableVersion*>> versions;
    for (const TableVersion& table : tables_) versions[{table.owner, table.rowType}].push_back(&table);
    // Whether a version of the named parent's table older than `bid` lists the node.
    const auto listedBefore = [&](const NodeRecord& node, uint8_t rowType, uint64_t bid) {
      const auto found = versions.find({node.nidParent, rowType});
      if (found == versions.end()) return false;
      return std::any_of(found->second.begin(), found->second.end(),
                         [&](const TableVersion* t) { return t->bid < bid && t->lists(node.nid); });
    };
    std::unordered_map<uint32_t, std::vector<const TableVersion*>> listing;  // NID -> current tables listing it
    for (const auto& [key, table] : current) {
      // Search folders list messages that live elsewhere.
      if (ndb::nidType(table->owner) == ndb::kNidTypeSearchFolder) continue;
      for (uint32_t nid : table->ids) listing[nid].push_back(table);
    }
    index_.forEach([&](uint32_t nid, ndb::NodeMap::List& candidates) {
      const uint8_t rowType = rowTypeOfNode(nid);
      if (rowType == 0 || candidates.empty() || reader_.nidCoverage().vouchesFor(nid)) return;
      NodeRecord& node = *candidates.back();
      if (node.pageBid() == 0 || node.nidParent == 0 || node.nidParent == nid) return;
      const auto own = current.find({node.nidParent, rowType});
      const TableVersion* ownTable = own == current.end() ? nullptr : own->second;
      if (ownTable != nullptr && ownTable->lists(nid)) return;
      std::vector<const TableVersion*> others;
      if (const auto listed = listing.find(nid); listed != listing.end()) {
        for (const TableVersion* table : listed->second) {
          if (table->rowType == rowType) others.push_back(table);
        }
      }
      const int ownOrder = ownTable == nullptr ? 0 : newerThanEntry(*ownTable, node);
      uint32_t parent = node.nidParent;
      if (others.size() == 1 && (newerThanEntry(*others[0], node) > 0 ||
                                 (ownOrder >= 0 && listedBefore(node, rowType, others[0]->bid)))) {
        parent = others[0]->owner;
      } else if (!others.empty()) {
        const bool entryNewest = ownOrder <= 0 && std::all_of(others.begin(), others.end(), [&](const TableVersion* t) {
                                   return newerThanEntry(*t, node) < 0;
                                 });
        if (!entryNewest) parent = 0;
      } else if (ownOrder > 0) {
        parent = 0;
      }
      if (parent == node.nidParent) return;
      node.nidParent = parent;
      relink_ = true;
    });
  }

  // +1 when a table version is known to be newer than a node's entry, -1
  // when known to be older, 0 when the file does not tell.
  static int newerThanEntry(const TableVersion& table, const NodeRecord& entry) {
    if (table.current) return 1;
    if (table.pageBid == 0 || table.pageBid == entry.pageBid()) return 0;
    return table.pageBid > entry.pageBid() ? 1 : -1;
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

  static bool hasDisplayName(const IdentifyingValues& values) { return !folderRowOf(values).displayName.empty(); }

  static FolderRow folderRowOf(const IdentifyingValues& values) {
    FolderRow row;
    for (const auto& [id, text] : values) {
      if (id == prop::propId(prop::PR_DISPLAY_NAME)) row.displayName = text;
      if (id == prop::propId(prop::PR_CONTAINER_CLASS)) row.containerClass = text;
    }
    return row;
  }

  NodeRecord* addNode(uint32_t nid, uint64_t bidData, uint32_t parent) {
    NodeRecord* added = &index_.add(NodeRecord(&reader_, nid, bidData, 0, parent));
    for (ndb::BlockCandidate& block : blocks_.list(bidData)) block.named = true;
    ++result_.nodesPlaced;
    return added;
  }

  // ---- folders that lost their own names

  // A folder of the index without a display name of its own (its data
  // block lost, its heap no property context, its name unreadable) takes
  // the name and container class of its row in its parent's current
  // hierarchy table, whether or not the surviving B-tree vouches for it; so
  // does a folder whose name was read with a block whose checksum fails,
  // from a row read without one.
  void nameFoldersFromRows() {
    std::map<uint32_t, std::unordered_map<uint32_t, OwnName>> unnamed;  // parent -> its folders
    index_.forEach([&](uint32_t nid, ndb::NodeMap::List& candidates) {
      if (!isFolderType(ndb::nidType(nid)) || candidates.empty() || result_.folderNames.count(nid) != 0) return;
      NodeRecord& folder = *candidates.back();
      if (folder.nidParent == 0 || folder.nidParent == nid) return;
      const OwnName own = ownName(folder);
      if (own != OwnName::Intact) unnamed[folder.nidParent][nid] = own;
    });
    if (unnamed.empty()) return;
    if (!indexedTablesRead_) readIndexedTables();
    if (!largeTablesRead_) readLargeLooseTables();
    ownLooseTables();
    for (const auto& [key, table] : currentTables()) {
      const auto folders = unnamed.find(key.first);
      if (key.second != ndb::kNidTypeNormalFolder || folders == unnamed.end()) continue;
      for (const TableRow& row : table->rows) {
        const auto folder = folders->second.find(row.nid);
        // A name read with flipped bits gives way only to a row read without.
        if (folder == folders->second.end() || (folder->second == OwnName::Damaged && table->damaged)) continue;
        FolderRow named = folderRowOf(row.values);
        if (!named.displayName.empty()) result_.folderNames[row.nid] = std::move(named);
      }
    }
  }

  // Whether a folder's own properties give it a name, and whether that name
  // was read with a block whose checksum fails (its letters may be changed).
  enum class OwnName { None, Damaged, Intact };

  OwnName ownName(NodeRecord& folder) const {
    if (blocks_.find(folder.bidData) == nullptr) return OwnName::None;
    folder.prepare(ndb::NodeEncoding::Unknown);
    OwnName own = OwnName::None;
    if (!sourceDisplayName(folder).empty()) own = ndb::usesDamagedCopy(folder) ? OwnName::Damaged : OwnName::Intact;
    folder.releaseSubnodes();
    return own;
  }

  // ---- subnode trees that no entry names

  void reattachSubnodeTrees() {
    if (trees_.empty()) return;
    const int side = treeSide();
    matchByReferences();
    if (side != 0) matchByAdjacency(side);
    matchByRecipients();
    if (side == 0) matchByBidOrder();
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

  // A copy placed over an entry whose data it renews, and given no loose
  // tree, keeps the tree that entry named where the tree fits it: a writer
  // that rewrites a message's properties leaves its subnodes as they were.
  void keepHeldTrees() {
    for (LooseContext& context : contexts_) {
      const bool placedBare = context.placedAs != nullptr && context.placedAs->bidSub == 0;
      if (!placedBare || blocks_.find(context.heldTree) == nullptr) continue;
      if (treeFitsContext(readSubnodeTreeEvidence(reader_, context.heldTree), context.evidence)) {
        context.placedAs->bidSub = context.heldTree;
      }
    }
  }

  static bool wantsTree(const LooseContext& context) {
    const ObjectType kind = context.evidence.objectKind;
    return context.subnodeTree == 0 && (kind == ObjectType::Message || context.evidence.nameMap);
  }

  static uint64_t distance(uint64_t a, uint64_t b) { return a > b ? a - b : b - a; }

  // Some writers hand out the NIDs of value subnodes once per store: then
  // the one loose tree that holds every value subnode a context refers to,
  // and fits it, is its tree, when no other context claims that tree. Where
  // the NIDs repeat from message to message, several trees hold them and
  // nothing is decided here.
  void matchByReferences() {
    std::unordered_map<uint32_t, std::vector<size_t>> treesByNid;
    for (size_t t = 0; t < trees_.size(); ++t) {
      for (uint32_t nid : trees_[t].evidence.nids) {
        if (ndb::nidType(nid) == kNidTypeLtp) treesByNid[nid].push_back(t);
      }
    }
    std::unordered_map<size_t, std::vector<size_t>> claims;  // tree -> contexts whose only fitting tree it is
    for (size_t c = 0; c < contexts_.size(); ++c) {
      const LooseContext& context = contexts_[c];
      const auto firstValue = std::find_if(context.evidence.subnodeRefs.begin(), context.evidence.subnodeRefs.end(),
                                           [](uint32_t nid) { return ndb::nidType(nid) == kNidTypeLtp; });
      if (!wantsTree(context) || firstValue == context.evidence.subnodeRefs.end()) continue;
      const auto holders = treesByNid.find(*firstValue);
      if (holders == treesByNid.end()) continue;
      std::vector<size_t> fitting;
      for (size_t t : holders->second) {
        if (!trees_[t].taken && treeFitsContext(trees_[t].evidence, context.evidence)) fitting.push_back(t);
      }
      if (fitting.size() == 1) claims[fitting[0]].push_back(c);
    }
    for (const auto& [t, contexts] : claims) {
      if (contexts.size() != 1) continue;
      contexts_[contexts[0]].subnodeTree = trees_[t].bid;
      trees_[t].taken = true;
    }
  }

  // A writer puts each message's blocks in one run of BIDs: its subnode
  // tree lies on one side of its property context (which side, the entries
  // that survive with both trees tell), with no other node's data between
  // them. The nearest fitting tree on that side, before the next node's
  // data, is the context's tree.
  void matchByAdjacency(int side) {
    std::vector<size_t> waiting;
    for (size_t c = 0; c < contexts_.size(); ++c) {
      if (wantsTree(contexts_[c])) waiting.push_back(c);
    }
    std::vector<LooseTree*> free;
    for (LooseTree& tree : trees_) {
      if (!tree.taken) free.push_back(&tree);
    }
    std::sort(free.begin(), free.end(), [](const LooseTree* a, const LooseTree* b) { return a->bid < b->bid; });
    for (size_t c : waiting) {
      LooseContext& context = contexts_[c];
      LooseTree* nearest = nearestTree(free, context.bid, side);
      if (nearest == nullptr || nearest->taken || distance(nearest->bid, context.bid) > kAdjacentBidSpan) continue;
      const uint64_t low = std::min(nearest->bid, context.bid), high = std::max(nearest->bid, context.bid);
      if (topLevelDataBetween(low, high) || !treeFitsContext(nearest->evidence, context.evidence)) continue;
      context.subnodeTree = nearest->bid;
      nearest->taken = true;
    }
  }

  // A message without value subnodes or attachments and a loose tree that
  // holds nothing but its recipients: the names the message shows are those
  // of that one tree alone, and no other such message shows them.
  void matchByRecipients() {
    using Names = std::pair<std::string, std::string>;
    std::map<Names, std::vector<LooseTree*>> trees;
    for (LooseTree& tree : trees_) {
      const auto& e = tree.evidence;
      const bool recipientsOnly = std::none_of(e.nids.begin(), e.nids.end(), [](uint32_t nid) {
        return ndb::nidType(nid) == kNidTypeLtp || ndb::nidType(nid) == ndb::kNidTypeAttachment;
      });
      if (!tree.taken && e.recipientsRead && e.attachmentRows <= 0 && recipientsOnly && !e.displayTo.empty()) {
        trees[{e.displayTo, e.displayCc}].push_back(&tree);
      }
    }
    std::map<Names, std::vector<LooseContext*>> contexts;
    for (LooseContext& context : contexts_) {
      const ContextEvidence& e = context.evidence;
      if (wantsTree(context) && e.subnodeRefs.empty() && e.hasAttachments != 1 && !e.displayTo.empty()) {
        contexts[{e.displayTo, e.displayCc}].push_back(&context);
      }
    }
    for (const auto& [names, waiting] : contexts) {
      const auto found = trees.find(names);
      if (waiting.size() != 1 || found == trees.end() || found->second.size() != 1) continue;
      LooseTree& tree = *found->second[0];
      if (!treeFitsContext(tree.evidence, waiting[0]->evidence)) continue;
      waiting[0]->subnodeTree = tree.bid;
      tree.taken = true;
    }
  }

  // Where the entries do not tell the side, BID order still decides when
  // it leaves one choice: the only fitting free tree beside a context (within
  // the span, no other node's data between) is its tree, unless it lies
  // beside another waiting context that it fits too. Nearness does not
  // decide: one writer puts a tree nearer to its own context, another nearer
  // to the next message's. The tree beside an older version of a message
  // goes to its newer copy where that one has none: a writer that rewrites
  // a message's properties leaves its subnodes as they were.
  void matchByBidOrder() {
    std::vector<LooseContext*> waiting;
    for (LooseContext& context : contexts_) {
      if (wantsTree(context)) waiting.push_back(&context);
    }
    std::vector<LooseTree*> free;
    for (LooseTree& tree : trees_) {
      if (!tree.taken) free.push_back(&tree);
    }
    std::sort(waiting.begin(), waiting.end(), [](const auto* a, const auto* b) { return a->bid < b->bid; });
    std::sort(free.begin(), free.end(), [](const auto* a, const auto* b) { return a->bid < b->bid; });
    const auto claims = [this](const LooseTree& tree, const LooseContext& context) {
      return distance(tree.bid, context.bid) <= kAdjacentBidSpan &&
             !topLevelDataBetween(std::min(tree.bid, context.bid), std::max(tree.bid, context.bid)) &&
             treeFitsContext(tree.evidence, context.evidence);
    };
    std::vector<std::pair<LooseContext*, LooseTree*>> chosen;
    for (LooseContext* context : waiting) {
      LooseTree* only = nullptr;
      size_t fitting = 0;
      for (LooseTree* tree : withinSpan(free, context->bid)) {
        if (!claims(*tree, *context)) continue;
        only = tree;
        ++fitting;
      }
      if (fitting != 1) continue;
      const auto rivals = withinSpan(waiting, only->bid);
      if (std::none_of(rivals.begin(), rivals.end(), [&](const LooseContext* other) {
            return other != context && claims(*only, *other);
          })) {
        chosen.emplace_back(context, only);
      }
    }
    for (const auto& [context, tree] : chosen) {
      LooseContext* owner = context->newerCopy != nullptr ? context->newerCopy : context;
      if (!wantsTree(*owner) || !treeFitsContext(tree->evidence, owner->evidence)) continue;
      owner->subnodeTree = tree->bid;
      tree->taken = true;
    }
  }

  // The part of `sorted` (by BID) that lies within the adjacency span of `bid`.
  template <typename T>
  static std::span<T* const> withinSpan(const std::vector<T*>& sorted, uint64_t bid) {
    const auto below = [](const T* item, uint64_t value) { return item->bid < value; };
    const auto first = std::lower_bound(sorted.begin(), sorted.end(), bid - std::min(bid, kAdjacentBidSpan), below);
    const auto last = std::lower_bound(first, sorted.end(), bid + kAdjacentBidSpan + 1, below);
    return {first, last};
  }

  static LooseTree* nearestTree(const std::vector<LooseTree*>& free, uint64_t bid, int side) {
    auto above = std::upper_bound(free.begin(), free.end(), bid,
                                  [](uint64_t value, const LooseTree* tree) { return value < tree->bid; });
    if (side > 0) return above == free.end() ? nullptr : *above;
    return above == free.begin() ? nullptr : *std::prev(above);
  }

  // +1 when the nodes whose entries survive have their subnode tree above
  // their data, -1 when below, 0 when they do not agree (nine in ten at
  // least) or too few say.
  int treeSide() {
    size_t above = 0, below = 0;
    index_.forEach([&](uint32_t, ndb::NodeMap::List& candidates) {
      if (candidates.empty()) return;
      const NodeRecord& node = *candidates.back();
      if (node.bidSub == 0 || blocks_.find(node.bidSub) == nullptr || blocks_.find(node.bidData) == nullptr) return;
      (ndb::normalizeBid(node.bidSub) > ndb::normalizeBid(node.bidData) ? above : below) += 1;
    });
    constexpr size_t kFewest = 4;
    if (above + below < kFewest) return 0;
    if (above >= 9 * below && above * 10 >= 9 * (above + below)) return 1;
    if (below * 10 >= 9 * (above + below)) return -1;
    return 0;
  }

  // Whether a block strictly between `low` and `high` is some node's data
  // (not a part of a subnode tree or of a data tree).
  bool topLevelDataBetween(uint64_t low, uint64_t high) {
    if (topLevelData_.empty()) {
      std::unordered_set<uint64_t> nodeData;
      index_.forEach([&](uint32_t, ndb::NodeMap::List& candidates) {
        for (const auto& record : candidates) nodeData.insert(ndb::normalizeBid(record->bidData));
      });
      for (uint64_t root : reader_.rootDataBlocks()) {
        const ndb::BlockCandidate* block = blocks_.find(root);
        if (block != nullptr && (!block->named || nodeData.count(ndb::normalizeBid(root)))) topLevelData_.push_back(root);
      }
      std::sort(topLevelData_.begin(), topLevelData_.end());
    }
    const auto first = std::upper_bound(topLevelData_.begin(), topLevelData_.end(), low);
    return first != topLevelData_.end() && *first < high;
  }

  // ---- live items among the contexts that stay loose

  void noteLiveContexts() {
    ndb::CurrentBlockTree inUse(reader_);
    for (const LooseContext& context : contexts_) {  // in BID order
      if (context.placedAs != nullptr || context.evidence.objectKind != ObjectType::Message) continue;
      if (context.vouchedByRow || inUse.lists(context.bid)) {
        result_.liveLooseContexts.insert(context.bid);
      }
    }
  }

  // ---- the name-to-ID map

  // The copies of the map, newest first (highest BID: the map only grows),
  // each with the subnode trees it may have, best first: its entry's, or
  // for a property context no entry names the tree given to it, loose trees
  // that hold every value subnode it refers to (older copies of its tree)
  // and the entry's tree. Their names are gathered until a copy tells all
  // it holds; the newest copy that told a name stands for the map in the
  // index.
  void chooseNameMap() {
    NodeRecord* indexed = index_.find(ndb::kNidNameToIdMap);
    struct Copy {
      uint64_t data;
      std::vector<uint64_t> trees;
    };
    std::vector<Copy> copies;
    // An entry whose data block is gone may still name the value subnodes.
    if (indexed != nullptr && (blocks_.find(indexed->bidData) != nullptr || blocks_.find(indexed->bidSub) != nullptr)) {
      copies.push_back({indexed->bidData, {indexed->bidSub}});
    }
    for (const LooseContext& context : contexts_) {
      if (!context.evidence.nameMap) continue;
      Copy copy{context.bid, {}};
      if (context.subnodeTree != 0) copy.trees.push_back(context.subnodeTree);
      for (const LooseTree& tree : trees_) {
        const auto& nids = tree.evidence.nids;
        if (!context.evidence.subnodeRefs.empty() && tree.bid != context.subnodeTree &&
            std::includes(nids.begin(), nids.end(), context.evidence.subnodeRefs.begin(),
                          context.evidence.subnodeRefs.end())) {
          copy.trees.push_back(tree.bid);
        }
      }
      if (indexed != nullptr && indexed->bidSub != 0) copy.trees.push_back(indexed->bidSub);
      if (copy.trees.empty()) copy.trees.push_back(0);
      std::sort(copy.trees.begin() + (context.subnodeTree != 0 ? 1 : 0), copy.trees.end(), std::greater<>());
      copies.push_back(std::move(copy));
    }
    std::sort(copies.begin(), copies.end(), [](const Copy& a, const Copy& b) { return a.data > b.data; });
    result_.nameMapFound = !copies.empty();
    NameMapGathering gathering([this] { return namedValueTypes(); });
    bool represented = false;
    for (const Copy& copy : copies) {
      for (uint64_t tree : copy.trees) {
        if (gathering.complete()) break;
        NodeRecord node(&reader_, ndb::kNidNameToIdMap, copy.data, tree, 0);
        node.prepare(ndb::NodeEncoding::Unknown);
        if (!gathering.add(readNameMapCopy(node))) continue;
        const bool isIndexed = indexed != nullptr && indexed->bidData == copy.data && indexed->bidSub == tree;
        result_.nameMapFoundByContent = result_.nameMapFoundByContent || !isIndexed;
        if (!represented && !isIndexed) {
          index_.add(NodeRecord(&reader_, ndb::kNidNameToIdMap, copy.data, tree, 0));
          result_.looseSubnodeTrees.erase(copy.data);
        }
        represented = true;
      }
    }
    result_.namedProperties = gathering.names();
  }

  // The types of the named values of every folder and message the file
  // still holds, with their attachments: every copy the index holds of
  // each, and the property contexts that stay without an entry.
  NamedValueTypes namedValueTypes() {
    NamedValueTypes types;
    index_.forEach([&](uint32_t nid, ndb::NodeMap::List& candidates) {
      const uint8_t type = ndb::nidType(nid);
      if (!isFolderType(type) && type != ndb::kNidTypeNormalMessage && type != ndb::kNidTypeAssocMessage) return;
      for (const auto& record : candidates) {
        if (blocks_.find(record->bidData) == nullptr) continue;
        record->prepare(ndb::NodeEncoding::Unknown);
        addNamedValueTypes(*record, types);
        record->releaseSubnodes();
      }
    });
    for (const LooseContext& context : contexts_) {
      if (context.placedAs != nullptr || context.evidence.nameMap) continue;
      NodeRecord node(&reader_, 0, context.bid, context.subnodeTree, 0);
      node.prepare(ndb::NodeEncoding::Unknown);
      addNamedValueTypes(node, types);
    }
    return types;
  }

  ndb::NdbReader& reader_;
  ndb::NodeMap& index_;
  ndb::BlockIndex& blocks_;
  std::vector<LooseContext> contexts_;
  std::vector<TableVersion> tables_;  // the loose ones first, then those the index names
  std::unordered_map<uint32_t, uint32_t> indexedListers_;  // NID -> the one folder whose indexed table lists it, or 0
  std::vector<uint16_t> unkeptValues_;  // IDs of identifying values the folders' tables do not keep (learnUnkeptValues)
  std::unordered_map<uint32_t, bool> staleEntries_;  // NID -> whether entryStale found its entry's data older
  std::vector<LooseTree> trees_;
  std::vector<uint64_t> topLevelData_;  // sorted; filled when first needed
  bool indexedTablesRead_ = false;
  bool largeTablesRead_ = false;
  std::unordered_set<uint32_t> rowsVouching_;  // NIDs of the rows that vouched for a context
  IndexRepair result_;
  bool relink_ = false;  // entries were given another parent
};

}  // namespace

IndexRepair repairNodeIndex(ndb::NdbReader& reader) { return Repair(reader).run(); }

}  // namespace veltra::ltp
