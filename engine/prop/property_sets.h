// The numeric names that [MS-OXPROPS] gives the property sets of Outlook's
// items in their own range (0x8000 and up), with the type of each, and the
// set a group of numeric names whose GUID is lost can be recognised as.
//
// Names below 0x8000 are left out: sets that no table here lists number
// their names from 1 (the document property sets do: their 2, a title, is
// PidLidWhere's number in PSETID_Meeting), so a match among them proves
// nothing.
#pragma once

#include <cstdint>
#include <optional>
#include <span>
#include <vector>

#include "engine/prop/property_value.h"

namespace veltra::prop {

struct KnownName {
  uint16_t lid;
  uint16_t type;
};

// A property set and its names, in LID order.
struct KnownSet {
  GUID guid;
  std::span<const KnownName> names;
};

std::span<const KnownSet> wellKnownPropertySets();

// A numeric name of a group whose set is sought, with the types the store's
// values under it carry (none when no value does).
struct NumericNameUse {
  ULONG lid = 0;
  std::vector<uint16_t> types;
};

// The one set of `sets` that the group's names belong to, judged by the
// names that carry values (a name without values tells nothing of its set).
// A set fits when every such name it lists carries only the type it gives
// (8-bit and UTF-16 strings alike), every such name it does not list is
// listed by no set of `sets` (Outlook writes a few names of its own sets
// that no table gives), and those it lists outnumber those it does not. No
// set, or two, give none.
std::optional<GUID> recognisePropertySet(const std::vector<NumericNameUse>& group,
                                         std::span<const KnownSet> sets = wellKnownPropertySets());

}  // namespace veltra::prop
