// What kind of MAPI object a node of the source file was: from the type bits
// of its NID, or from the properties its property context actually holds.
// Used for nodes found outside the folder tree, whose NID type may be damaged
// as well.
#pragma once

#include <cstddef>
#include <cstdint>

#include "engine/prop/property_value.h"

namespace veltra::ltp {

// MAPI object types, by their numbers.
enum class ObjectType : uint8_t {
  None = 0,
  Store = 1,
  AddressBook = 2,
  Folder = 3,
  Message = 5,
  MailUser = 6,
  Attachment = 7,
  ProfileSection = 9,
  Status = 10,
};

// Folder (normal or search), message (normal or associated), attachment;
// ObjectType::None for every other NID type.
ObjectType mapiObjectTypeOfNid(uint32_t nid);

// The object type of the first property in array order whose exact tag is a
// standard property of one kind of object; ObjectType::None when none is. Tags
// common to many kinds (PR_ENTRYID, PR_DISPLAY_NAME, ...) and PT_ERROR
// entries never decide. The name-to-ID map is no object at all, although
// its bucket properties carry the tags of message properties.
ObjectType classifyProperties(size_t count, const prop::SPropValue* props);

// The name-to-ID map's GUID, entry and string streams; a property set
// holding two of them is the map (or one of the older copies of it that a
// store leaves behind each time a name is added).
inline constexpr prop::ULONG kNameMapGuidStream = 0x00020102;
inline constexpr prop::ULONG kNameMapEntryStream = 0x00030102;
inline constexpr prop::ULONG kNameMapStringStream = 0x00040102;
bool isNameToIdMap(size_t count, const prop::SPropValue* props);

// The kind the classification table gives one exact tag (ObjectType::None if
// absent), and the table itself, sorted by tag.
ObjectType objectTypeOfTag(prop::ULONG tag);
struct ObjectKindTag {
  prop::ULONG tag;
  uint8_t objectType;
};
const ObjectKindTag* objectKindTable(size_t& count);

}  // namespace veltra::ltp
