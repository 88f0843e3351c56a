// The names the name-to-ID map's records tell when parts of the map are
// lost or damaged: maps built with the records' own writer functions, then
// damaged stream by stream, and the samples' maps with flipped bits.
#include <gtest/gtest.h>

#include <algorithm>
#include <cstdio>
#include <functional>
#include <string>
#include <vector>

#include "engine/ltp/name_map_format.h"
#include "engine/ltp/name_map_records.h"
#include "engine/ltp/node_record_source.h"
#include "engine/ndb/layout.h"
#include "engine/prop/property_constants.h"
#include "engine/prop/text_conversion.h"
#include "tests/ltp/store_items.h"
#include "tests/support/corpus.h"

namespace veltra::ltp {
namespace {

constexpr prop::GUID kFirstSet = {0x00062004, 0, 0, {0xC0, 0, 0, 0, 0, 0, 0, 0x46}};
constexpr prop::GUID kSecondSet = {0x00062002, 0, 0, {0xC0, 0, 0, 0, 0, 0, 0, 0x46}};
// The tests that lose the GUID stream rely on this set not being recognised by its own GUID: a
// name under it counts only through its number and value type, as kThirdSet with 0x8083 shows.
constexpr prop::GUID kThirdSet = {0x3F5C2A19, 0x6B2E, 0x4D0A, {0x81, 0x3C, 0x5E, 0x27, 0x90, 0x4B, 0xD6, 0x12}};
// With five names in three buckets at least two records share a bucket, so removing or adding one
// record is tested beside others that must stay.
constexpr uint32_t kBuckets = 3;
// Two names whose UTF-16 texts have the same CRC-32.
const std::u16string kCrcTwin = u"x-nslofyrx";
// fiveNames() stores only kCrcTwin. Appending this text to the string stream as well leaves a
// bucket's CRC with two texts to choose from.
const std::u16string kCrcTwinsTwin = u"x-mqkvrado";

// Gives a name as one comparable line: 0x8005 in kFirstSet becomes "00062004/32773". Only Data1 of
// the GUID is shown, which is enough because the sets used here differ in it.
std::string text(const PropertyName& name) {
  char head[48];
  std::snprintf(head, sizeof head, "%08x/", name.guid.Data1);
  if (!name.isString) return head + std::to_string(name.lid);
  return head + prop::utf16ToUtf8(name.name.data(), name.name.size());
}

// Keeps the order of `names`, so comparing two results also checks the order. The property index
// leads each line, as in "0 00062004/32773".
std::vector<std::string> described(const std::vector<NamedPropertyRecord>& names) {
  std::vector<std::string> lines;
  for (const NamedPropertyRecord& record : names) lines.push_back(std::to_string(record.propertyIndex) + " " + text(record.name));
  return lines;
}

// The same, in index order: where a name comes from decides its place.
std::vector<std::string> byIndex(std::vector<NamedPropertyRecord> names) {
  // The vector was taken by value, so sorting leaves the caller's records alone. Records with
  // equal indexes could come out in either order; the expected lists name each index once.
  std::sort(names.begin(), names.end(),
            [](const NamedPropertyRecord& a, const NamedPropertyRecord& b) { return a.propertyIndex < b.propertyIndex; });
  return described(names);
}

// A map written as a writer writes one: the names in index order.
class MapBuilder {
 public:
  // The number itself is the key, both in the entry stream and in the bucket. A string name passes
  // 0 instead, and add() replaces it with two different keys.
  MapBuilder& numeric(const prop::GUID& guid, uint32_t lid) { return add({guid, false, lid, {}}); }
  MapBuilder& string(const prop::GUID& guid, const std::u16string& name) { return add({guid, true, 0, name}); }

  // Records with an index, name or key of their own, as damage or an odd
  // writer leaves them: in the entry stream, in a bucket, or in both.
  void entryRecord(const NameMapRecord& record) { record.append(copy_.entries.bytes); }
  // Places the record by the same bucket count that add() uses. At least one name must have been
  // added before, because the first add() creates the buckets.
  void bucketRecord(const NameMapRecord& record) {
    record.append(copy_.buckets[nameMapBucket(record, kBuckets)].bytes);
  }

