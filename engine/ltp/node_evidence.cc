#include "engine/ltp/node_evidence.h"

#include <algorithm>
#include <cstring>

#include "engine/ltp/ltp_format.h"
#include "engine/ltp/node_record_source.h"
#include "engine/ltp/object_kind.h"
#include "engine/ltp/table_context.h"
#include "engine/ndb/layout.h"
#include "engine/ndb/little_endian.h"
#include "engine/ndb/ndb_reader.h"
#include "engine/prop/mapi_memory.h"
#include "engine/prop/property_tags.h"
#include "engine/prop/text_conversion.h"

namespace veltra::ltp {
namespace {

using prop::SPropValue;

// IDs without types, so that a subject held as PT_STRING8 in one place and PT_UNICODE in another
// still meets under the same key.
constexpr uint16_t kMessageKeys[] = {
    prop::propId(prop::PR_MESSAGE_CLASS),          prop::propId(prop::PR_SUBJECT),
    prop::propId(prop::PR_CLIENT_SUBMIT_TIME),     prop::propId(prop::PR_MESSAGE_DELIVERY_TIME),
    prop::propId(prop::PR_LAST_MODIFICATION_TIME), prop::propId(prop::PR_CREATION_TIME),
    prop::propId(prop::PR_MESSAGE_SIZE),           prop::propId(prop::PR_DISPLAY_TO),
    prop::propId(prop::PR_DISPLAY_CC),             prop::propId(prop::PR_SENT_REPRESENTING_NAME),
    prop::propId(prop::PR_CONVERSATION_TOPIC)};
constexpr uint16_t kFolderKeys[] = {prop::propId(prop::PR_DISPLAY_NAME), prop::propId(prop::PR_CONTAINER_CLASS)};
// Values that tell one message from another of the same subject.
constexpr uint16_t kDistinctiveKeys[] = {
    prop::propId(prop::PR_CLIENT_SUBMIT_TIME), prop::propId(prop::PR_MESSAGE_DELIVERY_TIME),
    prop::propId(prop::PR_LAST_MODIFICATION_TIME), prop::propId(prop::PR_CREATION_TIME),
    prop::propId(prop::PR_MESSAGE_SIZE)};

// Values the store recomputes on its own schedule: a table row may hold an
// older figure than the message, so a difference says nothing.
constexpr uint16_t kRecomputedKeys[] = {prop::propId(prop::PR_MESSAGE_SIZE)};

constexpr uint32_t kMessageFlagAssociated = 0x40;
constexpr uint32_t kMessageFlagHasAttachments = 0x10;
constexpr int32_t kRecipientTo = 1;
constexpr int32_t kRecipientCc = 2;
// Must match the separator inside PR_DISPLAY_TO and PR_DISPLAY_CC exactly, because treeFitsContext
// compares the joined names as whole strings.
constexpr char kRecipientSeparator[] = "; ";

template <size_t N>
bool among(uint16_t id, const uint16_t (&keys)[N]) {
  return std::find(std::begin(keys), std::end(keys), id) != std::end(keys);
}

// The value as comparable bytes; false for types that identify nothing here.
bool canonicalBytes(const SPropValue& value, std::string& bytes) {
  // Both string types end as UTF-8 so they can equal each other. Times and longs are copied as
  // they lie in memory, which serves equality but gives no numeric order.
  switch (prop::propType(value.ulPropTag)) {
    case prop::PT_UNICODE:
      if (value.Value.lpszW == nullptr) return false;
      bytes = prop::utf16ToUtf8(value.Value.lpszW, prop::unicodeLength(value.Value.lpszW));
      return true;
    case prop::PT_STRING8:
      if (value.Value.lpszA == nullptr) return false;
      bytes = prop::codePageToUtf8(value.Value.lpszA, prop::kDefaultCodePage);
      return true;
    case prop::PT_SYSTIME:
      bytes.assign(reinterpret_cast<const char*>(&value.Value.ft), sizeof value.Value.ft);
      return true;
    case prop::PT_LONG:
      bytes.assign(reinterpret_cast<const char*>(&value.Value.l), sizeof value.Value.l);
      return true;
    default:
      return false;
  }
}

template <size_t N>
IdentifyingValues identifyingValues(size_t count, const SPropValue* props, const uint16_t (&keys)[N]) {
  IdentifyingValues values;
  std::string bytes;
  for (size_t i = 0; props != nullptr && i < count; ++i) {
    const uint16_t id = prop::propId(props[i].ulPropTag);
    if (among(id, keys) && canonicalBytes(props[i], bytes)) values.emplace_back(id, bytes);
  }
  // Sorting by ID and then bytes puts duplicates side by side, and the one with the smallest bytes
  // survives: subjects "b" and "a" leave "a", whatever their order in the input. compareValues
  // needs one value per ID in ascending order.
  std::sort(values.begin(), values.end());
  values.erase(std::unique(values.begin(), values.end(),
                           [](const auto& a, const auto& b) { return a.first == b.first; }),
               values.end());
  return values;
}

// Matches the whole tag, type included, so a caller may read the union member of that type without
// checking. Null props count as no properties.
const SPropValue* findTag(size_t count, const SPropValue* props, prop::ULONG tag) {
  for (size_t i = 0; props != nullptr && i < count; ++i) {
    if (props[i].ulPropTag == tag) return &props[i];
  }
  return nullptr;
}

// Prefers the Unicode form and falls back to PT_STRING8. An absent property and an empty string
// both give an empty result.
std::string textOf(size_t count, const SPropValue* props, uint16_t id) {
  std::string text;
  for (prop::ULONG tag : {prop::makeTag(id, prop::PT_UNICODE), prop::makeTag(id, prop::PT_STRING8)}) {
    if (const SPropValue* value = findTag(count, props, tag); value != nullptr && canonicalBytes(*value, text)) {
      return text;
    }
  }
  return {};
}

// Collects the NIDs that a property context's records point to.
int collectSubnodeRef(uint8_t, const uint8_t*, uint32_t cbKey, const uint8_t* data, uint32_t cbEnt, void* context) {
  if (cbKey != kPcKeySize || cbEnt != kPcDataSize) return 0;
  const uint16_t type = ndb::loadU16(data);
  const uint32_t hnid = ndb::loadU32(data + 2);
  // An inline value could look like a NID, so the type is tested first. Of the rest, 0 refers to
  // nothing and clear low five bits mean a heap allocation: 0x20 is skipped, 0x3F is collected.
  if (!pcValueIsInline(type) && hnid != 0 && !hnidIsHid(hnid)) {
    static_cast<std::vector<uint32_t>*>(context)->push_back(hnid);
  }
  return 0;
}

void appendName(std::string& names, const std::string& name) {
  if (!names.empty()) names += kRecipientSeparator;
  names += name;
}

// Reads the recipient table at the top of `tree` into evidence.
void readRecipients(ndb::NodeRecord& table, SubnodeTreeEvidence& evidence) {
  table.prepare(ndb::NodeEncoding::Unknown);
  std::vector<prop::ULONG> columns;
  std::vector<SPropValue*> rows;
  if (!readTable(table, columns, rows)) return;
  // Set even when the table has no rows, so an empty table can contradict a context that names
  // recipients, while an unreadable one contradicts nothing.
  evidence.recipientsRead = true;
  for (SPropValue* row : rows) {
    const SPropValue* type = findTag(columns.size(), row, prop::PR_RECIPIENT_TYPE);
    const std::string name = textOf(columns.size(), row, prop::propId(prop::PR_DISPLAY_NAME));
    if (type == nullptr) continue;
    if (type->Value.l == kRecipientTo) appendName(evidence.displayTo, name);
    if (type->Value.l == kRecipientCc) appendName(evidence.displayCc, name);
  }
  freeRows(rows);
}

// An unreadable table gives 0, the same as an empty one.
int attachmentRowCount(ndb::NodeRecord& table) {
  table.prepare(ndb::NodeEncoding::Unknown);
  std::vector<prop::ULONG> columns;
  std::vector<SPropValue*> rows;
  if (!readTable(table, columns, rows)) return 0;
  const int count = static_cast<int>(rows.size());
  freeRows(rows);
  return count;
}

}  // namespace

IdentifyingValues messageValues(size_t count, const SPropValue* props) {
  return identifyingValues(count, props, kMessageKeys);
}

IdentifyingValues folderValues(size_t count, const SPropValue* props) {
  return identifyingValues(count, props, kFolderKeys);
}

// Walks both sorted lists in step; an ID present on one side only counts neither for nor against.
// With equal subjects and message sizes 10 and 12, the result is equal 1, distinctive 0, differing
// 0. Equal sizes would make it equal 2, distinctive 1.
Agreement compareValues(const IdentifyingValues& a, const IdentifyingValues& b) {
  Agreement agreement;
  auto left = a.begin();
  auto right = b.begin();
  while (left != a.end() && right != b.end()) {
    if (left->first < right->first) {
      ++left;
    } else if (right->first < left->first) {
      ++right;
    } else {
      if (left->second == right->second) {
        ++agreement.equal;
        if (among(left->first, kDistinctiveKeys)) ++agreement.distinctive;
      } else if (!among(left->first, kRecomputedKeys)) {
        ++agreement.differing;
      }
      ++left;
      ++right;
    }
  }
  return agreement;
}

// On false, evidence is left as it was; after the properties are read it is reset, so nothing from
// an earlier node remains.
bool readContextEvidence(const ndb::NodeRecord& node, ContextEvidence& evidence) {
  if (heapClient(node) != HeapClient::PropertyContext) return false;
  uint32_t count = 0;
  SPropValue* props = nullptr;
  if (!readAllProperties(node, count, props)) return false;
  // Owns the property array until return. What evidence keeps are copies, so none of it points
  // into this buffer.
  prop::MapiBuffer<SPropValue> owned(props);
  evidence = {};
  evidence.nameMap = isNameToIdMap(count, props);
  evidence.objectKind = classifyProperties(count, props);
  if (evidence.objectKind == ObjectType::Folder) {
    evidence.values = folderValues(count, props);
  } else if (evidence.objectKind == ObjectType::Message) {
    evidence.values = messageValues(count, props);
    if (const SPropValue* flags = findTag(count, props, prop::PR_MESSAGE_FLAGS)) {
      evidence.associated = (flags->Value.ul & kMessageFlagAssociated) != 0;
      evidence.hasAttachments = (flags->Value.ul & kMessageFlagHasAttachments) != 0;
    }
    // Overrides the flag bit read above: flags of 0x10 with PR_HASATTACH false end as no
    // attachments. With neither property present the field keeps its default, and treeFitsContext
    // ignores a negative value.
    if (const SPropValue* has = findTag(count, props, prop::PR_HASATTACH)) evidence.hasAttachments = has->Value.b != 0;
    evidence.displayTo = textOf(count, props, prop::propId(prop::PR_DISPLAY_TO));
    evidence.displayCc = textOf(count, props, prop::propId(prop::PR_DISPLAY_CC));
  }
  // A second pass over the raw records, since the decoded values no longer tell which subnode they
  // came from. It runs for every object kind.
  enumerateBth(node, collectSubnodeRef, &evidence.subnodeRefs);
  // Sorted for the std::includes and binary search in treeFitsContext.
  std::sort(evidence.subnodeRefs.begin(), evidence.subnodeRefs.end());
  evidence.subnodeRefs.erase(std::unique(evidence.subnodeRefs.begin(), evidence.subnodeRefs.end()),
                             evidence.subnodeRefs.end());
  return true;
}

bool readTableRows(const ndb::NodeRecord& node, std::vector<TableRow>& rows, bool* searchResults) {
  rows.clear();
  std::vector<prop::ULONG> columns;
  std::vector<SPropValue*> cells;
  if (heapClient(node) != HeapClient::TableContext || !readTable(node, columns, cells)) return false;
  if (searchResults != nullptr) {
    *searchResults = std::any_of(columns.begin(), columns.end(), [](prop::ULONG tag) {
      return prop::propId(tag) == prop::propId(prop::PR_PARENT_DISPLAY);
    });
  }
  for (SPropValue* row : cells) {
    const SPropValue* rowId = findTag(columns.size(), row, kTagLtpRowId);
    if (rowId == nullptr || ndb::nidType(rowId->Value.ul) == 0) continue;
    const uint8_t type = ndb::nidType(rowId->Value.ul);
    const bool folder = type == ndb::kNidTypeNormalFolder || type == ndb::kNidTypeSearchFolder;
    rows.push_back({rowId->Value.ul, folder ? folderValues(columns.size(), row) : messageValues(columns.size(), row)});
  }
  freeRows(cells);
  return true;
}

// Takes the IDs from the B-tree keys alone, without decoding any cells. Unlike readTableRows it
// keeps IDs of NID type 0, and duplicates stay in the sorted result.
std::vector<uint32_t> tableRowIds(const ndb::NodeRecord& node) {
  std::vector<uint32_t> ids;
  if (heapClient(node) != HeapClient::TableContext) return ids;
  enumerateBth(
      node,
      [](uint8_t, const uint8_t* key, uint32_t cbKey, const uint8_t*, uint32_t, void* context) {
        if (cbKey == kRowIdKeySize) static_cast<std::vector<uint32_t>*>(context)->push_back(ndb::loadU32(key));
        return 0;
      },
      &ids);
  std::sort(ids.begin(), ids.end());
  return ids;
}

SubnodeTreeEvidence readSubnodeTreeEvidence(ndb::NdbReader& reader, uint64_t bid) {
  SubnodeTreeEvidence evidence;
  ndb::NodeMap tree;
  reader.loadSubnodes(ndb::normalizeBid(bid), tree);
  tree.forEach([&](uint32_t nid, ndb::NodeMap::List& candidates) {
    // A NID whose candidate list is empty has no node behind it and must not satisfy a reference.
    if (!candidates.empty()) evidence.nids.push_back(nid);
  });
  std::sort(evidence.nids.begin(), evidence.nids.end());
  if (ndb::NodeRecord* attachments = tree.find(ndb::kNidAttachmentTable)) {
    evidence.attachmentRows = attachmentRowCount(*attachments);
  }
  if (ndb::NodeRecord* recipients = tree.find(ndb::kNidRecipientTable)) readRecipients(*recipients, evidence);
  return evidence;
}

// Looks for contradictions only: true means that nothing speaks against the pair, so several trees
// may fit one context.
bool treeFitsContext(const SubnodeTreeEvidence& tree, const ContextEvidence& context) {
  if (!std::includes(tree.nids.begin(), tree.nids.end(), context.subnodeRefs.begin(), context.subnodeRefs.end())) {
    return false;
  }
  for (uint32_t nid : tree.nids) {
    // The reverse check covers value subnodes alone, as tables and attachments are not expected
    // among the record references. With references {0x3F}, a tree holding 0x3F and 0x5F is
    // refused, because no record points to 0x5F.
    if (ndb::nidType(nid) == kNidTypeLtp &&
        !std::binary_search(context.subnodeRefs.begin(), context.subnodeRefs.end(), nid)) {
      return false;
    }
  }
  if (context.hasAttachments >= 0 && (tree.attachmentRows > 0) != (context.hasAttachments == 1)) return false;
  if (tree.recipientsRead) {
    // An empty name list in the context is no evidence and is passed over; otherwise names, order
    // and separators must all agree.
    if (!context.displayTo.empty() && context.displayTo != tree.displayTo) return false;
    if (!context.displayCc.empty() && context.displayCc != tree.displayCc) return false;
  }
  return true;
}

}  // namespace veltra::ltp
