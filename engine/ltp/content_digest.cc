#include "engine/ltp/content_digest.h"

#include <vector>

#include "engine/ltp/ltp_format.h"
#include "engine/ltp/node_record_source.h"
#include "engine/ltp/table_context.h"
#include "engine/ndb/layout.h"
#include "engine/prop/mapi_memory.h"
#include "engine/prop/property_tags.h"
#include "engine/prop/text_conversion.h"

namespace veltra::ltp {
namespace {

using prop::SPropValue;

// Attached messages are followed this deep; deeper ones count by their
// subject and bodies only.
constexpr unsigned kMaxDepth = 8;

// Two FNV-1a streams with different offsets, so that items are told apart
// by 128 bits.
class Hasher {
 public:
  void bytes(const void* data, size_t size) {
    const auto* p = static_cast<const uint8_t*>(data);
    for (size_t i = 0; i < size; ++i) {
      high_ = (high_ ^ p[i]) * kPrime;
      low_ = (low_ ^ uint8_t(p[i] + 0x5A)) * kPrime;
    }
  }
  void number(uint64_t value) { bytes(&value, sizeof value); }
  // A length first, so that the boundaries between values count.
  void field(uint32_t tag, const void* data, size_t size) {
    number(tag);
    number(size);
    bytes(data, size);
  }
  ContentDigest digest() const { return {high_, low_}; }