  // Returned by value, so damage done to a copy never reaches the builder. Equally, a copy taken
  // earlier does not see records added later; cases that add some take a new copy or its buckets.
  NameMapCopy copy() const { return copy_; }
  const std::vector<NamedPropertyRecord>& names() const { return names_; }

 private:
  // Writes one name to all streams it needs: its GUID if new, its text if it is a string, one
  // entry record and one bucket record. The next free property index is the count of names so far,
  // which keeps names()[i] and the i-th entry record about the same name.
  MapBuilder& add(const PropertyName& name) {
    // Runs for the first name only. Each stream is marked read and intact, which the cases
    // expecting a complete map depend on; damage later clears these flags.
    if (copy_.buckets.empty()) {
      copy_.buckets.resize(kBuckets);
      for (NameMapStream* stream : {&copy_.guids, &copy_.entries, &copy_.strings}) stream->read = stream->intact = true;
      for (NameMapStream& bucket : copy_.buckets) bucket.read = bucket.intact = true;
    }
    // The GUID index starts as the fixed one for PS_PUBLIC_STRINGS and stays so for that set,
    // which therefore takes no place in the GUID stream. This is why such names outlive the loss
    // of that stream.
    NameMapRecord entry{name.lid, kNameMapPublicStringsGuid, name.isString, uint16_t(names_.size())};
    if (!(name.guid == prop::PS_PUBLIC_STRINGS)) {
      // A set already written is used again. In fiveNames() kFirstSet is at position 0 and
      // kSecondSet at 1, and the string name at index 3 shares position 0. `guids_` must stay in
      // the order of the GUID stream, as the position gives the index.
      auto found = std::find(guids_.begin(), guids_.end(), name.guid);
      if (found == guids_.end()) {
        appendGuid(copy_.guids.bytes, name.guid);
        // The iterator returned by insert() is used because growing the vector may invalidate the
        // old one, and the position is computed from it below.
        found = guids_.insert(guids_.end(), name.guid);
      }
      entry.guidIndex = uint16_t(kNameMapFirstStreamGuid + (found - guids_.begin()));
    }
    // Copied only now, so that the bucket record carries the final GUID index. The two records
    // differ for string names alone: the entry's key is the text's offset in the string stream,
    // the bucket's key is the text's CRC.
    NameMapRecord hashed = entry;
    if (name.isString) {
      entry.key = appendNameMapString(copy_.strings.bytes, name.name);
      hashed.key = nameMapStringCrc(name.name);
    }
    entryRecord(entry);
    bucketRecord(hashed);
    names_.push_back({entry.propertyIndex, name});
    return *this;
  }

