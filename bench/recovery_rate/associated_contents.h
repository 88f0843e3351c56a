// The associated (hidden) messages of a store as the project's own reader
// finds them: for every folder, by its path of names, the associated messages
// its associated contents table lists, with their class and subject; and how
// many normal messages of each class and subject the store holds, so that a
// hidden message a recovered store shows as ordinary mail can be told.
#pragma once

#include <cstdint>
#include <map>
#include <string>
#include <utility>
#include <vector>

#include "engine/ltp/node_record_source.h"
#include "engine/ltp/object_kind.h"
#include "engine/ltp/table_context.h"
#include "engine/ndb/layout.h"
#include "engine/ndb/ndb_reader.h"
#include "engine/prop/property_tags.h"
#include "tests/ltp/store_items.h"
#include "tests/support/item_match.h"

namespace pelorin::test {

// Message class and subject: what the user sees of a hidden message that
// became visible.
using MessageKey = std::pair<std::string, std::string>;

struct AssociatedMessage {
  uint32_t nid = 0;
  MessageKey key;
};

class AssociatedContents {
 public:
  // `reader` has scanned the store (scanFile).
  explicit AssociatedContents(veltra::ndb::NdbReader& reader) : reader_(reader) {
    reader.nodeIndex().forEach([&](uint32_t nid, veltra::ndb::NodeMap::List& list) {
      if (list.empty()) return;
      veltra::ndb::NodeRecord& node = *list.back();
      if (veltra::ltp::mapiObjectTypeOfNid(nid) == veltra::ltp::ObjectType::Folder) {
        node.prepare(veltra::ndb::NodeEncoding::Unknown);
        folders_[nid] = {node.nidParent, veltra::ltp::sourceDisplayName(node)};
        node.releaseSubnodes();
      } else if ((nid & 0x1F) == veltra::ndb::kNidTypeNormalMessage) {
        ++normal_[keyOf(nid)];
      }
    });
    for (const auto& entry : folders_) {
      const uint32_t nid = entry.first;
      // Two folders of one path (a standard folder beside a recovered one
      // of its name) count together.
      const std::vector<AssociatedMessage> listed = listedIn(nid);
      if (listed.empty()) continue;
      std::vector<AssociatedMessage>& into = byFolder_[pathOf(nid)];
      into.insert(into.end(), listed.begin(), listed.end());
    }
  }

  // Folder path ("(root)" for the root folder, "" for the top of the IPM
  // subtree, below it the names as folderBelowIpmSubtree gives them) ->
  // the associated messages its table lists.
  const std::map<std::string, std::vector<AssociatedMessage>>& byFolder() const { return byFolder_; }

  // How many normal messages of this class and subject the store holds.
  size_t normalMessages(const MessageKey& key) const {
    const auto found = normal_.find(key);
    return found == normal_.end() ? 0 : found->second;
  }

 private:
  struct Folder {
    uint32_t parent = 0;
    std::string name;
  };

  MessageKey keyOf(uint32_t nid) const {
    veltra::ndb::NodeRecord* node = reader_.nodeIndex().find(nid);
    if (node == nullptr) return {};
    node->prepare(veltra::ndb::NodeEncoding::Unknown);
    const veltra::ltp::NodeRecordSource source(*node);
    MessageKey key{veltra::ltp::sourceStringProperty(source, veltra::prop::propId(veltra::prop::PR_MESSAGE_CLASS)),
                   veltra::ltp::test::subjectOf(source)};
    node->releaseSubnodes();
    return key;
  }

  // The associated messages the folder's associated contents table (its
  // NID with the associated-contents type) lists.
  std::vector<AssociatedMessage> listedIn(uint32_t folder) const {
    std::vector<AssociatedMessage> listed;
    veltra::ndb::NodeRecord* table = reader_.nodeIndex().find((folder & ~0x1Fu) | veltra::ndb::kNidTypeAssocContentsTable);
    if (table == nullptr) return listed;
    table->prepare(veltra::ndb::NodeEncoding::Unknown);
    std::vector<veltra::prop::ULONG> columns;
    std::vector<veltra::prop::SPropValue*> rows;
    if (veltra::ltp::readTable(veltra::ltp::NodeRecordSource(*table), columns, rows)) {
      size_t rowId = columns.size();
      for (size_t c = 0; c < columns.size(); ++c) {
        if (columns[c] == veltra::prop::PR_LTP_ROW_ID) rowId = c;
      }
      for (veltra::prop::SPropValue* row : rows) {
        if (rowId == columns.size() || row[rowId].ulPropTag != veltra::prop::PR_LTP_ROW_ID) continue;
        const uint32_t nid = row[rowId].Value.ul;
        if ((nid & 0x1F) == veltra::ndb::kNidTypeAssocMessage) listed.push_back({nid, keyOf(nid)});
      }
      veltra::ltp::freeRows(rows);
    }
    table->releaseSubnodes();
    return listed;
  }

  // The names from below the root folder down to `nid`, compared below the
  // top of the IPM subtree so that a source's and its recovered store's
  // folders meet whatever tops their trees have.
  std::string pathOf(uint32_t nid) const {
    std::vector<std::string> names;
    for (size_t depth = 0; depth < 64; ++depth) {
      const auto folder = folders_.find(nid);
      if (folder == folders_.end() || folder->second.parent == nid) break;  // the root names itself as parent
      names.insert(names.begin(), folder->second.name);
      nid = folder->second.parent;
    }
    if (names.empty()) return "(root)";
    std::string path;
    for (const std::string& name : folderBelowIpmSubtree(names)) path += (path.empty() ? "" : "/") + name;
    return path;
  }

  veltra::ndb::NdbReader& reader_;
  std::map<uint32_t, Folder> folders_;
  std::map<std::string, std::vector<AssociatedMessage>> byFolder_;
  std::map<MessageKey, size_t> normal_;
};

}  // namespace pelorin::test
