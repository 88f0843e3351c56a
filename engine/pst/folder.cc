#include "engine/pst/folder.h"

#include <algorithm>
#include <cstring>

#include "engine/ndb/layout.h"
#include "engine/prop/property_constants.h"
#include "engine/prop/property_tags.h"
#include "engine/pst/message.h"
#include "engine/pst/node_database_writer.h"
#include "engine/pst/property_context_builder.h"
#include "engine/pst/store.h"
#include "engine/pst/table_templates.h"

namespace veltra::pst {
namespace {

using prop::SPropValue;
using prop::ULONG;

// The search criteria of a new search folder: its search state, nothing else.
constexpr ULONG kTagSearchFolderState = prop::makeTag(0x660B, prop::PT_LONG);

uint32_t siblingNid(uint32_t nid, uint8_t type) { return (nid & ~0x1Fu) | type; }

bool computedByFolder(ULONG tag) {
  const uint16_t id = prop::propId(tag);
  for (ULONG computed : {prop::PR_ENTRYID, prop::PR_PARENT_ENTRYID, prop::PR_RECORD_KEY, prop::PR_STORE_RECORD_KEY,
                         prop::PR_CONTENT_COUNT, prop::PR_CONTENT_UNREAD, prop::PR_ASSOC_CONTENT_COUNT,
                         prop::PR_SUBFOLDERS, prop::PR_OBJECT_TYPE}) {
    if (id == prop::propId(computed)) return true;
  }
  return false;
}

std::string textOf(const SPropValue& value) {
  if (prop::propType(value.ulPropTag) == prop::PT_STRING8) return value.Value.lpszA ? value.Value.lpszA : "";
  return {};
}

// A display name as the key of the subfolder index: the text's own code
// units, so that names compare exactly as they are stored.
std::string nameKey(const SPropValue& name) {
  if (prop::propType(name.ulPropTag) != prop::PT_UNICODE) return textOf(name);
  const std::u16string_view text = name.Value.lpszW != nullptr ? name.Value.lpszW : u"";
  return std::string(reinterpret_cast<const char*>(text.data()), text.size() * sizeof(char16_t));
}

}  // namespace

PstFolder::PstFolder(PstStore& store, PstFolder* parent, uint32_t nid, bool searchFolder)
    : store_(store),
      parent_(parent),
      nid_(nid),
      searchFolder_(searchFolder),
      hierarchy_(store.format(), tableColumns(TableTemplate::Hierarchy, store.format())),
      contents_(store.format(),
                tableColumns(searchFolder ? TableTemplate::SearchContents : TableTemplate::Contents, store.format()),
                store.tableSpill()),
      associatedContents_(store.format(), tableColumns(TableTemplate::AssociatedContents, store.format()),
                          store.tableSpill()) {
  auto binary = [this](ULONG tag, const std::vector<uint8_t>& bytes) {
    SPropValue value{};
    value.ulPropTag = tag;
    value.Value.bin = {static_cast<ULONG>(bytes.size()), const_cast<uint8_t*>(bytes.data())};
    computed_.set(value);
  };
  binary(prop::PR_ENTRYID, entryId());
  binary(prop::PR_RECORD_KEY, entryId());
  binary(prop::PR_PARENT_ENTRYID, store.entryId(parent != nullptr ? parent->nid() : nid));
  SPropValue type{};
  type.ulPropTag = prop::PR_OBJECT_TYPE;
  type.Value.ul = prop::MAPI_FOLDER;
  computed_.set(type);
  setCount(prop::PR_CONTENT_COUNT, 0);
  setCount(prop::PR_CONTENT_UNREAD, 0);
  setCount(prop::PR_ASSOC_CONTENT_COUNT, 0);
  SPropValue subfolders{};
  subfolders.ulPropTag = prop::PR_SUBFOLDERS;
  subfolders.Value.b = 0;
  properties_.set(subfolders);
}

PstFolder::~PstFolder() = default;

std::vector<uint8_t> PstFolder::entryId() const { return store_.entryId(nid_); }

const SPropValue* PstFolder::property(ULONG tag) const {
  const SPropValue* value = computed_.find(tag);
  return value != nullptr ? value : properties_.find(tag);
}

void PstFolder::setCount(ULONG tag, uint32_t count) {
  SPropValue value{};
  value.ulPropTag = tag;
  value.Value.ul = count;
  // The content counts are stored in the folder's property context; the
  // associated count is only computed, as the client keeps it.
  if (tag == prop::PR_ASSOC_CONTENT_COUNT) {
    computed_.set(value);
  } else {
    properties_.set(value);
  }
}

bool PstFolder::hierarchyColumn(ULONG tag) const {
  const uint16_t id = prop::propId(tag);
  for (ULONG column : tableColumns(TableTemplate::Hierarchy, store_.format())) {
    if (prop::propId(column) == id) return true;
  }
  return false;
}

prop::HRESULT PstFolder::setProperty(const SPropValue& value) {
  if (store_.closed()) return prop::MAPI_E_OBJECT_DELETED;
  if (computedByFolder(value.ulPropTag)) return prop::MAPI_E_NO_ACCESS;
  if (!properties_.set(value)) return prop::MAPI_E_INVALID_TYPE;
  if (parent_ != nullptr && hierarchyColumn(value.ulPropTag)) parent_->subfolderChanged(*this);
  return prop::S_OK;
}

prop::HRESULT PstFolder::deleteProperty(ULONG tag) {
  if (store_.closed()) return prop::MAPI_E_OBJECT_DELETED;
  if (computedByFolder(tag)) return prop::MAPI_E_NO_ACCESS;
  if (!properties_.remove(tag)) return prop::MAPI_E_NOT_FOUND;
  if (parent_ != nullptr && hierarchyColumn(tag)) parent_->subfolderChanged(*this);
  return prop::S_OK;
}

PstFolder* PstFolder::findSubfolder(std::string_view nameUtf8) const {
  const prop::MapiBuffer<SPropValue> wanted = store_.textValue(prop::propId(prop::PR_DISPLAY_NAME), nameUtf8);
  // Of equally named subfolders, the first created.
  PstFolder* found = nullptr;
  uint64_t foundSequence = 0;
  const auto [first, last] = subfolderNames_.equal_range(nameKey(*wanted.get()));
  for (auto named = first; named != last; ++named) {
    const uint64_t sequence = subfolderKeys_.at(named->second).sequence;
    if (found == nullptr || sequence < foundSequence) found = named->second, foundSequence = sequence;
  }
  return found;
}

void PstFolder::indexSubfolderName(const PstFolder& child) {
  const auto known = subfolderKeys_.find(&child);
  if (known == subfolderKeys_.end()) return;
  IndexedName& indexed = known->second;
  if (indexed.named) {
    const auto [first, last] = subfolderNames_.equal_range(indexed.key);
    for (auto named = first; named != last; ++named) {
      if (named->second == &child) {
        subfolderNames_.erase(named);
        break;
      }
    }
  }
  const prop::MapiBuffer<SPropValue> anyName = store_.textValue(prop::propId(prop::PR_DISPLAY_NAME), "");
  const SPropValue* name = child.properties_.find(anyName->ulPropTag);
  indexed.named = name != nullptr;
  if (!indexed.named) return;
  indexed.key = nameKey(*name);
  subfolderNames_.emplace(indexed.key, const_cast<PstFolder*>(&child));
}

PstFolder* PstFolder::createFolder(std::string_view nameUtf8, bool openIfExists, prop::HRESULT* result) {
  prop::HRESULT outcome = prop::S_OK;
  PstFolder* folder = nullptr;
  if (store_.closed() || searchFolder_) {
    outcome = store_.closed() ? prop::MAPI_E_OBJECT_DELETED : prop::MAPI_E_NO_SUPPORT;
  } else if (PstFolder* existing = findSubfolder(nameUtf8)) {
    if (openIfExists) {
      folder = existing;
    } else {
      outcome = prop::MAPI_E_COLLISION;
    }
  } else {
    const prop::MapiBuffer<SPropValue> name = store_.textValue(prop::propId(prop::PR_DISPLAY_NAME), nameUtf8);
    folder = createFolder(std::vector<SPropValue>{*name.get()}, 0);
    if (folder == nullptr) outcome = prop::MAPI_E_CALL_FAILED;
  }
  if (result != nullptr) *result = outcome;
  return folder;
}

PstFolder* PstFolder::createFolder(std::vector<SPropValue> properties, uint32_t fixedNid) {
  if (store_.closed() || searchFolder_) return nullptr;
  const uint32_t nid = fixedNid != 0 ? fixedNid : store_.allocateNid(ndb::kNidTypeNormalFolder);
  auto child = std::make_unique<PstFolder>(store_, this, nid, ndb::nidType(nid) == ndb::kNidTypeSearchFolder);
  for (const SPropValue& value : properties) {
    if (!computedByFolder(value.ulPropTag)) child->properties_.set(value);
  }
  PstFolder* created = child.get();
  // Its property context and three tables, and its row in this folder's
  // hierarchy table, are written by close().
  constexpr uint64_t kFolderCloseBytes = 4096;
  store_.addCloseBytes(kFolderCloseBytes);
  subfolders_.push_back(std::move(child));
  subfolderKeys_.emplace(created, IndexedName{{}, false, nextSubfolderSequence_++});
  store_.registerFolder(created);
  subfolderChanged(*created);
  return created;
}

void PstFolder::subfolderChanged(const PstFolder& child) {
  indexSubfolderName(child);
  const std::vector<SPropValue> row = child.properties_.values();
  hierarchy_.setRow(child.nid(), row.data(), row.size());
  const bool hadSubfolders = property(prop::PR_SUBFOLDERS)->Value.b != 0;
  if (!hadSubfolders) {
    SPropValue subfolders{};
    subfolders.ulPropTag = prop::PR_SUBFOLDERS;
    subfolders.Value.b = 1;
    properties_.set(subfolders);
    if (parent_ != nullptr) parent_->subfolderChanged(*this);
  }
}

prop::HRESULT PstFolder::deleteFolder(uint32_t nid) {
  if (store_.closed()) return prop::MAPI_E_OBJECT_DELETED;
  const auto it = std::find_if(subfolders_.begin(), subfolders_.end(),
                               [nid](const std::unique_ptr<PstFolder>& child) { return child->nid() == nid; });
  if (it == subfolders_.end()) return prop::MAPI_E_NOT_FOUND;
  try {
    (*it)->deleteSubtree();
  } catch (const PstWriteError& failure) {
    store_.setLastError(failure.what());
    return prop::MAPI_E_DISK_ERROR;
  }
  const auto indexed = subfolderKeys_.find(it->get());
  if (indexed != subfolderKeys_.end() && indexed->second.named) {
    const auto [first, last] = subfolderNames_.equal_range(indexed->second.key);
    for (auto named = first; named != last; ++named) {
      if (named->second == it->get()) {
        subfolderNames_.erase(named);
        break;
      }
    }
  }
  subfolderKeys_.erase(it->get());
  subfolders_.erase(it);
  hierarchy_.removeRow(nid);
  if (subfolders_.empty()) {
    SPropValue subfolders{};
    subfolders.ulPropTag = prop::PR_SUBFOLDERS;
    subfolders.Value.b = 0;
    properties_.set(subfolders);
    if (parent_ != nullptr) parent_->subfolderChanged(*this);
  }
  return prop::S_OK;
}

void PstFolder::deleteSubtree() {
  for (const auto& child : subfolders_) child->deleteSubtree();
  NodeDatabaseWriter& writer = store_.writer();
  for (const TableContextBuilder* messages : {&contents_, &associatedContents_}) {
    for (const uint32_t nid : messages->rowIds()) {
      if (writer.hasNode(nid)) writer.deleteNode(nid);
    }
  }
  store_.unregisterFolder(nid_);
}

std::unique_ptr<PstMessage> PstFolder::createMessage(bool associated) {
  if (store_.closed() || searchFolder_) return nullptr;
  const uint32_t nid = store_.allocateNid(associated ? ndb::kNidTypeAssocMessage : ndb::kNidTypeNormalMessage);
  return std::make_unique<PstMessage>(store_, this, nid, associated, nullptr);
}

size_t PstFolder::messageCount(bool associated) const {
  return associated ? associatedContents_.rowCount() : contents_.rowCount();
}

void PstFolder::messageSaved(uint32_t messageNid, bool associated, bool unread, const std::vector<SPropValue>& row) {
  (associated ? associatedContents_ : contents_).setRow(messageNid, row.data(), row.size());
  if (!associated) {
    const auto known = std::lower_bound(unread_.begin(), unread_.end(), messageNid);
    const bool wasUnread = known != unread_.end() && *known == messageNid;
    if (wasUnread && !unread) unread_.erase(known);
    if (!wasUnread && unread) unread_.insert(known, messageNid);
  }
  updateCounts();
}

void PstFolder::updateCounts() {
  const uint32_t unread = static_cast<uint32_t>(unread_.size());
  const size_t messages = contents_.rowCount();
  const bool changed = property(prop::PR_CONTENT_COUNT)->Value.ul != messages ||
                       property(prop::PR_CONTENT_UNREAD)->Value.ul != unread;
  setCount(prop::PR_CONTENT_COUNT, static_cast<uint32_t>(messages));
  setCount(prop::PR_CONTENT_UNREAD, unread);
  setCount(prop::PR_ASSOC_CONTENT_COUNT, static_cast<uint32_t>(associatedContents_.rowCount()));
  if (changed && parent_ != nullptr) parent_->subfolderChanged(*this);
}

void PstFolder::writeNodes() {
  NodeDatabaseWriter& writer = store_.writer();
  const LayoutKind format = store_.format();
  {
    SubnodeNidAllocator subnodes;
    const std::vector<SPropValue> values = properties_.values();
    writer.putNode(nid_, parent_ != nullptr ? parent_->nid() : nid_,
                   buildPropertyContext(values.data(), values.size(), format, subnodes));
  }
  auto putTable = [&writer](uint32_t nid, const TableContextBuilder& table) {
    SubnodeNidAllocator subnodes;
    writer.putNode(nid, 0, table.build(subnodes));
  };
  if (searchFolder_) {
    writer.putNode(siblingNid(nid_, ndb::kNidTypeSearchUpdateQueue), 0, NodeContent{});
    SPropValue state{};
    state.ulPropTag = kTagSearchFolderState;
    state.Value.ul = 0;
    SubnodeNidAllocator subnodes;
    writer.putNode(siblingNid(nid_, ndb::kNidTypeSearchCriteria), 0, buildPropertyContext(&state, 1, format, subnodes));
    putTable(siblingNid(nid_, ndb::kNidTypeSearchContentsTable), contents_);
  } else {
    putTable(siblingNid(nid_, ndb::kNidTypeHierarchyTable), hierarchy_);
    putTable(siblingNid(nid_, ndb::kNidTypeContentsTable), contents_);
    putTable(siblingNid(nid_, ndb::kNidTypeAssocContentsTable), associatedContents_);
  }
  for (const auto& child : subfolders_) child->writeNodes();
}

}  // namespace veltra::pst