  NameMapCopy copy_;
  std::vector<prop::GUID> guids_;
  std::vector<NamedPropertyRecord> names_;
};

// The indexes that the `told` lists refer to: 0 is 0x8005 in the first set, 1 is "Keywords", 2 is
// 0x820D in the second set, 3 is kCrcTwin in the first set and 4 is 0x8205 in the second set.
MapBuilder fiveNames() {
  MapBuilder map;
  map.numeric(kFirstSet, 0x8005)
      .string(prop::PS_PUBLIC_STRINGS, u"Keywords")
      .numeric(kSecondSet, 0x820D)
      .string(kFirstSet, kCrcTwin)
      .numeric(kSecondSet, 0x8205);
  return map;
}

// Resets the flags along with the bytes. A lost bucket stays in the list as an empty one, so the
// bucket count does not change.
void lose(NameMapStream& stream) { stream = {}; }

// Removes the bucket records of property index `index`.
void loseBucketRecord(NameMapCopy& copy, uint16_t index) {
  // All buckets are searched because a record's bucket is not told by its property index. The
  // bucket keeps its flags, so a record removed from an intact bucket leaves the bucket intact.
  for (NameMapStream& bucket : copy.buckets) {
    std::vector<uint8_t> kept;
    for (const NameMapRecord& record : decodeNameMapRecords(bucket.bytes)) {
      if (record.propertyIndex != index) record.append(kept);
    }
    bucket.bytes = kept;
  }
}

// Clears only the intact flags; the bytes stay as written and the streams still count as read. A
// record then has to be confirmed by a second one instead of standing alone.
void damageAll(NameMapCopy& copy) {
  for (NameMapStream* stream : {&copy.guids, &copy.entries, &copy.strings}) stream->intact = false;
  for (NameMapStream& bucket : copy.buckets) bucket.intact = false;
}

// The entry record of property index `index` (in the stream, changeable).
uint8_t* entryAt(NameMapCopy& copy, uint16_t index) { return &copy.entries.bytes[index * kNameMapEntrySize]; }

// Decodes the record, lets `change` edit its fields and writes it back over the same bytes. The
// bucket record is untouched, so a case that wants the name gone must remove that one too.
void changeEntry(NameMapCopy& copy, uint16_t index, const std::function<void(NameMapRecord&)>& change) {
  NameMapRecord record = NameMapRecord::decode(entryAt(copy, index));
  change(record);
  std::vector<uint8_t> bytes;
  record.append(bytes);
  std::copy(bytes.begin(), bytes.end(), entryAt(copy, index));
}

TEST(NameMapRecords, EachRecordIsCheckedOnItsOwn) {
  const struct {
    const char* name;
    // Gets the builder as well as the copy, so that a case can add names or bucket records and
    // then take them over into the copy.
    std::function<void(MapBuilder&, NameMapCopy&)> damage;
    std::vector<uint16_t> told;  // indexes of fiveNames() the copy still tells
    bool complete;
  } cases[] = {
      {"an intact map", [](MapBuilder&, NameMapCopy&) {}, {0, 1, 2, 3, 4}, true},
      {"the entry stream lost: the buckets tell all, string names by their CRC",
       [](MapBuilder&, NameMapCopy& copy) { lose(copy.entries); }, {0, 1, 2, 3, 4}, false},
      {"the entry stream lost and a string's CRC that two texts have",
       [](MapBuilder&, NameMapCopy& copy) {
         // Without entries, index 3 is known only by its CRC, which now matches both texts.
         // Neither is chosen and the index is left out.
         lose(copy.entries);
         appendNameMapString(copy.strings.bytes, kCrcTwinsTwin);
       },
       {0, 1, 2, 4}, false},
      {"the entry stream lost and a text stored twice",
       [](MapBuilder&, NameMapCopy& copy) {
         // The CRC of index 1 now matches two stored strings, but they are the same text, so the
         // name is still certain.
         lose(copy.entries);
         appendNameMapString(copy.strings.bytes, u"Keywords");
       },
       {0, 1, 2, 3, 4}, false},
      {"the entry stream and the buckets lost", [](MapBuilder&, NameMapCopy& copy) {
         lose(copy.entries);
         for (NameMapStream& bucket : copy.buckets) lose(bucket);
       }, {}, false},
      {"a numeric name flipped in a damaged entry stream: the intact bucket's record wins",
       [](MapBuilder&, NameMapCopy& copy) {
         // Turns the key 0x8005 into 0x8004 in the entry stream only. Entry and bucket disagree
         // about index 0, and the bucket's stream is the intact one, so 0x8005 is told.
         copy.entries.intact = false;
         entryAt(copy, 0)[0] ^= 0x01;
       },
       {0, 1, 2, 3, 4}, false},
      {"a numeric name flipped where entries and buckets are damaged",
       [](MapBuilder&, NameMapCopy& copy) {
         // The same flip as above, but now neither side is intact, so nothing decides between
         // 0x8004 and 0x8005 and index 0 is dropped.
         damageAll(copy);
         entryAt(copy, 0)[0] ^= 0x01;
       },
       {1, 2, 3, 4}, false},
      {"a property index flipped where entries and buckets are damaged",
       [](MapBuilder&, NameMapCopy& copy) {
         // Byte 6 begins the property index, so 2 becomes 6. No bucket repeats the name at 6 and
         // no entry repeats it at 2, so it is told under neither index.
         damageAll(copy);
         entryAt(copy, 2)[6] ^= 0x04;
       },
       {0, 1, 3, 4}, false},
      {"a string name flipped where entries, strings and buckets are damaged",
       [](MapBuilder&, NameMapCopy& copy) {
         // The last string written is kCrcTwin, the name of index 3. Its changed text no longer
         // has the CRC its bucket record holds, while "Keywords" still has its own.
         damageAll(copy);
         copy.strings.bytes[copy.strings.bytes.size() - 4] ^= 0x01;
       },
       {0, 1, 2, 4}, false},
      {"damaged strings: a string name stands only where its bucket repeats it",
       [](MapBuilder&, NameMapCopy& copy) {
         // The entry stream is intact here, but the text it points to is in doubt. Index 1 is
         // confirmed by the CRC in its bucket; index 3 has lost that record and goes.
         copy.strings.intact = false;
         loseBucketRecord(copy, 3);
       },
       {0, 1, 2, 4}, false},
      {"an intact entry stream needs no bucket", [](MapBuilder&, NameMapCopy& copy) {
         for (NameMapStream& bucket : copy.buckets) lose(bucket);
       }, {0, 1, 2, 3, 4}, true},
      {"the GUID stream lost: only PS_PUBLIC_STRINGS names stand",
       [](MapBuilder&, NameMapCopy& copy) { lose(copy.guids); }, {1}, false},
      {"a GUID index past the GUID stream",
       [](MapBuilder&, NameMapCopy& copy) {
         // The GUID stream holds two sets, so index 9 points past its end. The bucket record is
         // removed too, as it still has the right GUID index and would tell the name.
         changeEntry(copy, 2, [](NameMapRecord& record) { record.guidIndex = 9; });
         loseBucketRecord(copy, 2);
       },
       {0, 1, 3, 4}, false},
      {"a string offset past the string stream, its bucket lost",
       [](MapBuilder&, NameMapCopy& copy) {
         // A string entry's key is its offset, and 4096 is far beyond the two short texts stored.
         // With the bucket record also gone, nothing leads to the name of index 3.
         storeU32(entryAt(copy, 3), 4096);
         loseBucketRecord(copy, 3);
       },
       {0, 1, 2, 4}, false},
      {"a string offset past the string stream: the bucket still tells it",
       [](MapBuilder&, NameMapCopy& copy) { storeU32(entryAt(copy, 3), 4096); }, {0, 1, 2, 3, 4}, false},
      {"stale bucket records giving an index other names, the entry stream intact",
       [](MapBuilder& map, NameMapCopy& copy) {
         // Both records claim index 4, which belongs to 0x8205. They reach the buckets only, and
         // an intact entry stream outweighs them without making the map incomplete.
         map.bucketRecord({0x9000, 3, false, 4});
         map.bucketRecord({0x9001, 3, false, 4});
         copy.buckets = map.copy().buckets;
       },
       {0, 1, 2, 3, 4}, true},
      {"stale bucket records giving an index other names, the entry stream lost",
       [](MapBuilder& map, NameMapCopy& copy) {
         // With the entries lost, the buckets give index 4 the names 0x8205 and 0x9000 with equal
         // weight, so the index is left out rather than guessed.
         map.bucketRecord({0x9000, 3, false, 4});
         copy.buckets = map.copy().buckets;
         lose(copy.entries);
       },
       {0, 1, 2, 3}, false},
      {"one index named twice by the entry stream",
       [](MapBuilder&, NameMapCopy& copy) { NameMapRecord{0x8300, 4, false, 2}.append(copy.entries.bytes); },
       {0, 1, 3, 4}, false},
      {"one name at two indexes, as some writers record it",
       [](MapBuilder& map, NameMapCopy& copy) {
         // Gives index 5 the name that index 0 already has. One name may have several indexes,
         // whereas an index with several names is dropped.
         map.numeric(kFirstSet, 0x8005);
         copy = map.copy();
       },
       {0, 1, 2, 3, 4, 5}, true},
      {"one name at two indexes, the entry stream lost",
       [](MapBuilder& map, NameMapCopy& copy) {
         map.numeric(kFirstSet, 0x8005);
         copy = map.copy();
         lose(copy.entries);
       },
       {0, 1, 2, 3, 4, 5}, false},
      {"a PS_MAPI record", [](MapBuilder&, NameMapCopy& copy) {
         // The record is not told as a name, and its presence alone makes the map count as
         // incomplete although the five others stand.
         NameMapRecord{0x0037, kNameMapPsMapiGuid, false, 5}.append(copy.entries.bytes);
       }, {0, 1, 2, 3, 4}, false},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    // Built anew for each case, since a case may change the builder. The expected names are read
    // from it after the damage, so a name added there, such as index 5, can be listed in `told`.
    MapBuilder map = fiveNames();
    NameMapCopy copy = map.copy();
    c.damage(map, copy);
    NameMapGathering gathering;
    gathering.add(copy);
    std::vector<NamedPropertyRecord> expected;
    for (uint16_t index : c.told) expected.push_back(map.names()[index]);
    // Compared in index order because names told by buckets and by entries may come in a different
    // order. The `told` lists are written ascending to match.
    EXPECT_EQ(byIndex(gathering.names()), described(expected));
    EXPECT_EQ(gathering.complete(), c.complete);
  }
}

TEST(NameMapRecords, OlderCopiesFillWhatNewerOnesLost) {
  MapBuilder older;
  // Agrees with fiveNames() on indexes 0 to 2 and ends there, like a copy from before the map
  // grew.
  older.numeric(kFirstSet, 0x8005).string(prop::PS_PUBLIC_STRINGS, u"Keywords").numeric(kSecondSet, 0x820D);
  MapBuilder larger = fiveNames();
  // Adds index 5, which the intact newest copy lacks. It must not turn up in the result, since a
  // complete map takes nothing from other copies.
  larger.numeric(kFirstSet, 0x8010);
  MapBuilder other;
  // Names index 0 as 0x8006 where the newest copy has 0x8005. This one conflict bars the whole
  // copy, so even its matching "Keywords" at index 1 is not used.
  other.numeric(kFirstSet, 0x8006).string(prop::PS_PUBLIC_STRINGS, u"Keywords");
  const struct {
    const char* name;
    std::function<void(NameMapCopy&)> damageNewest;
    NameMapCopy older;
    std::vector<uint16_t> told;
  } cases[] = {
      {"the newest copy tells nothing", [](NameMapCopy& copy) { copy = {}; }, older.copy(), {0, 1, 2}},
      {"the newest copy lost a record the older one holds",
       [](NameMapCopy& copy) {
         // The buckets now tell 0, 2, 3 and 4. Index 1 comes from the older copy and is placed
         // after them, hence the expected order 0, 2, 3, 4, 1.
         lose(copy.entries);
         loseBucketRecord(copy, 1);
       },
       older.copy(), {0, 2, 3, 4, 1}},
      {"an intact newest copy is not added to", [](NameMapCopy&) {}, larger.copy(), {0, 1, 2, 3, 4}},
      {"an older copy that names an index otherwise is not used",
       [](NameMapCopy& copy) {
         lose(copy.entries);
         loseBucketRecord(copy, 1);
       },
       other.copy(), {0, 2, 3, 4}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    MapBuilder newest = fiveNames();
    NameMapCopy copy = newest.copy();
    c.damageNewest(copy);
    NameMapGathering gathering;
    // The newest copy has to be added first: copies added later only fill gaps, and they are
    // checked against what is already known.
    gathering.add(copy);
    gathering.add(c.older);
    std::vector<NamedPropertyRecord> expected;
    for (uint16_t index : c.told) expected.push_back(newest.names()[index]);
    // Not sorted, unlike in the test above, because the place of a name filled in from an older
    // copy is part of what is checked.
    EXPECT_EQ(described(gathering.names()), described(expected));
  }
}

// Where the GUID stream is lost, the set of a GUID index is recognised from
// its records' numeric names and the types of the values under them:
// fiveNames() names the first set's (PSETID_Address) 0x8005 and a string,
// the second set's (PSETID_Appointment) 0x820D and 0x8205.
TEST(NameMapRecords, ALostGuidIsTakenOnlyWhereOneWellKnownSetFits) {
  // Keyed by property index: 0x8005 holds text, 0x820D a time and 0x8205 a number, as the two sets
  // define them. Index 1 needs no type, its set being known without the GUID stream, and index 3
  // follows the set of index 0.
  const NamedValueTypes fitting = {{0, {prop::PT_UNICODE}}, {2, {prop::PT_SYSTIME}}, {4, {prop::PT_LONG}}};
  // A set is accepted or refused as a whole for a GUID index. With a text value at index 4, the
  // second set is refused and index 2 goes too, although its own type fits. When two GUID indexes
  // fit the same set, both are refused: 0x8083 at index 5 costs indexes 0 and 3 their names as
  // well.
  const struct {
    const char* name;
    std::function<void(MapBuilder&)> more;  // names after fiveNames()'s
    NamedValueTypes types;
    std::function<void(NameMapCopy&)> damage;  // besides the GUID stream's loss
    std::vector<uint16_t> told;
  } cases[] = {
      {"values of the types the sets give: the first set's string name too", [](MapBuilder&) {}, fitting,
       [](NameMapCopy&) {}, {0, 1, 2, 3, 4}},
      {"a busy status of another type", [](MapBuilder&) {},
       {{0, {prop::PT_UNICODE}}, {2, {prop::PT_SYSTIME}}, {4, {prop::PT_UNICODE}}}, [](NameMapCopy&) {}, {0, 1, 3}},
      {"no values", [](MapBuilder&) {}, {}, [](NameMapCopy&) {}, {1}},
      {"a third set whose names fit the first set as well: neither is taken",
       [](MapBuilder& map) { map.numeric(kThirdSet, 0x8083); },
       {{0, {prop::PT_UNICODE}}, {2, {prop::PT_SYSTIME}}, {4, {prop::PT_LONG}}, {5, {prop::PT_UNICODE}}},
       [](NameMapCopy&) {}, {1, 2, 4}},
      {"a third set of names no table gives", [](MapBuilder& map) { map.numeric(kThirdSet, 0x0100); },
       {{0, {prop::PT_UNICODE}}, {2, {prop::PT_SYSTIME}}, {4, {prop::PT_LONG}}, {5, {prop::PT_LONG}}},
       [](NameMapCopy&) {}, {0, 1, 2, 3, 4}},
      {"only the buckets hold the records", [](MapBuilder&) {}, fitting, [](NameMapCopy& copy) { lose(copy.entries); },
       {0, 1, 2, 3, 4}},
      {"a damaged entry stream that no bucket repeats", [](MapBuilder&) {}, fitting,
       [](NameMapCopy& copy) {
         // No record is confirmed, so there is nothing to recognise a set from. Index 1 goes as
         // well: its set is known, but its record is in doubt.
         copy.entries.intact = false;
         for (NameMapStream& bucket : copy.buckets) lose(bucket);
       },
       {}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    MapBuilder map = fiveNames();
    // Has to run before the copy is taken, or the added name would be in names() but not in the
    // streams.
    c.more(map);
    NameMapCopy copy = map.copy();
    lose(copy.guids);
    c.damage(copy);
    // The types are handed over as a function, so that they are fetched only when a GUID stream is
    // lost.
    NameMapGathering gathering([&] { return c.types; });
    gathering.add(copy);
    std::vector<NamedPropertyRecord> expected;
    for (uint16_t index : c.told) expected.push_back(map.names()[index]);
    EXPECT_EQ(byIndex(gathering.names()), described(expected));
    // Holds even where all names are told: a recognised set is an inference and does not make up
    // for the lost stream.
    EXPECT_FALSE(gathering.complete());
  }
}

// The map only grows: an older copy's record of a property index is the
// newer copy's record, and the GUID it reads from its GUID stream outweighs
// a set recognised for the same GUID index.
TEST(NameMapRecords, AnOlderCopysGuidsOutweighARecognisedSet) {
  const NamedValueTypes fitting = {{0, {prop::PT_UNICODE}}, {2, {prop::PT_SYSTIME}}, {4, {prop::PT_LONG}}};
  // What the older copy with kThirdSet says of index 0: the same number as in the newest copy, but
  // in another set.
  const PropertyName thirdSets{kThirdSet, false, 0x8005, {}};
  MapBuilder sameGuids;
  sameGuids.numeric(kFirstSet, 0x8005).string(prop::PS_PUBLIC_STRINGS, u"Keywords").numeric(kSecondSet, 0x820D);
  MapBuilder otherGuid;
  otherGuid.numeric(kThirdSet, 0x8005).string(prop::PS_PUBLIC_STRINGS, u"Keywords").numeric(kSecondSet, 0x820D);
  // Only GUID streams: the first holding the second set first.
  MapBuilder swapped;
  // Its GUID stream has the second set at position 0 and the first at 1, the reverse of
  // fiveNames(). Both recognised sets are then contradicted, and only "Keywords" is left.
  swapped.numeric(kSecondSet, 0x820D).numeric(kFirstSet, 0x8005);
  NameMapCopy guidsOnly = swapped.copy();
  lose(guidsOnly.entries);
  for (NameMapStream& bucket : guidsOnly.buckets) lose(bucket);
  NameMapCopy sameGuidsOnly = sameGuids.copy();
  lose(sameGuidsOnly.entries);
  for (NameMapStream& bucket : sameGuidsOnly.buckets) lose(bucket);
  const MapBuilder newest = fiveNames();
  const std::vector<NamedPropertyRecord>& all = newest.names();
  // `told` holds whole records here instead of indexes, because one case expects a name at index 0
  // that the newest copy's builder never had.
  const struct {
    const char* name;
    NameMapCopy older;
    std::vector<NamedPropertyRecord> told;
  } cases[] = {
      {"an older copy with the same GUIDs", sameGuids.copy(), all},
      // Both names of the first GUID index go; the second's stand.
      {"an older copy whose first GUID is another set", otherGuid.copy(), {{0, thirdSets}, all[1], all[2], all[4]}},
      {"an older copy's GUID stream alone, with the same GUIDs", sameGuidsOnly, all},
      {"an older copy's GUID stream alone, with the two sets the other way round", guidsOnly, {all[1]}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    NameMapCopy copy = newest.copy();
    lose(copy.guids);
    NameMapGathering gathering([&] { return fitting; });
    EXPECT_TRUE(gathering.add(copy));
    // The recognised sets already give names, but the map stays incomplete, so the older copy
    // added next can still overrule them.
    EXPECT_FALSE(gathering.complete());
    gathering.add(c.older);
    EXPECT_EQ(byIndex(gathering.names()), byIndex(c.told));
  }
}

// Both gatherings count into the same `asked`, so the 1 at the end also covers the first one,
// whose names come from the buckets with the GUID stream present.
TEST(NameMapRecords, AsksForTheValueTypesOnceAndOnlyForALostGuidStream) {
  int asked = 0;
  auto types = [&] {
    ++asked;
    return NamedValueTypes{{0, {prop::PT_UNICODE}}};
  };
  NameMapCopy intact = fiveNames().copy();
  lose(intact.entries);
  NameMapGathering withGuids(types);
  withGuids.add(intact);
  EXPECT_EQ(asked, 0);
  EXPECT_EQ(withGuids.names().size(), 5u);

  NameMapCopy lost = fiveNames().copy();
  lose(lost.guids);
  NameMapGathering withoutGuids(types);
  withoutGuids.add(lost);
  // The second copy has lost its GUID stream too, but the types fetched for the first are used
  // again.
  withoutGuids.add(lost);
  EXPECT_EQ(asked, 1);
}

// The samples' maps, read from their files.
class SampleMaps : public ::testing::TestWithParam<const char*> {};

TEST_P(SampleMaps, RepeatTheirEntriesInBucketsAndLoseOnlyAFlippedRecord) {
  PELORIN_CORPUS_FILE(path, GetParam());
  test::ScannedStore store(path);
  ndb::NdbReader& reader = *store.reader();
  // The scan has to come first, as the node is looked up in the index it fills. The node is then
  // prepared before its map is read.
  reader.scanFile(17, 2);
  ndb::NodeRecord* node = reader.nodeIndex().find(ndb::kNidNameToIdMap);
  ASSERT_NE(node, nullptr);
  node->prepare(ndb::NodeEncoding::Unknown);
  NameMapCopy copy = readNameMapCopy(*node);
  const size_t entries = copy.entries.bytes.size() / kNameMapEntrySize;
  ASSERT_GT(entries, 2u);
  NameMapGathering intact;
  intact.add(copy);
  EXPECT_TRUE(intact.complete());
  // Undamaged, each entry record has to give a name; the loop below compares them by position and
  // needs equal lengths.
  ASSERT_EQ(intact.names().size(), entries);
  // In the entry stream's order, which decides the IDs the output gives.
  const std::vector<NameMapRecord> records = decodeNameMapRecords(copy.entries.bytes);
  for (size_t k = 0; k < entries; ++k) EXPECT_EQ(intact.names()[k].propertyIndex, records[k].propertyIndex);

  // Read as from damaged blocks, a record stands where entries and buckets
  // agree: writers leave the odd entry out of the buckets (contacts.pst:
  // two of 284).
  damageAll(copy);
  NameMapGathering agreeing;
  agreeing.add(copy);
  const std::vector<NamedPropertyRecord> repeated = agreeing.names();
  // At most one entry in a hundred may go unrepeated. For contacts.pst, 282 of 284 gives 28200
  // against 28116. Multiplying instead of dividing avoids rounding.
  EXPECT_GE(repeated.size() * 100, entries * 99);
  // The flip below hits the first entry record, and the expected list leaves out the first
  // repeated name. This makes sure that both are the same one.
  ASSERT_EQ(described({repeated.front()}), described({intact.names().front()}));

  auto without = [&](uint16_t index) {
    std::vector<NamedPropertyRecord> rest;
    for (const NamedPropertyRecord& record : repeated) {
      if (record.propertyIndex != index) rest.push_back(record);
    }
    return described(rest);
  };
  // A flipped bit in the property index of the first entry.
  const uint16_t first = repeated.front().propertyIndex;
  // Byte 6 of the first record is the low byte of its property index. The flip is undone
  // afterwards, because the string check below uses the same copy and must see only its own
  // damage.
  copy.entries.bytes[6] ^= 0x04;
  NameMapGathering flippedIndex;
  flippedIndex.add(copy);
  EXPECT_EQ(described(flippedIndex.names()), without(first));
  copy.entries.bytes[6] ^= 0x04;

  // A flipped bit in a string name drops the record naming it.
  for (const NameMapRecord& entry : decodeNameMapRecords(copy.entries.bytes)) {
    if (!entry.isString) continue;
    // The key is the offset of the string's length field; skipping that reaches the first
    // character. One string is enough, and the flip is left in place since the copy is not used
    // again.
    copy.strings.bytes[entry.key + kNameMapStringLengthSize] ^= 0x01;
    NameMapGathering flippedName;
    flippedName.add(copy);
    EXPECT_EQ(described(flippedName.names()), without(entry.propertyIndex));
    break;
  }
}

// The names are converted because GoogleTest allows only letters, digits and underscores in them,
// while these file names contain dots and hyphens.
INSTANTIATE_TEST_SUITE_P(Samples, SampleMaps,
                         ::testing::Values("enron.pst", "sample-unicode.ost", "contacts.pst", "outlook2013-4k.ost"),
                         [](const auto& paramInfo) { return pelorin::test::corpusTestName(paramInfo.param); });

}  // namespace
}  // namespace veltra::ltp
