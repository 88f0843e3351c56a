// What kind of MAPI object a node of the source file was: from the type bits
// of its NID, or from the properties its property context actually holds.
// Used for nodes found outside the folder tree, whose NID type may be damaged
// as well.
#pragma once

#include <cstddef>
#include <cstdint>

#include "engine/prop/property_value.h"

namespace veltra::ltp {

// MAPI object type numbers.
inline constexpr int kObjectNone = 0;
inline constexpr int kObjectStore = 1;
inline constexpr int kObjectAddressBook = 2;
inline constexpr int kObjectFolder = 3;
inline constexpr int kObjectMessage = 5;
inline constexpr int kObjectMailUser = 6;
inline constexpr int kObjectAttachment = 7;
inline constexpr int kObjectProfileSection = 9;
inline constexpr int kObjectStatus = 10;

// Folder (normal or search), message (normal or associated), attachment;
// kObjectNone for every other NID type.
int mapiObjectTypeOfNid(uint32_t nid);

// The object type of the first property in array order whose exact tag is a
// standard property of one kind of object; kObjectNone when none is. Tags
// common to many kinds (PR_ENTRYID, PR_DISPLAY_NAME, ...) and PT_ERROR
// entries never decide. The name-to-ID map is no object at all, although
// its bucket properties carry the tags of message properties.
int classifyProperties(size_t count, const mapi::SPropValue* props);

// The name-to-ID map's GUID, entry and string streams; a property set
// holding two of them is the map (or one of the older copies of it that a
// store leaves behind each time a name is added).
inline constexpr mapi::ULONG kNameMapGuidStream = 0x00020102;
inline constexpr mapi::ULONG kNameMapEntryStream = 0x00030102;
inline constexpr mapi::ULONG kNameMapStringStream = 0x00040102;
bool isNameToIdMap(size_t count, const mapi::SPropValue* props);

// The kind the classification table gives one exact tag (kObjectNone if
// absent), and the table itself, sorted by tag.
int objectTypeOfTag(mapi::ULONG tag);
struct ObjectKindTag {
  mapi::ULONG tag;
  uint8_t objectType;
};
const ObjectKindTag* objectKindTable(size_t& count);

}  // namespace veltra::ltp