 private:
  static constexpr uint64_t kPrime = 0x100000001B3ull;
  uint64_t high_ = 0xCBF29CE484222325ull;
  uint64_t low_ = 0x84222325CBF29CE4ull;
};

// A multi-valued property: its count, then each element (texts as UTF-8,
// binaries by their bytes, fixed-size elements by theirs).
void addMultipleValue(Hasher& hasher, uint32_t id, const SPropValue& value) {
  const auto& v = value.Value;
  const uint16_t type = prop::propType(value.ulPropTag);
  if ((type & prop::MV_FLAG) == 0) return;
  hasher.field(id, &v.MVl.cValues, sizeof v.MVl.cValues);
  if (v.MVl.lpValues == nullptr) return;
  for (uint32_t k = 0; k < v.MVl.cValues; ++k) {
    switch (type) {
      case prop::PT_MV_BINARY:
        hasher.field(id, v.MVbin.lpValues[k].lpb, v.MVbin.lpValues[k].cb);
        break;
      case prop::PT_MV_UNICODE:
        if (const char16_t* text = v.MVszW.lpValues[k]) {
          hasher.field(id, text, prop::unicodeLength(text) * sizeof(char16_t));
        }
        break;
      case prop::PT_MV_STRING8:
        if (const char* text = v.MVszA.lpValues[k]) hasher.field(id, text, std::char_traits<char>::length(text));
        break;
      case prop::PT_MV_I2:
        hasher.field(id, &v.MVi.lpValues[k], sizeof v.MVi.lpValues[k]);
        break;
      case prop::PT_MV_LONG:
      case prop::PT_MV_R4:
        hasher.field(id, &v.MVl.lpValues[k], sizeof v.MVl.lpValues[k]);
        break;
      case prop::PT_MV_CLSID:
        hasher.field(id, &v.MVguid.lpValues[k], sizeof v.MVguid.lpValues[k]);
        break;
      default:  // the 8-byte kinds: doubles, currencies, times, 64-bit integers
        hasher.field(id, &v.MVli.lpValues[k], sizeof v.MVli.lpValues[k]);
        break;
    }
  }
}

// Values the store recomputes or that record a copy's history rather than
// its content.
bool recomputed(uint32_t id) {
  // The store's own bookkeeping (row IDs, change numbers, commit times of
  // offline folder files) lies in this range.
  if (id >= 0x6700 && id <= 0x67FF) return true;
  switch (id) {
    case prop::propId(prop::PR_MESSAGE_FLAGS):  // read and unsent marks change on a copy
    case prop::propId(prop::PR_MESSAGE_SIZE):
    case prop::propId(prop::PR_ATTACH_SIZE):
    case prop::propId(prop::PR_CREATION_TIME):
    case prop::propId(prop::PR_LAST_MODIFICATION_TIME):
    case 0x65E2:  // PR_CHANGE_KEY
    case 0x65E3:  // PR_PREDECESSOR_CHANGE_LIST
      return true;
    default:
      return false;
  }
}

// Every value counts but the recomputed ones and those that cannot be
// decoded; texts by their UTF-8 form, whether stored 8-bit or Unicode.
void addValue(Hasher& hasher, const SPropValue& value) {
  const uint32_t id = prop::propId(value.ulPropTag);
  if (recomputed(id)) return;
  const auto& v = value.Value;
  switch (prop::propType(value.ulPropTag)) {
    case prop::PT_UNICODE: {
      if (v.lpszW == nullptr) return;
      const std::string text = prop::utf16ToUtf8(v.lpszW, prop::unicodeLength(v.lpszW));
      hasher.field(id, text.data(), text.size());
      return;
    }
    case prop::PT_STRING8: {
      if (v.lpszA == nullptr) return;
      const std::string text = prop::codePageToUtf8(v.lpszA, prop::kDefaultCodePage);
      hasher.field(id, text.data(), text.size());
      return;
    }
    case prop::PT_BINARY:
      hasher.field(id, v.bin.lpb, v.bin.cb);
      return;
    case prop::PT_I2:
      hasher.field(id, &v.i, sizeof v.i);
      return;
    case prop::PT_LONG:
    case prop::PT_R4:
      hasher.field(id, &v.l, sizeof v.l);
      return;
    case prop::PT_BOOLEAN:
      hasher.field(id, &v.b, sizeof v.b);
      return;
    case prop::PT_DOUBLE:
    case prop::PT_APPTIME:
    case prop::PT_CURRENCY:
    case prop::PT_SYSTIME:
    case prop::PT_I8:
      hasher.field(id, &v.li, sizeof v.li);
      return;
    case prop::PT_CLSID:
      if (v.lpguid != nullptr) hasher.field(id, v.lpguid, sizeof *v.lpguid);
      return;
    default:
      addMultipleValue(hasher, id, value);
      return;
  }
}

void addMessage(Hasher& hasher, const ndb::NodeRecord& message, unsigned depth);

// An attachment from its properties, all of them as read.
void addAttachmentProperties(Hasher& hasher, const ndb::NodeRecord& attachment, uint32_t count, const SPropValue* props,
                             unsigned depth) {
  for (uint32_t i = 0; i < count; ++i) {
    const SPropValue& value = props[i];
    const uint32_t id = prop::propId(value.ulPropTag);
    if (value.ulPropTag == prop::PR_ATTACH_DATA_OBJ) {
      const ndb::NodeRecord* object = attachment.subnodes().find(static_cast<uint32_t>(value.Value.li));
      if (object == nullptr) continue;
      if (heapClient(*object) == HeapClient::PropertyContext) {
        if (depth < kMaxDepth) addMessage(hasher, *object, depth + 1);
      } else {
        std::vector<uint8_t> data;
        object->readData(data);
        hasher.field(id, data.data(), data.size());
      }
    } else {
      addValue(hasher, value);
    }
  }
}

void addAttachment(Hasher& hasher, const ndb::NodeRecord& attachment, unsigned depth) {
  uint32_t count = 0;
  SPropValue* props = nullptr;
  if (!readAllProperties(attachment, count, props)) return;
  prop::MapiBuffer<SPropValue> owned(props);
  addAttachmentProperties(hasher, attachment, count, props, depth);
}

void addTable(Hasher& hasher, const ndb::NodeRecord* table) {
  if (table == nullptr) return;
  std::vector<prop::ULONG> tags;
  std::vector<SPropValue*> rows;
  if (!readTable(*table, tags, rows)) return;
  for (SPropValue* row : rows) {
    for (size_t c = 0; c < tags.size(); ++c) addValue(hasher, row[c]);
  }
  freeRows(rows);
}

void addMessage(Hasher& hasher, const ndb::NodeRecord& message, unsigned depth) {
  uint32_t count = 0;
  SPropValue* props = nullptr;
  if (readAllProperties(message, count, props)) {
    prop::MapiBuffer<SPropValue> owned(props);
    for (uint32_t i = 0; i < count; ++i) addValue(hasher, props[i]);
  }
  addTable(hasher, message.subnodes().find(ndb::kNidRecipientTable));
  // The attachments in the order of the subnode map, which is the same for
  // two copies of one message.
  message.subnodes().forEach([&](uint32_t nid, ndb::NodeMap::List& candidates) {
    if (ndb::nidType(nid) != ndb::kNidTypeAttachment || candidates.empty()) return;
    hasher.number(nid);
    addAttachment(hasher, *candidates.back(), depth);
  });
}

}  // namespace

ContentDigest messageDigest(const ndb::NodeRecord& message) {
  Hasher hasher;
  addMessage(hasher, message, 0);
  return hasher.digest();
}

ContentDigest attachmentDigest(const ndb::NodeRecord& attachment) {
  Hasher hasher;
  addAttachment(hasher, attachment, 0);
  return hasher.digest();
}

ContentDigest attachmentDigest(const ndb::NodeRecord& attachment, uint32_t count, const prop::SPropValue* props) {
  Hasher hasher;
  addAttachmentProperties(hasher, attachment, count, props, 0);
  return hasher.digest();
}

}  // namespace veltra::ltp
