// NamedPropertyMap is the store's name-to-ID map (node 0x61): it answers the
// property ID (0x8000 + index) of a named property, a GUID with a numeric
// name (LID) or a string name, and records new names on request. build()
// writes its property context: the GUID stream, the entry stream, the string
// stream and the hash buckets the format requires.
#pragma once

#include <cstddef>
#include <cstdint>
#include <map>
#include <optional>
#include <string>
#include <vector>

#include "engine/ltp/name_map_records.h"
#include "engine/pst/node_content.h"

namespace veltra::pst {

using PropertyName = ltp::PropertyName;

class NamedPropertyMap {
 public:
  // Starts with the names the mail client records in every new store.
  NamedPropertyMap();

  // The ID of `name`; a new ID when the name is unknown and `create` is set.
  // 0 when it is unknown and not created, or when every ID is taken.
  uint16_t idOf(const PropertyName& name, bool create);
  // The name behind a named-property ID, if there is one.
  std::optional<PropertyName> nameOf(uint16_t id) const;
  size_t size() const { return names_.size(); }

  NodeContent build(LayoutKind format) const;

 private:
  std::vector<PropertyName> names_;  // index i is ID 0x8000 + i
  std::map<PropertyName, uint16_t> ids_;
};

}  // namespace veltra::pst
