/*
 * Decides what kind of object a node was, by either of two independent routes: the type bits of
 * its NID, or a lookup of its property tags in a sorted table. The second route first rules out
 * the name-to-ID map, then takes the first tag the table knows.
 */
#include "engine/ltp/object_kind.h"

#include <algorithm>
#include <iterator>

#include "engine/ndb/layout.h"

namespace veltra::ltp {
namespace {

// The entries must stay sorted by ascending tag, because objectTypeOfTag searches them by
// bisection.
constexpr ObjectKindTag kTable[] = {
#include "engine/ltp/object_kind_table.inc"
};

}  // namespace

ObjectType mapiObjectTypeOfNid(uint32_t nid) {
  switch (ndb::nidType(nid)) {
    case ndb::kNidTypeNormalFolder:
    case ndb::kNidTypeSearchFolder:
      return ObjectType::Folder;
    case ndb::kNidTypeNormalMessage:
    case ndb::kNidTypeAssocMessage:
      return ObjectType::Message;
    case ndb::kNidTypeAttachment:
      return ObjectType::Attachment;
    default:
      return ObjectType::None;
  }
}

bool isNameToIdMap(size_t count, const prop::SPropValue* props) {
  // Two of the three streams, as binaries or as values that could not be
  // read (a long stream lives in a subnode that an older copy has lost).
  unsigned streams = 0;
  for (size_t i = 0; i < count; ++i) {
    const uint16_t id = prop::propId(props[i].ulPropTag);
    const uint16_t type = prop::propType(props[i].ulPropTag);
    const bool stream = id == prop::propId(kNameMapGuidStream) || id == prop::propId(kNameMapEntryStream) ||
                        id == prop::propId(kNameMapStringStream);
    // A set holding tags 0x00020102 and 0x0003000A, a readable GUID stream and an entry stream
    // that failed to read, reaches 2 and counts as the map.
    if (stream && (type == prop::PT_BINARY || type == prop::PT_ERROR)) ++streams;
  }
  return streams >= 2;
}

ObjectType objectTypeOfTag(prop::ULONG tag) {
  const auto* end = std::end(kTable);
  const auto* found =
      std::lower_bound(std::begin(kTable), end, tag, [](const ObjectKindTag& e, prop::ULONG t) { return e.tag < t; });
  // lower_bound gives the first entry not below `tag`, which may be a different tag or the end, so
  // both are checked.
  return found != end && found->tag == tag ? static_cast<ObjectType>(found->objectType) : ObjectType::None;
}

ObjectType classifyProperties(size_t count, const prop::SPropValue* props) {
  if (props == nullptr || isNameToIdMap(count, props)) return ObjectType::None;
  for (size_t i = 0; i < count; ++i) {
    const ObjectType type = objectTypeOfTag(props[i].ulPropTag);
    if (type != ObjectType::None) return type;
  }
  return ObjectType::None;
}

const ObjectKindTag* objectKindTable(size_t& count) {
  count = std::size(kTable);
  return kTable;
}

}  // namespace veltra::ltp
