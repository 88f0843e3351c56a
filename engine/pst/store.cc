#include "engine/pst/store.h"

#include <chrono>
#include <cstring>
#include <new>
#include <random>

#include "engine/ndb/layout.h"
#include "engine/prop/property_constants.h"
#include "engine/prop/property_tags.h"
#include "engine/prop/text_conversion.h"
#include "engine/pst/entry_id.h"
#include "engine/pst/folder.h"
#include "engine/pst/message.h"
#include "engine/pst/node_database_writer.h"
#include "engine/pst/output_io.h"
#include "engine/pst/property_context_builder.h"
#include "engine/pst/store_skeleton.h"

namespace veltra::pst {
namespace {

using prop::SPropValue;
using prop::ULONG;

// The client's spam search folder: a search folder below the root with
// fixed NIDs for itself, its update queue, criteria and contents table.
constexpr uint32_t kNidSpamSearchFolder = 0x2223;
constexpr const char* kSpamSearchFolderName = "SPAM Search Folder 2";


// Store properties the client sets in every new store.
constexpr ULONG kTagReplicaVersion = prop::makeTag(0x0E34, prop::PT_BINARY);
constexpr ULONG kTagReplicaFlags = prop::makeTag(0x0E38, prop::PT_LONG);
constexpr ULONG kTagPstLrNoRestrictions = prop::makeTag(0x6633, prop::PT_BOOLEAN);
constexpr ULONG kTagPstHiddenCount = prop::makeTag(0x66FA, prop::PT_LONG);
constexpr ULONG kTagPstHiddenUnread = prop::makeTag(0x66FC, prop::PT_LONG);

bool storeKeeps(ULONG tag) {
  const uint16_t id = prop::propId(tag);
  if (id == prop::propId(prop::PR_RECORD_KEY) || id == prop::propId(prop::PR_STORE_RECORD_KEY) ||
      id == prop::propId(prop::PR_VALID_FOLDER_MASK)) {
    return true;
  }
  for (const StandardFolderInfo& info : standardFolders()) {
    if (info.storeProperty && id == prop::propId(info.reportedTag)) return true;
  }
  return false;
}

// The 16 bytes of a GUID as the file holds them.
std::vector<uint8_t> guidBytes(const prop::GUID& guid) {
  const std::vector<uint8_t> id = makeEntryId(guid, 0);
  return std::vector<uint8_t>(id.begin() + 4, id.begin() + 20);
}

}  // namespace

PstStore::PstStore(std::unique_ptr<NodeDatabaseWriter> writer, std::unique_ptr<base::SpillFile> tableSpill,
                   LayoutKind format)
    : writer_(std::move(writer)), tableSpill_(std::move(tableSpill)), format_(format) {
  std::random_device device;
  keySeed_ = (static_cast<uint64_t>(device()) << 32) ^ device() ^
             static_cast<uint64_t>(std::chrono::steady_clock::now().time_since_epoch().count());
}

PstStore::~PstStore() = default;

std::unique_ptr<PstStore> PstStore::create(const std::string& path, LayoutKind format, NodeEncoding crypt,
                                           std::string_view displayNameUtf8, std::string* error) {
  return create(path, format, crypt, 0, displayNameUtf8, error);
}

std::unique_ptr<PstStore> PstStore::create(const std::string& path, LayoutKind format, NodeEncoding crypt,
                                           uint64_t maxFileSize, std::string_view displayNameUtf8,
                                           std::string* error) {
  if (maxFileSize == 0) maxFileSize = outputIo().largestFile(format);
  std::unique_ptr<NodeDatabaseWriter> writer = NodeDatabaseWriter::create(path, format, crypt, maxFileSize, error);
  if (!writer) return nullptr;
  std::unique_ptr<base::SpillFile> tableSpill;
  try {
    tableSpill = base::SpillFile::beside(path);
  } catch (const base::SpillFileError& failure) {
    if (error != nullptr) *error = failure.description();
    return nullptr;
  }
  return create(std::move(writer), std::move(tableSpill), maxFileSize, displayNameUtf8, error);
}

std::unique_ptr<PstStore> PstStore::create(std::unique_ptr<NodeDatabaseWriter> writer, uint64_t maxFileSize,
                                           std::string_view displayNameUtf8, std::string* error) {
  return create(std::move(writer), nullptr, maxFileSize, displayNameUtf8, error);
}

std::unique_ptr<PstStore> PstStore::create(std::unique_ptr<NodeDatabaseWriter> writer,
                                           std::unique_ptr<base::SpillFile> tableSpill, uint64_t maxFileSize,
                                           std::string_view displayNameUtf8, std::string* error) {
  const LayoutKind format = writer->format();
  std::unique_ptr<PstStore> store(new PstStore(std::move(writer), std::move(tableSpill), format));
  store->maxFileSize_ = maxFileSize;
  try {
    store->buildInitialFolders(displayNameUtf8);
  } catch (const std::exception& failure) {
    if (error != nullptr) *error = failure.what();
    return nullptr;
  } catch (const base::SpillFileError& failure) {
    if (error != nullptr) *error = failure.description();
    return nullptr;
  }
  return store;
}

uint16_t PstStore::stringType() const { return unicode() ? prop::PT_UNICODE : prop::PT_STRING8; }

prop::MapiBuffer<SPropValue> PstStore::textValue(uint16_t propId, std::string_view utf8) const {
  SPropValue value{};
  if (unicode()) {
    std::u16string text = prop::utf8ToUtf16(utf8);
    value.ulPropTag = prop::makeTag(propId, prop::PT_UNICODE);
    value.Value.lpszW = text.data();
    return copyPropertyValue(value);
  }
  std::string text = prop::utf8ToCodePage(utf8, prop::kDefaultCodePage);
  value.ulPropTag = prop::makeTag(propId, prop::PT_STRING8);
  value.Value.lpszA = text.data();
  return copyPropertyValue(value);
}

std::vector<uint8_t> PstStore::entryId(uint32_t nid) const { return makeEntryId(recordKey_, nid); }

uint32_t PstStore::nidFromEntryId(const uint8_t* bytes, size_t size) const {
  return entryIdNid(bytes, size, recordKey_);
}

const SPropValue* PstStore::property(ULONG tag) const { return properties_.find(tag); }

prop::HRESULT PstStore::setProperty(const SPropValue& value) {
  if (closed_) return prop::MAPI_E_OBJECT_DELETED;
  if (storeKeeps(value.ulPropTag)) return prop::MAPI_E_NO_ACCESS;
  return properties_.set(value) ? prop::S_OK : prop::MAPI_E_INVALID_TYPE;
}

uint16_t PstStore::namedPropertyId(const PropertyName& name, bool create) {
  return namedProperties_.idOf(name, create && !closed_);
}

std::optional<PropertyName> PstStore::propertyName(uint16_t id) const { return namedProperties_.nameOf(id); }

prop::GUID PstStore::newGuid() {
  const std::vector<uint8_t> key = newUniqueKey();
  prop::GUID guid{};
  std::memcpy(&guid, key.data(), sizeof(guid));
  // Version 4 (random) form.
  guid.Data3 = static_cast<uint16_t>((guid.Data3 & 0x0FFF) | 0x4000);
  guid.Data4[0] = static_cast<uint8_t>((guid.Data4[0] & 0x3F) | 0x80);
  return guid;
}

std::vector<uint8_t> PstStore::newUniqueKey() {
  // splitmix64 over a random seed and a counter: distinct for every call.
  std::vector<uint8_t> key(16);
  for (int half = 0; half < 2; ++half) {
    uint64_t z = keySeed_ + 0x9E3779B97F4A7C15ull * ++keyCounter_;
    z = (z ^ (z >> 30)) * 0xBF58476D1CE4E5B9ull;
    z = (z ^ (z >> 27)) * 0x94D049BB133111EBull;
    z ^= z >> 31;
    for (int i = 0; i < 8; ++i) key[half * 8 + i] = static_cast<uint8_t>(z >> (8 * i));
  }
  return key;
}

prop::FILETIME PstStore::now() const {
  // 100-ns intervals since 1601-01-01.
  const auto since1970 = std::chrono::duration_cast<std::chrono::nanoseconds>(
                             std::chrono::system_clock::now().time_since_epoch())
                             .count();
  const uint64_t ticks = static_cast<uint64_t>(since1970 / 100) + 116444736000000000ull;
  return {static_cast<uint32_t>(ticks), static_cast<uint32_t>(ticks >> 32)};
}

void PstStore::setBinaryProperty(ULONG tag, const std::vector<uint8_t>& bytes) {
  SPropValue value{};
  value.ulPropTag = tag;
  value.Value.bin = {static_cast<ULONG>(bytes.size()), const_cast<uint8_t*>(bytes.data())};
  properties_.set(value);
}

void PstStore::buildInitialFolders(std::string_view displayNameUtf8) {
  recordKey_ = newGuid();
  indexIds_[0] = newGuid();
  indexIds_[1] = newGuid();
  created_ = now();

  const std::vector<uint8_t> recordKey = guidBytes(recordKey_);
  setBinaryProperty(prop::PR_RECORD_KEY, recordKey);
  // Replica version: one version of this store's own replica GUID.
  std::vector<uint8_t> replica(24, 0);
  replica[0] = 1;
  const std::vector<uint8_t> replicaGuid = guidBytes(newGuid());
  std::memcpy(replica.data() + 4, replicaGuid.data(), 16);
  replica[20] = 1;
  setBinaryProperty(kTagReplicaVersion, replica);
  auto setLong = [this](ULONG tag, uint32_t number) {
    SPropValue value{};
    value.ulPropTag = tag;
    value.Value.ul = number;
    properties_.set(value);
  };
  setLong(kTagReplicaFlags, 0);
  setLong(kTagPstHiddenCount, 0x000E0011);
  setLong(kTagPstHiddenUnread, 0x0018B2B3);
  setLong(prop::PR_PST_PASSWORD, 0);
  setLong(prop::PR_VALID_FOLDER_MASK, 0);
  SPropValue flag{};
  flag.ulPropTag = kTagPstLrNoRestrictions;
  flag.Value.b = 1;
  properties_.set(flag);
  properties_.set(*textValue(prop::propId(prop::PR_DISPLAY_NAME), displayNameUtf8).get());

  root_ = std::make_unique<PstFolder>(*this, nullptr, ndb::kNidRootFolder, false);
  root_->setProperty(*textValue(prop::propId(prop::PR_DISPLAY_NAME), "").get());
  registerFolder(root_.get());

  // The folders in the order the client creates them, which gives them the
  // same NIDs as in the client's stores.
  standardFolder(StandardFolder::IpmSubtree, true);
  standardFolder(StandardFolder::Finder, true);
  standardFolder(StandardFolder::DeletedItems, true);
  standardFolder(StandardFolder::CommonViews, true);

  std::vector<SPropValue> spam;
  prop::MapiBuffer<SPropValue> spamName =
      textValue(prop::propId(prop::PR_DISPLAY_NAME), kSpamSearchFolderName);
  spam.push_back(*spamName.get());
  root_->createFolder(std::move(spam), kNidSpamSearchFolder);
}

uint32_t PstStore::allocateNid(uint8_t nidType) { return writer_->allocateNid(nidType); }

void PstStore::registerFolder(PstFolder* folder) { folderIndex_[folder->nid()] = folder; }

void PstStore::unregisterFolder(uint32_t nid) {
  folderIndex_.erase(nid);
  for (auto it = standardFolders_.begin(); it != standardFolders_.end();) {
    if (it->second != nid) {
      ++it;
      continue;
    }
    const StandardFolderInfo& info = standardFolderInfo(static_cast<StandardFolder>(it->first));
    validFolderMask_ &= ~info.validMaskBit;
    if (info.storeProperty) properties_.remove(info.reportedTag);
    it = standardFolders_.erase(it);
  }
  SPropValue mask{};
  mask.ulPropTag = prop::PR_VALID_FOLDER_MASK;
  mask.Value.ul = validFolderMask_;
  properties_.set(mask);
}

PstFolder* PstStore::findFolder(uint32_t nid) {
  const auto it = folderIndex_.find(nid);
  return it == folderIndex_.end() ? nullptr : it->second;
}

PstFolder& PstStore::ipmSubtree() { return *standardFolder(StandardFolder::IpmSubtree, true); }

PstFolder* PstStore::standardFolder(StandardFolder folder, bool create) {
  const auto it = standardFolders_.find(static_cast<int>(folder));
  if (it != standardFolders_.end()) {
    if (PstFolder* found = findFolder(it->second)) return found;
  }
  if (!create || closed_) return nullptr;
  return createStandardFolder(standardFolderInfo(folder));
}

PstFolder* PstStore::createStandardFolder(const StandardFolderInfo& info) {
  PstFolder* parent = info.belowRoot ? root_.get() : standardFolder(StandardFolder::IpmSubtree, true);
  if (parent == nullptr) return nullptr;
  PstFolder* folder = parent->findSubfolder(info.displayName);
  if (folder == nullptr) {
    std::vector<prop::MapiBuffer<SPropValue>> owned;
    owned.push_back(textValue(prop::propId(prop::PR_DISPLAY_NAME), info.displayName));
    if (info.comment != nullptr) owned.push_back(textValue(prop::propId(prop::PR_COMMENT), info.comment));
    if (info.containerClass != nullptr) {
      owned.push_back(textValue(prop::propId(prop::PR_CONTAINER_CLASS), info.containerClass));
    }
    std::vector<SPropValue> props;
    for (const auto& value : owned) props.push_back(*value.get());
    folder = parent->createFolder(std::move(props), 0);
  }
  if (folder == nullptr) return nullptr;
  standardFolders_[static_cast<int>(info.folder)] = folder->nid();
  validFolderMask_ |= info.validMaskBit;
  SPropValue mask{};
  mask.ulPropTag = prop::PR_VALID_FOLDER_MASK;
  mask.Value.ul = validFolderMask_;
  properties_.set(mask);
  if (info.storeProperty) setBinaryProperty(info.reportedTag, folder->entryId());
  if (info.rootEntryIdTag != 0) {
    const std::vector<uint8_t> id = folder->entryId();
    SPropValue value{};
    value.ulPropTag = info.rootEntryIdTag;
    value.Value.bin = {static_cast<ULONG>(id.size()), const_cast<uint8_t*>(id.data())};
    root_->setProperty(value);
  }
  return folder;
}

std::vector<StandardFolderEntry> PstStore::validateIpmSubtree(uint32_t* validFolderMask) {
  std::vector<StandardFolderEntry> entries;
  for (StandardFolder folder :
       {StandardFolder::IpmSubtree, StandardFolder::Inbox, StandardFolder::Outbox, StandardFolder::DeletedItems,
        StandardFolder::SentItems, StandardFolder::Views, StandardFolder::CommonViews, StandardFolder::Finder}) {
    PstFolder* found = standardFolder(folder, true);
    if (found == nullptr) continue;
    entries.push_back({folder, standardFolderInfo(folder).reportedTag, found->entryId()});
  }
  if (validFolderMask != nullptr) *validFolderMask = validFolderMask_;
  return entries;
}

uint64_t PstStore::fileSize() const { return writer_->fileSize(); }

uint64_t PstStore::sizeOnDisk() const { return writer_->sizeOnDisk(); }

const std::string& PstStore::writeFailure() const {
  return spillFailure_.empty() ? writer_->writeFailure() : spillFailure_;
}

void PstStore::spillFailed(const base::SpillFileError& failure) {
  if (spillFailure_.empty()) spillFailure_ = failure.description();
  lastError_ = spillFailure_;
}

bool PstStore::hasRoomFor(uint64_t bytes) const {
  if (maxFileSize_ == 0) return true;
  // What close() adds besides the counted table rows and folders: the store,
  // the name-to-ID map, the skeleton nodes and the indexes over all of them.
  constexpr uint64_t kCloseReserve = 1 << 20;
  return writer_->fileSize() + bytes + closeBytes_ + kCloseReserve <= maxFileSize_;
}

void PstStore::abandon() {
  if (closed_) return;
  closed_ = true;
  lastError_ = "the store was given up before it was complete";
}

bool PstStore::close() {
  if (closed_) return lastError_.empty();
  closed_ = true;
  try {
    root_->writeNodes();
    SubnodeNidAllocator subnodes;
    const std::vector<SPropValue> values = properties_.values();
    writer_->putNode(ndb::kNidMessageStore, 0, buildPropertyContext(values.data(), values.size(), format_, subnodes));
    writer_->putNode(ndb::kNidNameToIdMap, 0, namedProperties_.build(format_));

    StoreSkeleton skeleton;
    skeleton.format = format_;
    const PstFolder* inbox = const_cast<PstStore*>(this)->standardFolder(StandardFolder::Inbox, false);
    skeleton.receiveFolderNid = inbox != nullptr ? inbox->nid() : ndb::kNidRootFolder;
    if (findFolder(kNidSpamSearchFolder) != nullptr) skeleton.searchFolders.push_back(kNidSpamSearchFolder);
    skeleton.indexedFolders.push_back(ndb::kNidMessageStore);
    for (StandardFolder folder : {StandardFolder::IpmSubtree, StandardFolder::Finder, StandardFolder::DeletedItems,
                                  StandardFolder::CommonViews}) {
      if (const PstFolder* found = standardFolder(folder, false)) skeleton.indexedFolders.push_back(found->nid());
    }
    skeleton.indexIds[0] = indexIds_[0];
    skeleton.indexIds[1] = indexIds_[1];
    skeleton.created = created_;
    writeStoreSkeleton(*writer_, skeleton);
    writer_->close();
  } catch (const std::bad_alloc&) {
    lastError_ = "not enough memory to complete the store";
    return false;
  } catch (const base::SpillFileError& failure) {
    spillFailed(failure);
    return false;
  } catch (const std::exception& failure) {
    lastError_ = failure.what();
    return false;
  }
  return true;
}

}  // namespace veltra::pst
