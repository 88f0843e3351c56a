#include "engine/session/store_passes.h"

#include <cstring>
#include <vector>

#include "engine/ltp/name_map_check.h"
#include "engine/ltp/node_record_source.h"
#include "engine/ltp/object_kind.h"
#include "engine/ltp/property_context.h"
#include "engine/mapi/mapi_defs.h"
#include "engine/ndb/damaged_copies.h"
#include "engine/ndb/layout.h"
#include "engine/prop/mapi_memory.h"
#include "engine/prop/property_tags.h"
#include "engine/prop/text_conversion.h"
#include "engine/ndb/little_endian.h"
#include "engine/session/property_writer.h"

namespace veltra::session {
namespace {

using mapi::SPropValue;

// The IPM subtree of an offline folder file.
constexpr uint32_t kNidOfflineIpmSubtree = 0x2142;

constexpr size_t kEntrySize = 8;
constexpr size_t kGuidSize = 16;
// GUID indexes below this name no GUID of the stream: 0 none, 1 PS_MAPI,
// 2 PS_PUBLIC_STRINGS.
constexpr uint16_t kFirstStreamGuidIndex = 3;
constexpr uint16_t kPublicStringsGuidIndex = 2;
constexpr uint32_t kNamedPropertyBase = 0x8000;

// A special folder's entry ID: flags, provider UID, then the folder's NID.
constexpr size_t kEntryIdNidOffset = 20;
constexpr size_t kEntryIdMinimumSize = 24;

constexpr mapi::ULONG kSpecialFolderTags[] = {
    mapi::PR_IPM_SUBTREE_ENTRYID, mapi::PR_IPM_OUTBOX_ENTRYID, mapi::PR_IPM_WASTEBASKET_ENTRYID,
    mapi::PR_IPM_SENTMAIL_ENTRYID, mapi::PR_VIEWS_ENTRYID, mapi::PR_COMMON_VIEWS_ENTRYID,
    mapi::PR_FINDER_ENTRYID};

// The node of `nid`, prepared, when the index has it and it holds a
// property context and the output store is open; else null.
ndb::NodeRecord* preparedPropertyNode(PassContext& context, uint32_t nid) {
  ndb::NodeRecord* node = context.reader.nodeIndex().find(nid);
  if (node == nullptr || context.store.messageStore() == nullptr) return nullptr;
  node->prepare(ndb::NodeEncoding::Unknown);
  return ltp::heapClient(*node) == ltp::HeapClient::PropertyContext ? node : nullptr;
}

// One entry of the entry stream, turned into a MAPINAMEID; false when the
// entry names no GUID of the stream or its string lies outside the string
// stream.
struct NameBuilder {
  const std::vector<uint8_t>& guids;
  const std::vector<uint8_t>& strings;
  mapi::GUID guid{};
  std::u16string name;

