#include "tests/support/name_to_id_map.h"

#include <cstdio>
#include <vector>

#include "engine/ltp/name_map_format.h"
#include "engine/ltp/name_map_records.h"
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
  for (const veltra::ltp::NameMapRecord& entry : veltra::ltp::decodeNameMapRecords(entries)) {
    PropertyName name;
    uint32_t crc = 0;
    if (entry.guidIndex == veltra::ltp::kNameMapPsMapiGuid) {
      name.guid = prop::PS_MAPI;
    } else if (entry.guidIndex != 0 && !veltra::ltp::nameMapGuid(entry.guidIndex, guids, name.guid)) {
      continue;
    }
    name.isString = entry.isString;
    if (name.isString && !veltra::ltp::nameMapStringAt(strings, entry.key, name.name, crc)) continue;
    if (!name.isString) name.lid = entry.key;
    map.names_[static_cast<uint16_t>(veltra::ltp::kFirstNamedPropertyId + entry.propertyIndex)] = std::move(name);
  }
  node->releaseSubnodes();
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
