#include "engine/ltp/name_map_records.h"

#include <algorithm>
#include <cstring>
#include <set>
#include <unordered_map>
#include <unordered_set>

#include "engine/ltp/heap_on_node.h"
#include "engine/ltp/name_map_format.h"
#include "engine/ltp/node_record_source.h"
#include "engine/ltp/object_kind.h"
#include "engine/ltp/property_context.h"
#include "engine/ndb/codec.h"
#include "engine/ndb/damaged_copies.h"
#include "engine/ndb/layout.h"
#include "engine/prop/mapi_memory.h"
#include "engine/prop/property_constants.h"
#include "engine/prop/property_sets.h"

namespace veltra::ltp {
namespace {

uint16_t guidField(const NameMapRecord& record) {
  return static_cast<uint16_t>(record.guidIndex << 1 | (record.isString ? 1 : 0));
}

// A record as one number, for sets of records.
uint64_t packed(const NameMapRecord& record) {
  return uint64_t(record.propertyIndex) << 48 | uint64_t(guidField(record)) << 32 | record.key;
}

size_t alignedString(size_t end) {
  return (end + kNameMapStringAlignment - 1) / kNameMapStringAlignment * kNameMapStringAlignment;
}

// Walks the string stream from its start, string by string (each aligned
// to 4 bytes), calling visit(offset, length); false when a length runs past
// the stream, which ends the walk.
template <typename Visit>
bool walkStrings(const std::vector<uint8_t>& strings, Visit&& visit) {
  for (size_t at = 0; at < strings.size();) {
    if (at + kNameMapStringLengthSize > strings.size()) return false;
    const size_t length = ndb::loadU32(&strings[at]);
    if (length > strings.size() - at - kNameMapStringLengthSize) return false;
    visit(at, length);
    at = alignedString(at + kNameMapStringLengthSize + length);
  }
  return true;
}

// The texts of the string stream by their CRC.
std::unordered_map<uint32_t, std::vector<std::u16string>> stringsByCrc(const std::vector<uint8_t>& strings) {
  std::unordered_map<uint32_t, std::vector<std::u16string>> found;
  std::u16string name;
  uint32_t crc = 0;
  walkStrings(strings, [&](size_t at, size_t) {
    nameMapStringAt(strings, static_cast<uint32_t>(at), name, crc);
    std::vector<std::u16string>& texts = found[crc];
    if (std::find(texts.begin(), texts.end(), name) == texts.end()) texts.push_back(name);
  });
  return found;
}

// Whether the value at `hnid` of the map's property context comes from
// blocks that pass their CRC: the heap block a HID lies in, or every block
// of the value subnode.
bool valueIntact(const ndb::NodeRecord& node, uint32_t hnid) {
  if (hnidIsHid(hnid)) return !node.blockDamaged(hidBlockIndex(hnid));
  const ndb::NodeRecord* subnode = node.subnodes().find(hnid);
  return subnode != nullptr && !ndb::usesDamagedCopy(*subnode);
}

int collectValueLocation(uint8_t, const uint8_t* key, uint32_t cbKey, const uint8_t* data, uint32_t cbEnt,
                         void* context) {
  if (cbKey == kPcKeySize && cbEnt == kPcDataSize) {
    (*static_cast<std::unordered_map<uint16_t, uint32_t>*>(context))[ndb::loadU16(key)] = ndb::loadU32(data + 2);
  }
  return 0;
}

// Drops every record that gives its index a second name, and repeats of one
// record. One name at several indexes is no contradiction: some writers
// record a name again.
void dropAmbiguous(std::vector<NamedPropertyRecord>& records) {
  std::map<uint16_t, std::vector<const PropertyName*>> namesOfIndex;
  for (const NamedPropertyRecord& record : records) namesOfIndex[record.propertyIndex].push_back(&record.name);
  auto ambiguous = [&](const NamedPropertyRecord& record) {
    const auto& names = namesOfIndex[record.propertyIndex];
    return std::any_of(names.begin(), names.end(), [&](const PropertyName* name) { return !(*name == record.name); });
  };
  std::vector<NamedPropertyRecord> kept;
  std::unordered_set<uint16_t> seen;
  for (NamedPropertyRecord& record : records) {
    if (!ambiguous(record) && seen.insert(record.propertyIndex).second) kept.push_back(std::move(record));
  }
  records = std::move(kept);
}

// Whether `bytes` read as an entry stream: records whose property indexes
// are 0 to n - 1, each once, as a writer hands them out.
bool looksLikeEntryStream(const std::vector<uint8_t>& bytes) {
  if (bytes.empty() || bytes.size() % kNameMapEntrySize != 0) return false;
  std::vector<bool> seen(bytes.size() / kNameMapEntrySize, false);
  for (const NameMapRecord& record : decodeNameMapRecords(bytes)) {
    if (record.propertyIndex >= seen.size() || seen[record.propertyIndex]) return false;
    seen[record.propertyIndex] = true;
  }
  return true;
}

// Whether `bytes` read as a string stream: strings of UTF-16 text to its
// end.
bool looksLikeStringStream(const std::vector<uint8_t>& bytes) {
  bool texts = !bytes.empty();
  const bool whole = walkStrings(bytes, [&](size_t, size_t length) { texts = texts && length != 0 && length % 2 == 0; });
  return whole && texts;
}

// Where the map's property context does not read (the first block of its
// heap is lost), its value subnodes still may: the one subnode that reads as
// an entry stream, and the one that reads as a string stream, are taken for
// them. The GUIDs and the buckets lie in the heap and are lost with it, and
// so are the names of every property set but PS_PUBLIC_STRINGS.
void readStreamsByContent(const ndb::NodeRecord& node, NameMapCopy& copy) {
  std::vector<NameMapStream> entries, strings;
  node.subnodes().forEach([&](uint32_t nid, ndb::NodeMap::List& list) {
    NameMapStream stream;
    if (ndb::nidType(nid) != kNidTypeLtp || list.empty() || !list.back()->readData(stream.bytes)) return;
    stream.read = true;
    stream.intact = !ndb::usesDamagedCopy(*list.back());
    if (looksLikeEntryStream(stream.bytes)) entries.push_back(stream);
    if (looksLikeStringStream(stream.bytes)) strings.push_back(stream);
  });
  if (entries.size() == 1) copy.entries = std::move(entries.front());
  if (strings.size() == 1) copy.strings = std::move(strings.front());
}

struct CopyNames {
  std::vector<NamedPropertyRecord> names;
  bool complete = false;
  std::map<uint16_t, prop::GUID> recognised;  // GUID index -> the set recognised for it
};

struct BucketRecord {
  NameMapRecord record;
  bool intact;
};

// Asked for the store's value types once they are needed; null without them.
using ValueTypesSource = std::function<const NamedValueTypes*()>;

// The GUIDs of the GUID indexes a lost GUID stream held (3 and up), each
// recognised from the numeric names of the records that would stand as
// they are: those of an intact entry stream or repeated in a bucket, and
// those of intact buckets. A set that fits two GUID indexes is given to
// neither (a writer records each GUID once).
std::map<uint16_t, prop::GUID> recogniseLostSets(const NameMapCopy& copy, const std::vector<BucketRecord>& bucketRecords,
                                                 const std::unordered_set<uint64_t>& inBuckets,
                                                 const ValueTypesSource& valueTypes) {
  std::map<uint16_t, prop::GUID> recognised;
  if (copy.guids.read) return recognised;
  std::map<uint16_t, NameMapRecord> byIndex;
  std::unordered_set<uint16_t> contradicted;
  auto note = [&](const NameMapRecord& record) {
    if (record.isString || record.guidIndex < kNameMapFirstStreamGuid) return;
    const auto [slot, added] = byIndex.emplace(record.propertyIndex, record);
    if (!added && !(slot->second == record)) contradicted.insert(record.propertyIndex);
  };
  for (const NameMapRecord& entry : decodeNameMapRecords(copy.entries.bytes)) {
    if (copy.entries.intact || inBuckets.count(packed(entry)) != 0) note(entry);
  }
  for (const BucketRecord& bucket : bucketRecords) {
    if (bucket.intact) note(bucket.record);
  }
  for (uint16_t index : contradicted) byIndex.erase(index);
  if (byIndex.empty()) return recognised;
  const NamedValueTypes* types = valueTypes();
  if (types == nullptr) return recognised;

  std::map<uint16_t, std::map<uint32_t, std::vector<uint16_t>>> groups;  // GUID index -> LID -> value types
  for (const auto& [index, record] : byIndex) {
    std::vector<uint16_t>& carried = groups[record.guidIndex][record.key];
    const auto found = types->find(index);
    if (found == types->end()) continue;
    for (uint16_t type : found->second) {
      if (std::find(carried.begin(), carried.end(), type) == carried.end()) carried.push_back(type);
    }
  }
  std::map<uint16_t, prop::GUID> fitting;
  for (const auto& [guidIndex, names] : groups) {
    std::vector<prop::NumericNameUse> group;
    for (const auto& [lid, carried] : names) group.push_back({lid, carried});
    if (const std::optional<prop::GUID> set = prop::recognisePropertySet(group)) fitting.emplace(guidIndex, *set);
  }
  for (const auto& entry : fitting) {
    const auto same = [&](const auto& other) { return other.first != entry.first && other.second == entry.second; };
    if (std::none_of(fitting.begin(), fitting.end(), same)) recognised.insert(entry);
  }
  return recognised;
}

// The names one copy tells by the rules of name_map_records.h.
CopyNames namesOfCopy(const NameMapCopy& copy, const ValueTypesSource& valueTypes) {
  std::vector<BucketRecord> bucketRecords;
  std::unordered_set<uint64_t> inBuckets;
  for (const NameMapStream& bucket : copy.buckets) {
    for (const NameMapRecord& record : decodeNameMapRecords(bucket.bytes)) {
      bucketRecords.push_back({record, bucket.intact});
      inBuckets.insert(packed(record));
    }
  }
  const std::map<uint16_t, prop::GUID> recognised = recogniseLostSets(copy, bucketRecords, inBuckets, valueTypes);
  auto guidOf = [&](uint16_t guidIndex, prop::GUID& guid) {
    if (nameMapGuid(guidIndex, copy.guids.bytes, guid)) return true;
    const auto found = recognised.find(guidIndex);
    if (found == recognised.end()) return false;
    guid = found->second;
    return true;
  };

  CopyNames result;
  result.complete = copy.entries.read && copy.entries.intact;
  result.recognised = recognised;
  std::vector<NamedPropertyRecord> fromEntries;
  std::unordered_set<uint64_t> repeated;
  for (const NameMapRecord& entry : decodeNameMapRecords(copy.entries.bytes)) {
    NamedPropertyRecord record{entry.propertyIndex, {}};
    PropertyName& name = record.name;
    NameMapRecord hashed = entry;
    name.isString = entry.isString;
    name.lid = entry.isString ? 0 : entry.key;
    if (!guidOf(entry.guidIndex, name.guid) ||
        (entry.isString && !nameMapStringAt(copy.strings.bytes, entry.key, name.name, hashed.key))) {
      result.complete = false;
      continue;
    }
    const bool inBucket = inBuckets.count(packed(hashed)) != 0;
    if (inBucket) repeated.insert(packed(hashed));
    if (inBucket || (copy.entries.intact && (!entry.isString || copy.strings.intact))) {
      fromEntries.push_back(std::move(record));
    } else {
      result.complete = false;
    }
  }

  // Indexes and names the entry stream gives, even ambiguously: a record
  // only a bucket holds never takes them.
  std::unordered_set<uint16_t> entryIndexes;
  std::set<PropertyName> entryNames;
  for (const NamedPropertyRecord& record : fromEntries) {
    entryIndexes.insert(record.propertyIndex);
    entryNames.insert(record.name);
  }
  const size_t toldByEntries = fromEntries.size();
  dropAmbiguous(fromEntries);
  if (fromEntries.size() != toldByEntries) result.complete = false;

  std::unordered_map<uint32_t, std::vector<std::u16string>> strings;
  bool stringsIndexed = false;
  std::vector<NamedPropertyRecord> fromBuckets;
  for (const BucketRecord& bucket : bucketRecords) {
    const NameMapRecord& hashed = bucket.record;
    if (entryIndexes.count(hashed.propertyIndex) == 0) result.complete = false;
    if (!bucket.intact || repeated.count(packed(hashed)) != 0) continue;
    NamedPropertyRecord record{hashed.propertyIndex, {}};
    PropertyName& name = record.name;
    if (!guidOf(hashed.guidIndex, name.guid)) continue;
    name.isString = hashed.isString;
    if (hashed.isString) {
      if (!stringsIndexed) strings = stringsByCrc(copy.strings.bytes), stringsIndexed = true;
      const auto texts = strings.find(hashed.key);
      if (texts == strings.end() || texts->second.size() != 1) continue;
      name.name = texts->second.front();
    } else {
      name.lid = hashed.key;
    }
    if (entryIndexes.count(record.propertyIndex) == 0 && entryNames.count(name) == 0) {
      fromBuckets.push_back(std::move(record));
    }
  }
  dropAmbiguous(fromBuckets);
  std::sort(fromBuckets.begin(), fromBuckets.end(),
            [](const NamedPropertyRecord& a, const NamedPropertyRecord& b) { return a.propertyIndex < b.propertyIndex; });
  result.names = std::move(fromEntries);
  result.names.insert(result.names.end(), std::make_move_iterator(fromBuckets.begin()),
                      std::make_move_iterator(fromBuckets.end()));
  return result;
}

int collectNamedValueType(uint8_t, const uint8_t* key, uint32_t cbKey, const uint8_t* data, uint32_t cbEnt,
                          void* context) {
  if (cbKey != kPcKeySize || cbEnt != kPcDataSize) return 0;
  const uint16_t id = ndb::loadU16(key);
  if (id < kFirstNamedPropertyId) return 0;
  std::vector<uint16_t>& types = (*static_cast<NamedValueTypes*>(context))[uint16_t(id - kFirstNamedPropertyId)];
  const uint16_t type = ndb::loadU16(data);
  if (std::find(types.begin(), types.end(), type) == types.end()) types.push_back(type);
  return 0;
}

}  // namespace

void addNamedValueTypes(const ndb::NodeRecord& node, NamedValueTypes& types) {
  if (heapClient(node) == HeapClient::PropertyContext) enumerateBth(node, collectNamedValueType, &types);
  node.subnodes().forEach([&](uint32_t nid, ndb::NodeMap::List& list) {
    const uint8_t type = ndb::nidType(nid);
    if (!list.empty() && (type == ndb::kNidTypeAttachment || type == ndb::kNidTypeNormalMessage)) {
      addNamedValueTypes(*list.back(), types);
    }
  });
}

bool PropertyName::operator<(const PropertyName& other) const {
  const int byGuid = std::memcmp(&guid, &other.guid, sizeof(prop::GUID));
  if (byGuid != 0) return byGuid < 0;
  if (isString != other.isString) return isString < other.isString;
  return isString ? name < other.name : lid < other.lid;
}

bool PropertyName::operator==(const PropertyName& other) const { return !(*this < other) && !(other < *this); }

NameMapRecord NameMapRecord::decode(const uint8_t* bytes) {
  const uint16_t field = ndb::loadU16(bytes + 4);
  return {ndb::loadU32(bytes), static_cast<uint16_t>(field >> 1), (field & 1) != 0, ndb::loadU16(bytes + 6)};
}

void NameMapRecord::append(std::vector<uint8_t>& stream) const {
  uint8_t bytes[kNameMapEntrySize];
  storeU32(bytes, key);
  storeU16(bytes + 4, guidField(*this));
  storeU16(bytes + 6, propertyIndex);
  stream.insert(stream.end(), bytes, bytes + kNameMapEntrySize);
}

std::vector<NameMapRecord> decodeNameMapRecords(const std::vector<uint8_t>& stream) {
  std::vector<NameMapRecord> records;
  records.reserve(stream.size() / kNameMapEntrySize);
  for (size_t at = 0; at + kNameMapEntrySize <= stream.size(); at += kNameMapEntrySize) {
    records.push_back(NameMapRecord::decode(&stream[at]));
  }
  return records;
}

uint32_t nameMapBucket(const NameMapRecord& hashed, uint32_t bucketCount) {
  return (hashed.key ^ guidField(hashed)) % bucketCount;
}

uint32_t nameMapStringCrc(const uint8_t* text, size_t size) { return ndb::computeCrc(0, text, size); }

uint32_t nameMapStringCrc(const std::u16string& name) {
  std::vector<uint8_t> stored;
  appendNameMapString(stored, name);
  return nameMapStringCrc(stored.data() + kNameMapStringLengthSize, name.size() * 2);
}

uint32_t appendNameMapString(std::vector<uint8_t>& strings, const std::u16string& name) {
  const uint32_t offset = static_cast<uint32_t>(strings.size());
  strings.resize(offset + kNameMapStringLengthSize + name.size() * 2);
  storeU32(&strings[offset], static_cast<uint32_t>(name.size() * 2));
  for (size_t i = 0; i < name.size(); ++i) storeU16(&strings[offset + kNameMapStringLengthSize + 2 * i], name[i]);
  strings.resize(alignedString(strings.size()), 0);
  return offset;
}

bool nameMapStringAt(const std::vector<uint8_t>& strings, uint32_t offset, std::u16string& name, uint32_t& crc) {
  if (size_t(offset) + kNameMapStringLengthSize > strings.size()) return false;
  const size_t length = ndb::loadU32(&strings[offset]);
  const size_t text = offset + kNameMapStringLengthSize;
  if (length > strings.size() - text) return false;
  crc = nameMapStringCrc(strings.data() + text, length);
  name.clear();
  for (size_t i = 0; i + 1 < length; i += 2) {
    const char16_t unit = static_cast<char16_t>(ndb::loadU16(&strings[text + i]));
    if (unit == 0) break;
    name.push_back(unit);
  }
  return true;
}

bool nameMapGuid(uint16_t guidIndex, const std::vector<uint8_t>& guids, prop::GUID& guid) {
  if (guidIndex == kNameMapPublicStringsGuid) {
    guid = prop::PS_PUBLIC_STRINGS;
    return true;
  }
  if (guidIndex < kNameMapFirstStreamGuid) return false;
  const size_t at = size_t(guidIndex - kNameMapFirstStreamGuid) * kNameMapGuidSize;
  if (at + kNameMapGuidSize > guids.size()) return false;
  guid = loadGuid(&guids[at]);
  return true;
}

NameMapCopy readNameMapCopy(const ndb::NodeRecord& node) {
  NameMapCopy copy;
  if (heapClient(node) != HeapClient::PropertyContext) {
    // Without its heap the node's encoding may not be known; a writer
    // encodes every block alike, and the streams' content tells which.
    for (ndb::NodeEncoding encoding : {ndb::NodeEncoding::Permute, ndb::NodeEncoding::None, ndb::NodeEncoding::Cyclic}) {
      if (node.encoding() != ndb::NodeEncoding::Unknown && encoding != node.encoding()) continue;
      ndb::NodeRecord trial(node.reader(), node.nid, node.bidData, node.bidSub, 0);
      trial.prepare(encoding);
      readStreamsByContent(trial, copy);
      if (copy.entries.read || copy.strings.read) break;
    }
    return copy;
  }
  uint32_t count = 0;
  prop::SPropValue* props = nullptr;
  readAllProperties(node, count, props);
  prop::MapiBuffer<prop::SPropValue> owned(props);
  std::unordered_map<uint16_t, uint32_t> locations;
  enumerateBth(NodeRecordSource(node), collectValueLocation, &locations);
  for (uint32_t i = 0; i < count; ++i) {
    const prop::ULONG tag = props[i].ulPropTag;
    if (prop::propType(tag) != prop::PT_BINARY) continue;
    NameMapStream* stream = nullptr;
    if (tag == kNameMapGuidStream) stream = &copy.guids;
    if (tag == kNameMapEntryStream) stream = &copy.entries;
    if (tag == kNameMapStringStream) stream = &copy.strings;
    if (prop::propId(tag) >= kNameMapFirstBucketId) stream = &copy.buckets.emplace_back();
    if (stream == nullptr) continue;
    binaryValue(props[i], stream->bytes);
    stream->read = true;
    const auto location = locations.find(prop::propId(tag));
    stream->intact = location != locations.end() && valueIntact(node, location->second);
  }
  return copy;
}

bool NameMapGathering::add(const NameMapCopy& copy) {
  if (complete_) return false;
  CopyNames found = namesOfCopy(copy, [this]() -> const NamedValueTypes* {
    if (!valueTypes_ && valueTypesOf_) valueTypes_ = valueTypesOf_();
    return valueTypes_ ? &*valueTypes_ : nullptr;
  });
  ++copies_;
  // The set recognised for a GUID index, as a group of this copy; 0 for a
  // GUID the copy's GUID stream holds (a recognised set is no GUID of the
  // stream, and no two GUID indexes share one).
  auto groupOf = [&](const PropertyName& name) -> uint32_t {
    for (const auto& [guidIndex, guid] : found.recognised) {
      if (guid == name.guid) return copies_ << 16 | guidIndex;
    }
    return 0;
  };
  // The map only grows: where this copy's GUID stream holds a GUID index a
  // newer copy's set was recognised for, it holds that set there or not at
  // all.
  std::set<uint32_t> refuted;
  if (copy.guids.read) {
    for (const auto& [group, set] : recognisedSets_) {
      const uint16_t guidIndex = group & 0xFFFF;
      prop::GUID held{};
      if (nameMapGuid(guidIndex, copy.guids.bytes, held) && !(held == set)) refuted.insert(group);
      for (uint16_t other = kNameMapFirstStreamGuid; nameMapGuid(other, copy.guids.bytes, held); ++other) {
        if (other != guidIndex && held == set) refuted.insert(group);
      }
    }
  }
  for (const NamedPropertyRecord& record : found.names) {
    const auto index = byIndex_.find(record.propertyIndex);
    if (index == byIndex_.end() || names_[index->second].name == record.name) continue;
    if (recognisedIn_[index->second] == 0 || groupOf(record.name) != 0) return false;
    refuted.insert(recognisedIn_[index->second]);
  }
  if (!refuted.empty()) {
    std::vector<NamedPropertyRecord> kept;
    std::vector<uint32_t> keptGroups;
    for (size_t k = 0; k < names_.size(); ++k) {
      if (refuted.count(recognisedIn_[k]) != 0) continue;
      kept.push_back(std::move(names_[k]));
      keptGroups.push_back(recognisedIn_[k]);
    }
    names_ = std::move(kept);
    recognisedIn_ = std::move(keptGroups);
    for (uint32_t group : refuted) recognisedSets_.erase(group);
    byIndex_.clear();
    for (size_t k = 0; k < names_.size(); ++k) byIndex_.emplace(names_[k].propertyIndex, k);
  }
  bool added = false;
  for (NamedPropertyRecord& record : found.names) {
    const uint32_t group = groupOf(record.name);
    const auto [index, free] = byIndex_.emplace(record.propertyIndex, names_.size());
    if (!free) {
      if (group == 0) recognisedIn_[index->second] = 0;
      continue;
    }
    if (group != 0) recognisedSets_.emplace(group, record.name.guid);
    names_.push_back(std::move(record));
    recognisedIn_.push_back(group);
    added = true;
  }
  complete_ = found.complete && found.recognised.empty();
  return added;
}

}  // namespace veltra::ltp