  bool build(const uint8_t* entry, mapi::MAPINAMEID& id) {
    const uint32_t nameOrOffset = ndb::loadU32(entry);
    const uint16_t kindAndGuid = ndb::loadU16(entry + 4);
    const uint16_t guidIndex = kindAndGuid >> 1;
    if (guidIndex < kPublicStringsGuidIndex) return false;
    if (guidIndex == kPublicStringsGuidIndex) {
      guid = mapi::PS_PUBLIC_STRINGS;
    } else {
      const size_t at = size_t(guidIndex - kFirstStreamGuidIndex) * kGuidSize;
      if (at + kGuidSize > guids.size()) return false;
      guid.Data1 = ndb::loadU32(&guids[at]);
      guid.Data2 = ndb::loadU16(&guids[at + 4]);
      guid.Data3 = ndb::loadU16(&guids[at + 6]);
      std::memcpy(guid.Data4, &guids[at + 8], 8);
    }
    id.lpguid = &guid;
    if ((kindAndGuid & 1) == 0) {
      id.ulKind = mapi::MNID_ID;
      id.Kind.lID = static_cast<mapi::LONG>(nameOrOffset);
      return true;
    }
    if (size_t(nameOrOffset) + 4 > strings.size()) return false;
    const size_t available = strings.size() - nameOrOffset - 4;
    const size_t length = std::min<size_t>(ndb::loadU32(&strings[nameOrOffset]), available);
    name.assign(length / 2, u'\0');
    for (size_t i = 0; i < name.size(); ++i) name[i] = static_cast<char16_t>(ndb::loadU16(&strings[nameOrOffset + 4 + 2 * i]));
    id.ulKind = mapi::MNID_STRING;
    id.Kind.lpwstrName = name.data();
    return true;
  }
};

}  // namespace

int mapNamedProperties(PassContext& context) {
  context.session.namedPropMap.clear();
  ndb::NodeRecord* node = preparedPropertyNode(context, ndb::kNidNameToIdMap);
  if (node == nullptr) return 0;

  uint32_t count = 0;
  SPropValue* props = nullptr;
  ltp::readAllProperties(*node, count, props);
  mapi::MapiBuffer<SPropValue> owned(props);
  std::vector<uint8_t> guids, entries, strings;
  for (uint32_t i = 0; i < count; ++i) {
    if (props[i].ulPropTag == ltp::kNameMapGuidStream) ltp::binaryValue(props[i], guids);
    if (props[i].ulPropTag == ltp::kNameMapEntryStream) ltp::binaryValue(props[i], entries);
    if (props[i].ulPropTag == ltp::kNameMapStringStream) ltp::binaryValue(props[i], strings);
  }
  // Read from a block whose CRC fails, an entry counts only where its bucket repeats it.
  if (!ndb::partsFromDamagedCopies(*node).empty()) entries = ltp::entriesRepeatedInBuckets(count, props);
  owned.reset();
  node->markRecovered(1);

  mapi::IMsgStore* output = context.store.messageStore();
  NameBuilder builder{guids, strings, {}, {}};
  for (size_t at = 0; at + kEntrySize <= entries.size(); at += kEntrySize) {
    mapi::MAPINAMEID id{};
    if (!builder.build(&entries[at], id)) continue;
    mapi::MAPINAMEID* names[] = {&id};
    mapi::SPropTagArray* tags = nullptr;
    const mapi::HRESULT result = output->GetIDsFromNames(1, names, mapi::MAPI_CREATE, &tags);
    mapi::MapiBuffer<mapi::SPropTagArray> ownedTags(tags);
    if (mapi::failed(result) || tags == nullptr || tags->cValues != 1) continue;
    const uint16_t propertyIndex = ndb::loadU16(&entries[at + 6]);
    context.session.namedPropMap[kNamedPropertyBase + propertyIndex] = tags->aulPropTag[0] >> 16;
  }
  return 1;
}

int copyStoreProperties(PassContext& context) {
  RecoverySession& session = context.session;
  session.folderMap.clear();
  session.folderNameMap.clear();
  ndb::NodeRecord* node = preparedPropertyNode(context, ndb::kNidMessageStore);
  if (node == nullptr) return 0;

  mapi::IMsgStore* output = context.store.messageStore();
  uint32_t count = 0;
  SPropValue* props = nullptr;
  ltp::readAllProperties(*node, count, props);
  mapi::MapiBuffer<SPropValue> owned(props);
  const uint32_t codePage = codePageOf(count, props, mapi::kDefaultCodePage);
  for (uint32_t i = 0; i < count; ++i) {
    const SPropValue& value = props[i];
    if ((value.ulPropTag == mapi::PR_DISPLAY_NAME_A && value.Value.lpszA != nullptr && value.Value.lpszA[0] != 0) ||
        (value.ulPropTag == mapi::PR_DISPLAY_NAME_W && value.Value.lpszW != nullptr && value.Value.lpszW[0] != 0)) {
      copyProperty(context, *node, value, output, codePage);
      continue;
    }
    for (mapi::ULONG tag : kSpecialFolderTags) {
      if (value.ulPropTag != tag || value.Value.bin.cb < kEntryIdMinimumSize || value.Value.bin.lpb == nullptr) {
        continue;
      }
      mapi::IMAPIFolder* folder = nullptr;
      context.store.findFolder(tag, &folder);
      session.folderMap[ndb::loadU32(value.Value.bin.lpb + kEntryIdNidOffset)] = folder;
    }
  }
  output->SaveChanges(mapi::KEEP_OPEN_READWRITE | mapi::MAPI_DEFERRED_ERRORS);
  node->markRecovered(1);

  if (session.options.offlineFolderSource) {
    mapi::IMAPIFolder* subtree = nullptr;
    context.store.findFolder(mapi::PR_IPM_SUBTREE_ENTRYID, &subtree);
    session.folderMap[kNidOfflineIpmSubtree] = subtree;
  }
  mapi::IMAPIFolder* inbox = nullptr;
  context.store.findFolder(mapi::PR_IPM_INBOX_ENTRYID, &inbox);
  session.folderNameMap[context.store.inboxName()] = inbox;
  return 1;
}

}  // namespace veltra::session
