// Where an intact store's items belong and where their folders' names lie:
// each node's parent folder as its NBT entry names it, and for each folder
// the places its display name is kept (its own property context and the rows
// of hierarchy tables that list it), so that a damaged copy can be asked
// whether the name of an item's folder survives anywhere in it.
#pragma once

#include <cstdint>
#include <map>
#include <vector>

#include "engine/ltp/node_record_source.h"
#include "engine/ltp/table_context.h"
#include "engine/ndb/ndb_reader.h"
#include "engine/prop/property_tags.h"
#include "tests/ndb/node_placement.h"
#include "tests/support/damage_log.h"

namespace pelorin::test {

class FolderEvidence {
 public:
  // `reader` has scanned the intact store; `placements` are its nodes'.
  FolderEvidence(veltra::ndb::NdbReader& reader, const std::map<uint32_t, veltra::ndb::testing::NodePlacement>& placements)
      : placements_(placements) {
    constexpr uint32_t kHierarchyTable = 0x0D;
    reader.nodeIndex().forEach([&](uint32_t nid, veltra::ndb::NodeMap::List& list) {
      if (list.empty()) return;
      veltra::ndb::NodeRecord& node = *list.back();
      parents_[nid] = node.nidParent;
      if ((nid & 0x1F) == kHierarchyTable) readRows(nid, node);
    });
  }

  // The folder the item node `nid` names as its parent, 0 when unknown.
  uint32_t folderOf(uint32_t nid) const {
    const auto parent = parents_.find(nid);
    return parent == parents_.end() ? 0 : parent->second;
  }

  // True when the damaged copy `log` describes still holds the folder's
  // name: every block of its property context, or every block of a
  // hierarchy table with a named row for it, is intact.
  bool nameSurvives(uint32_t folder, const DamageLog& log) const {
    if (blocksIntact(folder, log)) return true;
    const auto tables = listedIn_.find(folder);
    if (tables == listedIn_.end()) return false;
    for (uint32_t table : tables->second) {
      if (blocksIntact(table, log)) return true;
    }
    return false;
  }

 private:
  bool blocksIntact(uint32_t nid, const DamageLog& log) const {
    const auto placement = placements_.find(nid);
    return placement != placements_.end() && placement->second.blocksIntact(log);
  }

  // Records the folders the hierarchy table `nid` has a row for, with a
  // display name.
  void readRows(uint32_t nid, veltra::ndb::NodeRecord& node) {
    namespace prop = veltra::prop;
    node.prepare(veltra::ndb::NodeEncoding::Unknown);
    std::vector<prop::ULONG> columns;
    std::vector<prop::SPropValue*> rows;
    if (veltra::ltp::readTable(veltra::ltp::NodeRecordSource(node), columns, rows)) {
      size_t rowId = columns.size(), name = columns.size();
      for (size_t c = 0; c < columns.size(); ++c) {
        if (columns[c] == prop::PR_LTP_ROW_ID) rowId = c;
        if (prop::propId(columns[c]) == prop::propId(prop::PR_DISPLAY_NAME)) name = c;
      }
      for (prop::SPropValue* row : rows) {
        if (rowId == columns.size() || name == columns.size()) break;
        if (row[rowId].ulPropTag != prop::PR_LTP_ROW_ID || prop::propType(row[name].ulPropTag) == prop::PT_ERROR) continue;
        listedIn_[row[rowId].Value.ul].push_back(nid);
      }
      veltra::ltp::freeRows(rows);
    }
    node.releaseSubnodes();
  }

  const std::map<uint32_t, veltra::ndb::testing::NodePlacement>& placements_;
  std::map<uint32_t, uint32_t> parents_;                 // node -> the parent its NBT entry names
  std::map<uint32_t, std::vector<uint32_t>> listedIn_;  // folder -> hierarchy tables with a named row for it
};

}  // namespace pelorin::test
