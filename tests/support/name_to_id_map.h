// A store's name-to-ID map (node 0x61) as the project's own reader reads it:
// the name (GUID with a numeric or string name) behind each named-property
// ID, so that the named properties of two stores can be compared by name
// whatever IDs each store gave them.
#pragma once

#include <cstdint>
#include <map>
#include <optional>
#include <string>

#include "engine/ndb/ndb_reader.h"
#include "engine/pst/named_property_map.h"

namespace pelorin::test {

class NameToIdMap {
 public:
  // Reads node 0x61 of the store `reader` has scanned. Empty when the node
  // or its entry stream cannot be read; entries whose GUID or string lies
  // outside their streams are left out.
  static NameToIdMap read(veltra::ndb::NdbReader& reader);

  // The name behind property ID `id` (0x8000 and up), if the map has one.
  std::optional<veltra::pst::PropertyName> nameOf(uint16_t id) const;
  size_t size() const { return names_.size(); }

 private:
  std::map<uint16_t, veltra::pst::PropertyName> names_;
};

// "{GUID}/0x8005" for a numeric name, "{GUID}/\"Keywords\"" for a string
// name (UTF-8), for messages about a property.
std::string nameText(const veltra::pst::PropertyName& name);

}  // namespace pelorin::test
