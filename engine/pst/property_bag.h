// PropertyBag holds the property values of one object of the store (the
// message store, a folder, a message, a recipient row, an attachment) as
// deep copies it owns, their data in one arena of the bag. One value per
// property ID: setting a value replaces any value with the same ID whatever
// its type.
#pragma once

#include <cstddef>
#include <cstdint>
#include <vector>

#include "engine/prop/mapi_memory.h"
#include "engine/prop/property_value.h"
#include "engine/pst/value_arena.h"

namespace veltra::pst {

class PropertyBag {
 public:
  // Copies the value with everything it points to. A PT_ERROR, PT_NULL or
  // PT_UNSPECIFIED value is not stored; answers false for it.
  bool set(const prop::SPropValue& value);
  // Removes the value with this tag's property ID; false when there was none.
  bool remove(prop::ULONG tag);
  // The value with this tag's property ID whose type matches the tag's type
  // (PT_UNSPECIFIED matches any type), or null. Valid until the bag changes.
  const prop::SPropValue* find(prop::ULONG tag) const;
  bool has(prop::ULONG tag) const { return find(tag) != nullptr; }

  // Shallow views of every value, ordered by property ID; they point into the
  // bag and stay valid until it changes.
  std::vector<prop::SPropValue> values() const;
  std::vector<prop::ULONG> tags() const;
  size_t size() const { return values_.size(); }
  bool empty() const { return values_.empty(); }
  void clear();

  // Bytes the values take in a property context: the fixed part plus every
  // string, binary and array, as counted for PR_MESSAGE_SIZE.
  uint64_t payloadSize() const;

 private:
  struct Entry {
    prop::SPropValue value;  // points into arena_
    uint64_t payloadSize = 0;  // kept so that a save need not measure long texts again
  };
  std::vector<Entry> values_;  // ordered by property ID
  ValueArena arena_;
};

// Bytes of a value's data: the fixed size of scalar types, the length of
// strings (with terminator), binaries and multi-valued arrays.
uint64_t propertyValueSize(const prop::SPropValue& value);

// One deep copy of `value` in a single MAPI buffer (the value block is the
// parent, every string, binary and array is chained to it).
prop::MapiBuffer<prop::SPropValue> copyPropertyValue(const prop::SPropValue& value);

}  // namespace veltra::pst
