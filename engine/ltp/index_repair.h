// Repairs the node index where damage took node entries or left them pointing
// at older copies, from what else the file holds: rows of the folders' tables
// name lost nodes and their folders, property contexts and subnode trees that
// no entry names go where they fit, and the names of the name-to-ID map come
// from every copy of it that survives. Nothing the surviving node B-tree
// vouches for is changed (docs/recovery-evidence.md gives the order of trust).
#pragma once

#include <cstdint>
#include <string>
#include <unordered_map>
#include <unordered_set>
#include <vector>

#include "engine/ltp/name_map_records.h"
#include "engine/ndb/ndb_reader.h"

namespace veltra::ltp {

// What the row of a folder's parent's hierarchy table says of the folder.
struct FolderRow {
  std::string displayName;
  std::string containerClass;  // empty when the row gives none
};

struct IndexRepair {
  // Nodes given an entry again (or a newer copy than their entry named).
  uint32_t nodesPlaced = 0;
  // Subnode trees that no entry named, given to their node.
  uint32_t subnodeTreesReattached = 0;
  // A copy of the name-to-ID map was found (through its entry or by its
  // content), and the names its copies tell, in the order they tell them.
  bool nameMapFound = false;
  std::vector<NamedPropertyRecord> namedProperties;
  // Some of these names come from a copy the map's entry does not name.
  bool nameMapFoundByContent = false;
  // Folders without a readable display name of their own (the entry, its
  // data block or its property context lost), by NID: what the row of their
  // parent's current hierarchy table says of them.
  std::unordered_map<uint32_t, FolderRow> folderNames;
  // Property contexts that stay without a node, by data BID: the subnode
  // tree that fits them.
  std::unordered_map<uint64_t, uint64_t> looseSubnodeTrees;
  // Message contexts that stay without a node although they are live items
  // (the current block B-tree lists their block, or a row of a lost node
  // agrees with them), by data BID: no repeat of another item, however alike.
  std::unordered_set<uint64_t> liveLooseContexts;
};

// Runs once after the scan and the collection of root blocks.
IndexRepair repairNodeIndex(ndb::NdbReader& reader);

}  // namespace veltra::ltp
