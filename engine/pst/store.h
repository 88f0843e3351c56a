// PstStore creates a new PST file and is its message store: the store
// properties (node 0x21), the name-to-ID map (0x61), the root folder (0x122)
// with the IPM subtree, the search-management nodes, the standard folders and
// every folder below them. Folders are owned by the store and live until it is
// destroyed; messages are owned by whoever creates them.
//
// Messages reach the file when saved; folders and their tables are written by
// close(), the contents tables' rows waiting until then in an unnamed spill
// file in the store's folder. Methods that write answer MAPI_E_DISK_ERROR
// when the file cannot be written or would pass the format's size limit, and
// lastError() says why.
// After the size limit close() still leaves a valid file holding everything
// saved before; after a failed write (writeFailure()) close() fails too.
#pragma once

#include <cstdint>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <unordered_map>
#include <utility>
#include <vector>

#include "engine/base/spill_file.h"
#include "engine/prop/property_value.h"
#include "engine/pst/named_property_map.h"
#include "engine/pst/node_content.h"
#include "engine/pst/property_bag.h"
#include "engine/pst/standard_folder.h"

namespace veltra::pst {

class NodeDatabaseWriter;
class PstFolder;

// What validateIpmSubtree answers for one standard folder: the tag the
// store reports it under (0x00000102 for the Inbox) and its entry ID.
struct StandardFolderEntry {
  StandardFolder folder;
  prop::ULONG tag;
  std::vector<uint8_t> entryId;
};

class PstStore {
 public:
  // Creates the file at `path` (replacing a regular file there) with a message
  // store named `displayNameUtf8`, the root folder, the IPM subtree, the
  // search root and the search-management nodes, as the mail client makes a
  // new store. Null with `error` filled when the file cannot be created.
  static std::unique_ptr<PstStore> create(const std::string& path, LayoutKind format,
                                          NodeEncoding crypt, std::string_view displayNameUtf8,
                                          std::string* error);
  // As above with a largest file size of the caller's choice (0: the
  // format's own, which only an ANSI store has).
  static std::unique_ptr<PstStore> create(const std::string& path, LayoutKind format,
                                          NodeEncoding crypt, uint64_t maxFileSize,
                                          std::string_view displayNameUtf8, std::string* error);
  // The same on a node database writer made by the caller, whose size limit
  // (0: none) is `maxFileSize`.
  static std::unique_ptr<PstStore> create(std::unique_ptr<NodeDatabaseWriter> writer,
                                          uint64_t maxFileSize, std::string_view displayNameUtf8,
                                          std::string* error);
  ~PstStore();
  PstStore(const PstStore&) = delete;
  PstStore& operator=(const PstStore&) = delete;

  LayoutKind format() const { return format_; }
  bool unicode() const { return format_ == LayoutKind::Unicode; }
  // PT_UNICODE in a Unicode store, PT_STRING8 in an ANSI store.
  uint16_t stringType() const;
  // A text value of the store's string type: UTF-8 input becomes UTF-16 in a
  // Unicode store and Windows-1252 in an ANSI store. The buffer owns it.
  prop::MapiBuffer<prop::SPropValue> textValue(uint16_t propId, std::string_view utf8) const;

  // The message store's record key (PR_RECORD_KEY, 16 bytes), part of every
  // entry ID of the store.
  const prop::GUID& recordKey() const { return recordKey_; }
  std::vector<uint8_t> entryId(uint32_t nid) const;
  // The NID named by an entry ID of this store, 0 when it is not one.
  uint32_t nidFromEntryId(const uint8_t* bytes, size_t size) const;

  // Message store properties. PR_RECORD_KEY, PR_STORE_RECORD_KEY,
  // PR_VALID_FOLDER_MASK and the special folders' entry IDs are kept by the
  // store: setting them answers MAPI_E_NO_ACCESS.
  const prop::SPropValue* property(prop::ULONG tag) const;
  prop::HRESULT setProperty(const prop::SPropValue& value);

  // Named properties: the ID (0x8000 and above) of a name, created when new
  // and `create` is set; 0 when unknown (or the map is full).
  uint16_t namedPropertyId(const PropertyName& name, bool create);
  std::optional<PropertyName> propertyName(uint16_t id) const;

