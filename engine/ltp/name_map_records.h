// The records of the name-to-ID map, read and written through one definition
// (the layout is in name_map_format.h), and the names gathered from what of
// the map survives.
//
// Every record of the entry stream is repeated in one hash bucket, a string
// name's record carrying the CRC-32 of the name instead of its offset. A
// damaged map therefore still tells a name where either copy of its record
// survives and proves itself:
//   - a record that the entry stream and a bucket both hold is kept, even
//     when both come from a block whose CRC fails;
//   - a record only the entry stream holds is kept when the entry stream
//     (and, for a string name, the string stream) comes from blocks that pass
//     their CRC;
//   - a record only a bucket holds is kept when its bucket passes its CRC:
//     a numeric name is the whole record, a string name is the one text of
//     the string stream with that CRC (none, or two different ones, leave it
//     out).
// Each record is checked on its own: its GUID index inside the GUID stream,
// its string inside the string stream. Where the GUID stream is lost, the
// set of a GUID index is recognised from the numeric names its records give
// and the types of the store's values under them (prop/property_sets.h),
// only where one well-known set fits and no other GUID index of the copy
// fits it too; the records of other GUID indexes are left out. Records that give one property index
// two names are all left out, and a record only a bucket holds never takes
// an index or a name the entry stream gives (writers leave stale records in
// buckets). Several copies of the map (the one its entry names, older ones
// found by content) are gathered newest first: an older copy adds the names
// of indexes still free, and none when it gives a kept index another name;
// but where the name it reads from its GUID stream differs from one a newer
// copy's recognised set gave, or its GUID stream holds another GUID at that
// set's GUID index or the set at another, that set is refuted and every
// name it gave is dropped (the map only grows: an older copy's records and
// GUIDs are the newer copy's).
#pragma once

#include <cstddef>
#include <cstdint>
#include <functional>
#include <map>
#include <optional>
#include <string>
#include <unordered_map>
#include <utility>
#include <vector>

#include "engine/ndb/node_map.h"
#include "engine/prop/property_value.h"

namespace veltra::ltp {

// A named property's name: a GUID with a numeric name (LID) or a string name.
struct PropertyName {
  prop::GUID guid{};
  bool isString = false;
  uint32_t lid = 0;     // numeric name when !isString
  std::u16string name;  // string name when isString

  bool operator<(const PropertyName& other) const;
  bool operator==(const PropertyName& other) const;
};

// One record of the entry stream or of a hash bucket.
struct NameMapRecord {
  // The numeric name; for a string name its offset into the string stream
  // (entry stream) or the CRC-32 of its text (hash bucket).
  uint32_t key = 0;
  uint16_t guidIndex = 0;
  bool isString = false;
  uint16_t propertyIndex = 0;

  static NameMapRecord decode(const uint8_t* bytes);
  void append(std::vector<uint8_t>& stream) const;
  bool operator==(const NameMapRecord&) const = default;
};

// The records of a stream; a remainder shorter than a record is ignored.
std::vector<NameMapRecord> decodeNameMapRecords(const std::vector<uint8_t>& stream);

// The hash bucket, 0 to bucketCount - 1, of a record in its bucket form.
uint32_t nameMapBucket(const NameMapRecord& hashed, uint32_t bucketCount);

// The CRC-32 a bucket record carries for a string name stored as `size`
// bytes of UTF-16 text.
uint32_t nameMapStringCrc(const uint8_t* text, size_t size);
uint32_t nameMapStringCrc(const std::u16string& name);

// Appends a string name to the string stream; answers its offset.
uint32_t appendNameMapString(std::vector<uint8_t>& strings, const std::u16string& name);

// The string name at `offset` and the CRC of its stored text; false when
// its length field or its text runs past the stream. The name ends at its
// first null character.
bool nameMapStringAt(const std::vector<uint8_t>& strings, uint32_t offset, std::u16string& name, uint32_t& crc);

// The GUID that a record's GUID index names: PS_PUBLIC_STRINGS for 2, a GUID
// of the GUID stream from 3 on; false for 0, for PS_MAPI's 1 (its numeric
// names are property IDs, not named properties) and past the stream.
bool nameMapGuid(uint16_t guidIndex, const std::vector<uint8_t>& guids, prop::GUID& guid);

// One stream of a copy of the map: its bytes when its value read, and
// whether every block it came from passes its CRC.
struct NameMapStream {
  std::vector<uint8_t> bytes;
  bool read = false;
  bool intact = false;
};

struct NameMapCopy {
  NameMapStream guids, entries, strings;
  std::vector<NameMapStream> buckets;  // those whose value read
};

// The streams of the map copy `node` holds (prepared).
NameMapCopy readNameMapCopy(const ndb::NodeRecord& node);

// Property index i is the named property ID 0x8000 + i.
struct NamedPropertyRecord {
  uint16_t propertyIndex = 0;
  PropertyName name;
};

// The types of the values that the store's folders, messages and
// attachments carry under each named property ID, by property index (the ID
// less 0x8000).
using NamedValueTypes = std::unordered_map<uint16_t, std::vector<uint16_t>>;

// Adds the types of the named values of `node` (prepared), of its
// attachments and of the messages they embed.
void addNamedValueTypes(const ndb::NodeRecord& node, NamedValueTypes& types);

// The names of the map's copies, added newest first.
class NameMapGathering {
 public:
  NameMapGathering() = default;
  // `valueTypes` is called once, when the first copy whose GUID stream is
  // lost holds numeric names of other sets than PS_PUBLIC_STRINGS; without
  // it no set is recognised.
  explicit NameMapGathering(std::function<NamedValueTypes()> valueTypes) : valueTypesOf_(std::move(valueTypes)) {}

  // Adds the names of a copy older than those added before; true when it
  // added any.
  bool add(const NameMapCopy& copy);
  // A copy whose entry stream passes its CRC and told every index it and
  // its buckets hold, each GUID from its GUID stream, has been added: older
  // copies can only repeat it.
  bool complete() const { return complete_; }
  // In the order the copies tell them (the entry stream's order).
  const std::vector<NamedPropertyRecord>& names() const { return names_; }

 private:
  std::vector<NamedPropertyRecord> names_;
  std::map<uint16_t, size_t> byIndex_;  // into names_
  // For each name, the set recognised for its GUID index (the copy's number
  // and the GUID index), or 0 where a GUID stream holds its GUID.
  std::vector<uint32_t> recognisedIn_;
  std::map<uint32_t, prop::GUID> recognisedSets_;  // the sets of those still kept
  uint32_t copies_ = 0;
  bool complete_ = false;
  std::function<NamedValueTypes()> valueTypesOf_;
  std::optional<NamedValueTypes> valueTypes_;
};

}  // namespace veltra::ltp
