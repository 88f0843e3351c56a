#include "engine/pst/named_property_map.h"

#include "engine/ltp/ltp_format.h"
#include "engine/ltp/name_map_format.h"
#include "engine/prop/mapi_memory.h"
#include "engine/prop/property_constants.h"
#include "engine/prop/property_tags.h"
#include "engine/pst/property_context_builder.h"

namespace veltra::pst {
namespace {

using prop::GUID;

// The writer's bucket count (the map's property 0x0001).
constexpr uint32_t kBucketCount = 251;

// A numeric name leaves `name` null, and a string name leaves `lid` at 0.
struct DefaultName {
  GUID guid;
  bool isString;
  uint32_t lid;
  const char* name;
};

constexpr GUID kPsetidAppointment = {0x00062002, 0, 0, {0xC0, 0, 0, 0, 0, 0, 0, 0x46}};
constexpr GUID kPsInternetHeaders = {0x00020386, 0, 0, {0xC0, 0, 0, 0, 0, 0, 0, 0x46}};
constexpr GUID kPsetidCommon = {0x00062008, 0, 0, {0xC0, 0, 0, 0, 0, 0, 0, 0x46}};
constexpr GUID kPsetidXmlExtractedEntities = {
    0x41F28F13, 0x83F4, 0x4114, {0xA5, 0x84, 0xEE, 0xDB, 0x5A, 0x6B, 0x0B, 0xFF}};
constexpr GUID kPsetidLog = {0x00062014, 0, 0, {0xC0, 0, 0, 0, 0, 0, 0, 0x46}};
constexpr GUID kPsetidTask = {0x00062003, 0, 0, {0xC0, 0, 0, 0, 0, 0, 0, 0x46}};

// The names the mail client records in every new store, in its order.
constexpr DefaultName kDefaultNames[] = {
    {kPsetidAppointment, false, 0x8205, nullptr},
    {kPsetidAppointment, false, 0x8223, nullptr},
    {kPsetidAppointment, false, 0x8231, nullptr},
    {kPsetidAppointment, false, 0x8216, nullptr},
    {kPsetidAppointment, false, 0x820D, nullptr},
    {kPsetidAppointment, false, 0x820E, nullptr},
    {kPsetidAppointment, false, 0x8235, nullptr},
    {kPsetidAppointment, false, 0x8236, nullptr},
    {kPsetidAppointment, false, 0x8233, nullptr},
    {kPsInternetHeaders, true, 0, "content-class"},
    {prop::PS_PUBLIC_STRINGS, true, 0, "DRMLicense"},
    {kPsInternetHeaders, true, 0, "x-cr-hashedpuzzle"},
    {kPsInternetHeaders, true, 0, "x-cr-puzzleid"},
    {kPsetidCommon, false, 0x8580, nullptr},
    {kPsetidCommon, false, 0x8581, nullptr},
    {prop::PS_PUBLIC_STRINGS, true, 0, "urn:schemas-microsoft-com:office:outlook#storetypeprivate"},
    {kPsetidCommon, false, 0x8510, nullptr},
    {kPsetidCommon, false, 0x8578, nullptr},
    {kPsetidXmlExtractedEntities, true, 0, "IsMentioned"},
    {prop::PS_PUBLIC_STRINGS, true, 0, "Keywords"},
    {kPsetidLog, false, 0x8F05, nullptr},
    {kPsetidCommon, false, 0x8514, nullptr},
    {kPsetidLog, false, 0x8F07, nullptr},
    {kPsetidCommon, false, 0x8503, nullptr},
    {kPsetidCommon, false, 0x85A8, nullptr},
    {kPsetidCommon, false, 0x8502, nullptr},
    {kPsetidTask, false, 0x8104, nullptr},
    {kPsetidTask, false, 0x8105, nullptr},
    {kPsetidTask, false, 0x811C, nullptr},
    {kPsInternetHeaders, true, 0, "x-ms-exchange-organization-authdomain"},
    {prop::PS_PUBLIC_STRINGS, true, 0, "DoNotForward"},
    {kPsetidCommon, false, 0x8570, nullptr},
    {kPsetidTask, false, 0x8101, nullptr},
    {kPsetidCommon, false, 0x85E0, nullptr},
    {kPsetidCommon, false, 0x8552, nullptr},
};

}  // namespace

// The 35 defaults take the IDs 0x8000 to 0x8022, so the first name added later gets 0x8023.
// Changing their order would change their IDs.
NamedPropertyMap::NamedPropertyMap() {
  for (const DefaultName& entry : kDefaultNames) {
    PropertyName name;
    name.guid = entry.guid;
    name.isString = entry.isString;
    name.lid = entry.lid;
    if (entry.name != nullptr) {
      for (const char* c = entry.name; *c != 0; ++c) name.name.push_back(static_cast<char16_t>(*c));
    }
    idOf(name, true);
  }
}

uint16_t NamedPropertyMap::idOf(const PropertyName& name, bool create) {
  // PS_MAPI numeric names are the property IDs themselves.
  if (name.guid == prop::PS_MAPI) {
    return (!name.isString && name.lid < ltp::kFirstNamedPropertyId && name.lid != 0) ? static_cast<uint16_t>(name.lid)
                                                                                     : 0;
  }
  const auto it = ids_.find(name);
  if (it != ids_.end()) return it->second;
  if (!create || names_.size() >= 0x7FFF) return 0;
  if (name.isString && name.name.empty()) return 0;
  const uint16_t id = static_cast<uint16_t>(ltp::kFirstNamedPropertyId + names_.size());
  names_.push_back(name);
  ids_.emplace(name, id);
  return id;
}

std::optional<PropertyName> NamedPropertyMap::nameOf(uint16_t id) const {
  if (id < ltp::kFirstNamedPropertyId || size_t{id} - ltp::kFirstNamedPropertyId >= names_.size()) return std::nullopt;
  return names_[id - ltp::kFirstNamedPropertyId];
}

NodeContent NamedPropertyMap::build(LayoutKind format) const {
  std::vector<GUID> streamGuids;
  std::vector<uint8_t> guidStream;
  std::vector<uint8_t> entryStream;
  std::vector<uint8_t> stringStream;
  std::vector<std::vector<uint8_t>> buckets(kBucketCount);

  for (size_t index = 0; index < names_.size(); ++index) {
    const PropertyName& name = names_[index];
    uint16_t guidIndex = ltp::kNameMapPublicStringsGuid;
    if (!(name.guid == prop::PS_PUBLIC_STRINGS)) {
      size_t position = 0;
      while (position < streamGuids.size() && !(streamGuids[position] == name.guid)) ++position;
      if (position == streamGuids.size()) {
        streamGuids.push_back(name.guid);
        ltp::appendGuid(guidStream, name.guid);
      }
      guidIndex = static_cast<uint16_t>(ltp::kNameMapFirstStreamGuid + position);
    }
    ltp::NameMapRecord entry{name.lid, guidIndex, name.isString, static_cast<uint16_t>(index)};
    ltp::NameMapRecord hashed = entry;
    if (name.isString) {
      entry.key = ltp::appendNameMapString(stringStream, name.name);
      hashed.key = ltp::nameMapStringCrc(name.name);
    }
    entry.append(entryStream);
    hashed.append(buckets[ltp::nameMapBucket(hashed, kBucketCount)]);
  }

  std::vector<prop::SPropValue> props;
  prop::SPropValue count{};
  count.ulPropTag = prop::makeTag(ltp::kNameMapBucketCountId, prop::PT_LONG);
  count.Value.l = kBucketCount;
  props.push_back(count);
  auto binary = [&props](prop::ULONG tag, std::vector<uint8_t>& bytes) {
    prop::SPropValue value{};
    value.ulPropTag = tag;
    value.Value.bin = {static_cast<prop::ULONG>(bytes.size()), bytes.data()};
    props.push_back(value);
  };
  binary(prop::PR_NAMEID_STREAM_GUID, guidStream);
  binary(prop::PR_NAMEID_STREAM_ENTRY, entryStream);
  binary(prop::PR_NAMEID_STREAM_STRING, stringStream);
  for (uint32_t bucket = 0; bucket < kBucketCount; ++bucket) {
    if (buckets[bucket].empty()) continue;
    binary(prop::makeTag(static_cast<uint16_t>(ltp::kNameMapFirstBucketId + bucket), prop::PT_BINARY), buckets[bucket]);
  }
  SubnodeNidAllocator subnodes;
  return buildPropertyContext(props.data(), props.size(), format, subnodes);
}

}  // namespace veltra::pst
