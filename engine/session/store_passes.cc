#include "engine/session/store_passes.h"

#include <algorithm>
#include <cstring>
#include <map>
#include <memory>
#include <unordered_set>
#include <vector>

#include "engine/ltp/name_map_format.h"
#include "engine/ltp/name_map_records.h"
#include "engine/ltp/node_record_source.h"
#include "engine/ltp/object_kind.h"
#include "engine/ltp/property_context.h"
#include "engine/ndb/damaged_copies.h"
#include "engine/ndb/layout.h"
#include "engine/ndb/little_endian.h"
#include "engine/output/folder_operations.h"
#include "engine/prop/mapi_memory.h"
#include "engine/prop/property_constants.h"
#include "engine/prop/property_tags.h"
#include "engine/prop/text_conversion.h"
#include "engine/pst/standard_folder.h"
#include "engine/pst/store.h"
#include "engine/session/property_writer.h"

namespace veltra::session {
namespace {

using prop::SPropValue;

// The IPM subtree of an offline folder file.
constexpr uint32_t kNidOfflineIpmSubtree = 0x2142;

// A special folder's entry ID: flags, provider UID, then the folder's NID.
constexpr size_t kEntryIdNidOffset = 20;
constexpr size_t kEntryIdMinimumSize = 24;

constexpr prop::ULONG kSpecialFolderTags[] = {
    prop::PR_IPM_SUBTREE_ENTRYID, prop::PR_IPM_OUTBOX_ENTRYID, prop::PR_IPM_WASTEBASKET_ENTRYID,
    prop::PR_IPM_SENTMAIL_ENTRYID, prop::PR_VIEWS_ENTRYID, prop::PR_COMMON_VIEWS_ENTRYID,
    prop::PR_FINDER_ENTRYID};

// The node of `nid`, prepared, when the index has it and it holds a
// property context and the output store is open; else null.
ndb::NodeRecord* preparedPropertyNode(PassContext& context, uint32_t nid) {
  ndb::NodeRecord* node = context.reader.nodeIndex().find(nid);
  if (node == nullptr || context.store.pstStore() == nullptr) return nullptr;
  node->prepare(ndb::NodeEncoding::Unknown);
  return ltp::heapClient(*node) == ltp::HeapClient::PropertyContext ? node : nullptr;
}

// The folder NID a special folder's entry ID names; 0 when the value is no
// such entry ID or names no folder.
uint32_t folderNidOf(const SPropValue& value) {
  if (prop::propType(value.ulPropTag) != prop::PT_BINARY || value.Value.bin.cb < kEntryIdMinimumSize ||
      value.Value.bin.lpb == nullptr) {
    return 0;
  }
  const uint32_t nid = ndb::loadU32(value.Value.bin.lpb + kEntryIdNidOffset);
  return ltp::mapiObjectTypeOfNid(nid) == ltp::ObjectType::Folder ? nid : 0;
}

// The source folder bound to the output's standard folder under `tag` that
// the node index holds; 0 when none is.
uint32_t boundNid(PassContext& context, prop::ULONG tag) {
  const pst::PstFolder* standard = context.store.folder(tag);
  if (standard == nullptr) return 0;
  for (const auto& [nid, folder] : context.session.folderMap) {
    if (folder == standard && context.reader.nodeIndex().find(nid) != nullptr) return nid;
  }
  return 0;
}

// Binds the source folders that special-folder entry IDs among `props` name
// to the output's standard folders, for each standard folder that no folder
// of the node index is bound to yet. The caller passes only properties read
// from blocks that pass their CRC: an entry ID from a damaged copy may name
// any folder.
void bindSpecialFolders(PassContext& context, uint32_t count, const SPropValue* props) {
  for (uint32_t i = 0; i < count; ++i) {
    const SPropValue& value = props[i];
    const uint32_t nid = folderNidOf(value);
    for (prop::ULONG tag : kSpecialFolderTags) {
      if (value.ulPropTag != tag || nid == 0 || boundNid(context, tag) != 0) continue;
      context.session.folderMap[nid] = context.store.folder(tag);
    }
  }
}

// Names the mail client gives the top of the visible folder tree.
constexpr const char* kSubtreeNames[] = {"Top of Personal Folders", "Top of Outlook data file", "IPM_SUBTREE"};

// Where nothing names the source's IPM subtree (its store object is lost):
// the folder directly below the root that carries the name of a top of the
// visible folder tree (the output's own among them) is bound to the output
// IPM subtree; answers its NID, 0 when there is none.
uint32_t bindSubtreeByName(PassContext& context) {
  const ndb::NodeRecord* root = context.reader.nodeIndex().find(ndb::kNidRootFolder);
  pst::PstFolder* subtree = context.store.folder(prop::PR_IPM_SUBTREE_ENTRYID);
  if (root == nullptr || subtree == nullptr) return 0;
  const std::string outputName = output::folderDisplayName(subtree);
  for (uint32_t child : context.reader.nodeIndex().children(*root)) {
    ndb::NodeRecord* folder = preparedPropertyNode(context, child);
    if (folder == nullptr || ltp::mapiObjectTypeOfNid(child) != ltp::ObjectType::Folder) continue;
    const std::string name = ltp::sourceDisplayName(*folder);
    if (name.empty() || (name != outputName && std::find(std::begin(kSubtreeNames), std::end(kSubtreeNames), name) ==
                                                   std::end(kSubtreeNames))) {
      continue;
    }
    context.session.folderMap[child] = subtree;
    return child;
  }
  return 0;
}

// A store whose store object names no special folder (offline folder files
// keep none there): the folders directly below the source's IPM subtree
// that carry the name of one of the output's standard folders are merged
// into it, so that the output does not hold two of each.
void mergeSpecialFoldersByName(PassContext& context, uint32_t sourceSubtree) {
  const ndb::NodeRecord* subtree = context.reader.nodeIndex().find(sourceSubtree);
  if (subtree == nullptr) return;
  for (prop::ULONG tag : {prop::PR_IPM_OUTBOX_ENTRYID, prop::PR_IPM_WASTEBASKET_ENTRYID, prop::PR_IPM_SENTMAIL_ENTRYID}) {
    pst::PstFolder* standard = context.store.folder(tag);
    if (boundNid(context, tag) != 0 || standard == nullptr) continue;
    const std::string name = output::folderDisplayName(standard);
    for (uint32_t child : context.reader.nodeIndex().children(*subtree)) {
      ndb::NodeRecord* folder = preparedPropertyNode(context, child);
      if (folder == nullptr || ltp::mapiObjectTypeOfNid(child) != ltp::ObjectType::Folder || name.empty() ||
          ltp::sourceDisplayName(*folder) != name || context.session.folderMap.count(child) != 0) {
        continue;
      }
      context.session.folderMap[child] = standard;
      break;
    }
  }
}

// The mail client's default folders (Calendar, Contacts, ...) that the
// entry IDs among `props` name, by NID; a NID named already keeps its kind.
void noteDefaultFolders(uint32_t count, const SPropValue* props, std::map<uint32_t, pst::StandardFolder>& found) {
  for (uint32_t i = 0; i < count; ++i) {
    const uint32_t nid = folderNidOf(props[i]);
    if (nid == 0) continue;
    for (const pst::StandardFolderInfo& info : pst::standardFolders()) {
      if (info.rootEntryIdTag != 0 && info.rootEntryIdTag == props[i].ulPropTag) found.try_emplace(nid, info.folder);
    }
  }
}

// The source's Inbox, read whole: the folder directly below the source's
// IPM subtree that carries the output Inbox's name; null when there is none.
ndb::NodeRecord* intactSourceInbox(PassContext& context, uint32_t sourceSubtree) {
  const ndb::NodeRecord* subtree = context.reader.nodeIndex().find(sourceSubtree);
  if (subtree == nullptr || context.store.inboxName().empty()) return nullptr;
  for (uint32_t child : context.reader.nodeIndex().children(*subtree)) {
    ndb::NodeRecord* folder = preparedPropertyNode(context, child);
    if (folder != nullptr && !ndb::usesDamagedCopy(*folder) &&
        ltp::mapiObjectTypeOfNid(child) == ltp::ObjectType::Folder &&
        ltp::sourceDisplayName(*folder) == context.store.inboxName()) {
      return folder;
    }
  }
  return nullptr;
}

// Whether the source folder `nid` has lost what names it: its node, its
// property context or its display name, with no name from its parent's
// hierarchy table in their place.
bool folderNameLost(PassContext& context, uint32_t nid) {
  if (context.session.indexRepair.folderNames.count(nid) != 0) return false;
  ndb::NodeRecord* folder = preparedPropertyNode(context, nid);
  return folder == nullptr || ltp::sourceDisplayName(*folder).empty();
}

// Special folders the damage took whole, with their parent's hierarchy
// table, while nodes of the index still name them as their parent: a
// default folder that `defaults` names and that lost its name is bound to
// the output's standard folder of its kind, created below the IPM subtree;
// a bound folder whose node is gone gets an entry without data below the
// source's IPM subtree (or the root folder), so that the folder walk writes
// what names it as parent into its standard folder.
void bindLostFolders(PassContext& context, uint32_t sourceSubtree,
                     const std::map<uint32_t, pst::StandardFolder>& defaults) {
  if (context.store.pstStore() == nullptr) return;
  RecoverySession& session = context.session;
  ndb::NodeMap& index = context.reader.nodeIndex();
  std::vector<std::pair<uint32_t, pst::StandardFolder>> lostDefaults;
  for (const auto& [nid, standard] : defaults) {
    if (session.folderMap.count(nid) == 0 && folderNameLost(context, nid)) lostDefaults.emplace_back(nid, standard);
  }
  std::unordered_set<uint32_t> gone;
  for (const auto& [nid, folder] : session.folderMap) {
    if (folder != nullptr && index.find(nid) == nullptr) gone.insert(nid);
  }
  for (const auto& [nid, standard] : lostDefaults) {
    if (index.find(nid) == nullptr) gone.insert(nid);
  }
  std::unordered_set<uint32_t> parents;
  if (!gone.empty()) {
    index.forEach([&](uint32_t, ndb::NodeMap::List& candidates) {
      if (!candidates.empty() && gone.count(candidates.back()->nidParent) != 0) {
        parents.insert(candidates.back()->nidParent);
      }
    });
  }
  for (const auto& [nid, standard] : lostDefaults) {
    const ndb::NodeRecord* node = index.find(nid);
    if (node != nullptr ? index.children(*node).empty() : parents.count(nid) == 0) continue;
    if (pst::PstFolder* folder = context.store.pstStore()->standardFolder(standard, true)) {
      session.folderMap[nid] = folder;
    }
  }
  const uint32_t parent = index.find(sourceSubtree) != nullptr ? sourceSubtree : ndb::kNidRootFolder;
  bool placed = false;
  for (uint32_t nid : parents) {
    if (session.folderMap.count(nid) == 0 || nid == parent) continue;
    index.add(ndb::NodeRecord(&context.reader, nid, 0, 0, parent));
    placed = true;
  }
  if (placed) context.reader.linkChildren();
}

}  // namespace

int mapNamedProperties(PassContext& context) {
  context.session.namedPropMap.clear();
  pst::PstStore* output = context.store.pstStore();
  if (output == nullptr || !context.session.indexRepair.nameMapFound) return 0;
  if (ndb::NodeRecord* node = context.reader.nodeIndex().find(ndb::kNidNameToIdMap)) node->markRecovered(1);
  for (const ltp::NamedPropertyRecord& record : context.session.indexRepair.namedProperties) {
    const uint16_t id = output->namedPropertyId(record.name, true);
    if (id != 0) context.session.namedPropMap[ltp::kFirstNamedPropertyId + record.propertyIndex] = id;
  }
  return 1;
}

int copyStoreProperties(PassContext& context) {
  RecoverySession& session = context.session;
  session.folderMap.clear();
  session.folderNameMap.clear();
  ndb::NodeRecord* node = preparedPropertyNode(context, ndb::kNidMessageStore);
  if (node != nullptr) {
    pst::PstStore* output = context.store.pstStore();
    uint32_t count = 0;
    SPropValue* props = nullptr;
    ltp::readAllProperties(*node, count, props);
    prop::MapiBuffer<SPropValue> owned(props);
    const uint32_t codePage = codePageOf(count, props, prop::kDefaultCodePage);
    for (uint32_t i = 0; i < count; ++i) {
      const SPropValue& value = props[i];
      if ((value.ulPropTag == prop::PR_DISPLAY_NAME_A && value.Value.lpszA != nullptr && value.Value.lpszA[0] != 0) ||
          (value.ulPropTag == prop::PR_DISPLAY_NAME_W && value.Value.lpszW != nullptr && value.Value.lpszW[0] != 0)) {
        copyProperty(context, *node, value, output, codePage);
      }
    }
    if (!ndb::usesDamagedCopy(*node)) bindSpecialFolders(context, count, props);
    node->markRecovered(1);
  }
  // Where the store object names no special folder, the root folder may; it
  // also names the mail client's default folders, as the Inbox does.
  std::map<uint32_t, pst::StandardFolder> defaults;
  ndb::NodeRecord* root = preparedPropertyNode(context, ndb::kNidRootFolder);
  if (root != nullptr && !ndb::usesDamagedCopy(*root)) {
    uint32_t count = 0;
    SPropValue* props = nullptr;
    ltp::readAllProperties(*root, count, props);
    prop::MapiBuffer<SPropValue> owned(props);
    bindSpecialFolders(context, count, props);
    noteDefaultFolders(count, props, defaults);
  }

  uint32_t sourceSubtree = boundNid(context, prop::PR_IPM_SUBTREE_ENTRYID);
  if (session.options.offlineFolderSource) {
    session.folderMap[kNidOfflineIpmSubtree] = context.store.folder(prop::PR_IPM_SUBTREE_ENTRYID);
    if (sourceSubtree == 0 && context.reader.nodeIndex().find(kNidOfflineIpmSubtree) != nullptr) {
      sourceSubtree = kNidOfflineIpmSubtree;
    }
  }
  if (sourceSubtree == 0) sourceSubtree = bindSubtreeByName(context);
  mergeSpecialFoldersByName(context, sourceSubtree);
  session.folderNameMap[context.store.inboxName()] = context.store.folder(prop::PR_IPM_INBOX_ENTRYID);
  if (ndb::NodeRecord* inbox = intactSourceInbox(context, sourceSubtree)) {
    uint32_t count = 0;
    SPropValue* props = nullptr;
    ltp::readAllProperties(*inbox, count, props);
    prop::MapiBuffer<SPropValue> owned(props);
    noteDefaultFolders(count, props, defaults);
  }
  bindLostFolders(context, sourceSubtree, defaults);
  return node != nullptr ? 1 : 0;
}

}  // namespace veltra::session