  PstFolder& rootFolder() { return *root_; }
  PstFolder& ipmSubtree();
  // The standard folder, created when missing and `create` is set; null when
  // missing and not created (or when creating it failed).
  PstFolder* standardFolder(StandardFolder folder, bool create);
  // Creates what HrValidateIPMSubtree with MAPI_FULL_IPM_TREE creates (IPM
  // subtree, Inbox, Outbox, Deleted Items, Sent Items, Views, Common Views,
  // Finder) when missing, and answers their entry IDs in that order together
  // with the PR_VALID_FOLDER_MASK of the store.
  std::vector<StandardFolderEntry> validateIpmSubtree(uint32_t* validFolderMask);

  // Any folder of the store by its NID, or null (also for deleted folders).
  PstFolder* findFolder(uint32_t nid);

  // Bytes the file holds now, as the size limit of an output volume counts it.
  uint64_t fileSize() const;
  // Bytes the store's file holds on the disk now; 0 once it is closed.
  uint64_t sizeOnDisk() const;
  // Writes the folders, their tables, the store and the name-to-ID map, then
  // the indexes and the header. Afterwards the store accepts no changes.
  // Answers false with lastError() set when the file could not be completed.
  bool close();
  // Gives the store up: its file is never completed and never takes its
  // path, and a later close() fails. Afterwards the store accepts no changes.
  void abandon();
  bool closed() const { return closed_; }
  const std::string& lastError() const { return lastError_; }
  // Why the file could not be written, empty while it could.
  const std::string& writeFailure() const;

  // For folders and messages of this store.
  NodeDatabaseWriter& writer() { return *writer_; }
  // The spill file beside the store's file that the folders' contents tables
  // keep their rows in; null for a store made on a caller's writer (its
  // tables keep their rows in memory).
  base::SpillFile* tableSpill() { return tableSpill_.get(); }
  // Breaks the store when its spill file failed: writeFailure() says why.
  void spillFailed(const base::SpillFileError& failure);
  uint32_t allocateNid(uint8_t nidType);
  void setLastError(std::string error) { lastError_ = std::move(error); }
  void registerFolder(PstFolder* folder);
  void unregisterFolder(uint32_t nid);
  // Whether `bytes` more node content fits below the size limit with room
  // left for what close() writes; a store without limit always has room.
  bool hasRoomFor(uint64_t bytes) const;
  bool sizeLimited() const { return maxFileSize_ != 0; }
  // Whether less than a sixteenth of the size limit is left: a writer of many
  // items begins a new file then, before an item fails for want of room.
  bool nearlyFull() const { return sizeLimited() && !hasRoomFor(maxFileSize_ / 16); }
  // Counts bytes that close() will write for a saved message or a new folder.
  void addCloseBytes(uint64_t bytes) { closeBytes_ += bytes; }
  // A 16-byte key unique within the store, for search and record keys.
  std::vector<uint8_t> newUniqueKey();
  prop::FILETIME now() const;

 private:
  PstStore(std::unique_ptr<NodeDatabaseWriter> writer, std::unique_ptr<base::SpillFile> tableSpill, LayoutKind format);
  static std::unique_ptr<PstStore> create(std::unique_ptr<NodeDatabaseWriter> writer,
                                          std::unique_ptr<base::SpillFile> tableSpill, uint64_t maxFileSize,
                                          std::string_view displayNameUtf8, std::string* error);
  void buildInitialFolders(std::string_view displayNameUtf8);
  PstFolder* createStandardFolder(const StandardFolderInfo& info);
  void setBinaryProperty(prop::ULONG tag, const std::vector<uint8_t>& bytes);
  prop::GUID newGuid();

  std::unique_ptr<NodeDatabaseWriter> writer_;
  std::unique_ptr<base::SpillFile> tableSpill_;
  std::string spillFailure_;
  LayoutKind format_;
  prop::GUID recordKey_{};
  PropertyBag properties_;
  NamedPropertyMap namedProperties_;
  std::unique_ptr<PstFolder> root_;
  std::unordered_map<uint32_t, PstFolder*> folderIndex_;
  std::unordered_map<int, uint32_t> standardFolders_;  // StandardFolder -> NID
  uint32_t validFolderMask_ = 0;
  uint64_t maxFileSize_ = 0;
  uint64_t closeBytes_ = 0;
  uint64_t keySeed_ = 0;
  uint64_t keyCounter_ = 0;
  prop::GUID indexIds_[2] = {};
  prop::FILETIME created_{};
  std::string lastError_;
  bool closed_ = false;
};

}  // namespace veltra::pst
