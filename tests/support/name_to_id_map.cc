/*
 * Builds a table from property ID to name by joining three streams of one node: fixed-size
 * entries, which point into a stream of GUIDs and a stream of strings. A stream that cannot be
 * read counts as empty, so damage shrinks the table instead of failing the read. nameOf then
 * answers from the table alone, and nameText turns a name into printable text.
 */
#include "tests/support/name_to_id_map.h"

#include <cstdio>
#include <cstring>
#include <vector>

#include "engine/ltp/node_record_source.h"
#include "engine/ltp/property_context.h"
#include "engine/ndb/layout.h"
#include "engine/prop/mapi_memory.h"
#include "engine/prop/property_constants.h"
#include "engine/prop/property_tags.h"
#include "engine/prop/text_conversion.h"

namespace pelorin::test {
namespace {

using veltra::pst::PropertyName;
namespace prop = veltra::prop;

std::vector<uint8_t> stream(const veltra::ltp::NodeSource& node, prop::ULONG tag) {
  std::vector<uint8_t> bytes;
  prop::SPropValue* prop = nullptr;
  if (veltra::ltp::readProperty(node, tag, prop)) {
    veltra::ltp::binaryValue(*prop, bytes);
    // The buffer from readProperty is freed here, after the value has gone into `bytes`.
    prop::MAPIFreeBuffer(prop);
  }
  return bytes;
}

// memcpy allows any alignment. There is no bounds check: the caller must make sure that at + 4
// lies within `bytes`.
uint32_t u32At(const std::vector<uint8_t>& bytes, size_t at) {
  uint32_t value = 0;
  std::memcpy(&value, bytes.data() + at, 4);
  return value;
}

uint16_t u16At(const std::vector<uint8_t>& bytes, size_t at) {
  uint16_t value = 0;
  std::memcpy(&value, bytes.data() + at, 2);
  return value;
}

}  // namespace

NameToIdMap NameToIdMap::read(veltra::ndb::NdbReader& reader) {
  NameToIdMap map;
  veltra::ndb::NodeRecord* node = reader.nodeIndex().find(veltra::ndb::kNidNameToIdMap);
  if (node == nullptr) return map;
  node->prepare(veltra::ndb::NodeEncoding::Unknown);
  const veltra::ltp::NodeRecordSource source(*node);
  const std::vector<uint8_t> guids = stream(source, prop::PR_NAMEID_STREAM_GUID);
  const std::vector<uint8_t> entries = stream(source, prop::PR_NAMEID_STREAM_ENTRY);
  const std::vector<uint8_t> strings = stream(source, prop::PR_NAMEID_STREAM_STRING);
  // An entry is the numeric name or the string's offset, then the kind in
  // bit 0 with the GUID index above it, then the property index.
  for (size_t at = 0; at + 8 <= entries.size(); at += 8) {
    const uint32_t nameOrOffset = u32At(entries, at);
    const uint16_t kindAndGuid = u16At(entries, at + 4);
    const uint16_t index = u16At(entries, at + 6);
    PropertyName name;
    // For 0x0007, bit 0 says string and the index is 3, the first GUID in the stream at offset 0.
    // Indexes 1 and 2 are fixed sets that take no room there, hence the subtraction of 3 below.
    const uint16_t guidIndex = kindAndGuid >> 1;
    if (guidIndex == 1) {
      name.guid = prop::PS_MAPI;
    } else if (guidIndex == 2) {
      name.guid = prop::PS_PUBLIC_STRINGS;
    } else if (guidIndex >= 3) {
      const size_t guidAt = size_t(guidIndex - 3) * sizeof(prop::GUID);
      if (guidAt + sizeof(prop::GUID) > guids.size()) continue;
      std::memcpy(&name.guid, guids.data() + guidAt, sizeof(prop::GUID));
    }
    name.isString = (kindAndGuid & 1) != 0;
    if (name.isString) {
      // The length prefix must fit before it is read, and the text is checked again once its
      // length is known. The sums are made in size_t so that a large offset does not wrap at 32
      // bits.
      if (size_t(nameOrOffset) + 4 > strings.size()) continue;
      const uint32_t length = u32At(strings, nameOrOffset);
      if (size_t(nameOrOffset) + 4 + length > strings.size()) continue;
      // The length counts bytes: 6 gives three UTF-16 units, and an odd last byte is dropped.
      for (uint32_t k = 0; k + 1 < length; k += 2) {
        name.name.push_back(static_cast<char16_t>(u16At(strings, nameOrOffset + 4 + k)));
      }
    } else {
      name.lid = nameOrOffset;
    }
    // Index 5 becomes ID 0x8005. If two entries share an index, the later one wins.
    map.names_[static_cast<uint16_t>(0x8000 + index)] = std::move(name);
  }
  node->subnodes.clear();
  return map;
}

std::optional<PropertyName> NameToIdMap::nameOf(uint16_t id) const {
  const auto found = names_.find(id);
  if (found == names_.end()) return std::nullopt;
  return found->second;
}

std::string nameText(const PropertyName& name) {
  const prop::GUID& g = name.guid;
  char text[64];
  std::snprintf(text, sizeof text, "{%08x-%04x-%04x-%02x%02x-%02x%02x%02x%02x%02x%02x}/", g.Data1, g.Data2, g.Data3,
                g.Data4[0], g.Data4[1], g.Data4[2], g.Data4[3], g.Data4[4], g.Data4[5], g.Data4[6], g.Data4[7]);
  if (!name.isString) {
    char lid[16];
    std::snprintf(lid, sizeof lid, "0x%04x", name.lid);
    // One operand has to be a std::string, since two char arrays cannot be added.
    return text + std::string(lid);
  }
  return text + ("\"" + veltra::prop::utf16ToUtf8(name.name.data(), name.name.size()) + "\"");
}

}  // namespace pelorin::test
