// The named properties an item came back with under another name: each named
// property of the recovered node is looked up by its name (through the
// recovered store's name-to-ID map) among the original node's named
// properties (through the original store's map), and is wrong when the
// original has no property of that name or holds another value under it.
#pragma once

#include <string>
#include <vector>

#include "engine/ltp/node_source.h"
#include "tests/support/name_to_id_map.h"

namespace pelorin::test {

// One line per wrong property of `recovered` ("{GUID}/0x8005: not in the
// original"); empty when every named property it holds is the original's.
// A named-property ID the recovered map does not name is wrong as well: its
// value is under no name at all. Values the original cannot decode are not
// judged. A text or binary value of the original's length that differs from
// it in at most flippedBytes bytes is the original's with flipped bits, not
// another value.
std::vector<std::string> namedPropertiesUnderOtherNames(const veltra::ltp::NodeSource& original,
                                                        const NameToIdMap& originalNames,
                                                        const veltra::ltp::NodeSource& recovered,
                                                        const NameToIdMap& recoveredNames, size_t flippedBytes = 0);

}  // namespace pelorin::test
