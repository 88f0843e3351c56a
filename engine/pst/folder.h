// PstFolder is one folder of a store: its property context and its three
// tables (hierarchy: subfolders; contents: messages; associated contents:
// folder-associated messages), kept in step with every folder and message
// created, saved or deleted below it. The computed properties
// PR_CONTENT_COUNT, PR_CONTENT_UNREAD, PR_ASSOC_CONTENT_COUNT and
// PR_SUBFOLDERS follow the tables. A search folder has, instead of the three
// tables, a search update queue, search criteria and a search contents table.
// The folder's nodes are written by PstStore::close().
#pragma once

#include <cstdint>
#include <memory>
#include <string>
#include <string_view>
#include <unordered_map>
#include <vector>

#include "engine/prop/property_value.h"
#include "engine/pst/property_bag.h"
#include "engine/pst/table_context_builder.h"

namespace veltra::pst {

class PstStore;
class PstMessage;

class PstFolder {
 public:
  // Used by PstStore and createFolder; `parent` is null for the root folder.
  // A NID of the search-folder type makes a search folder.
  PstFolder(PstStore& store, PstFolder* parent, uint32_t nid, bool searchFolder);
  ~PstFolder();
  PstFolder(const PstFolder&) = delete;
  PstFolder& operator=(const PstFolder&) = delete;

  uint32_t nid() const { return nid_; }
  std::vector<uint8_t> entryId() const;
  PstFolder* parent() const { return parent_; }
  PstStore& store() const { return store_; }
  bool searchFolder() const { return searchFolder_; }

  // Folder properties. PR_ENTRYID, PR_PARENT_ENTRYID, PR_RECORD_KEY,
  // PR_STORE_RECORD_KEY and the counts are computed: setting them answers
  // MAPI_E_NO_ACCESS. Changed names and classes are carried into the
  // parent's hierarchy table.
  const prop::SPropValue* property(prop::ULONG tag) const;
  prop::HRESULT setProperty(const prop::SPropValue& value);
  prop::HRESULT deleteProperty(prop::ULONG tag);

  // Creates a generic folder named `nameUtf8` below this one. When a subfolder
  // of that name exists, answers it when `openIfExists` is set and null with
  // MAPI_E_COLLISION otherwise. `result` (optional) receives the outcome.
  PstFolder* createFolder(std::string_view nameUtf8, bool openIfExists,
                          prop::HRESULT* result = nullptr);
  // Creates a subfolder with the given properties (display name included)
  // under a new NID, or under `fixedNid` when that is not 0.
  PstFolder* createFolder(std::vector<prop::SPropValue> properties, uint32_t fixedNid);
  // Deletes the subfolder with this NID, its subfolders and every message in
  // them. MAPI_E_NOT_FOUND when it is not a direct subfolder.
  prop::HRESULT deleteFolder(uint32_t nid);
  // The subfolder with this display name (exact comparison), or null.
  PstFolder* findSubfolder(std::string_view nameUtf8) const;
  const std::vector<std::unique_ptr<PstFolder>>& subfolders() const { return subfolders_; }

  // A new message of this folder (a folder-associated one when `associated`);
  // it appears in the folder once saved. Null for a search folder.
  std::unique_ptr<PstMessage> createMessage(bool associated);
  size_t messageCount(bool associated) const;

  // For PstMessage::save: enters or replaces the message's row in the contents
  // table (or associated-contents table) and updates the counts. Throws
  // base::SpillFileError when the store's spill file fails.
  void messageSaved(uint32_t messageNid, bool associated, bool unread,
                    const std::vector<prop::SPropValue>& row);
  // For PstStore::close: writes this folder and its subtree.
  void writeNodes();

 private:
  void setCount(prop::ULONG tag, uint32_t count);
  void updateCounts();
  // Carries a subfolder's changed properties into the hierarchy table and
  // the name index.
  void subfolderChanged(const PstFolder& child);
  void indexSubfolderName(const PstFolder& child);
  void deleteSubtree();
  bool hierarchyColumn(prop::ULONG tag) const;

  PstStore& store_;
  PstFolder* parent_;
  uint32_t nid_;
  bool searchFolder_;
  PropertyBag properties_;
  PropertyBag computed_;
  std::vector<std::unique_ptr<PstFolder>> subfolders_;
  // The subfolders by display name, so that finding one by name does not
  // compare every sibling (the recovery creates thousands under one folder).
  struct IndexedName {
    std::string key;
    bool named = false;
    uint64_t sequence = 0;  // creation order
  };
  std::unordered_map<const PstFolder*, IndexedName> subfolderKeys_;
  std::unordered_multimap<std::string, PstFolder*> subfolderNames_;
  uint64_t nextSubfolderSequence_ = 0;
  // The hierarchy table stays in memory (a row per subfolder, set again
  // whenever a subfolder's counts change); the contents tables, a row per
  // saved message, keep their rows in the store's spill file where it has one.
  TableContextBuilder hierarchy_;
  TableContextBuilder contents_;
  TableContextBuilder associatedContents_;
  std::vector<uint32_t> unread_;  // NIDs of the unread saved messages, in order
};

}  // namespace veltra::pst
