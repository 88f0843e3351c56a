// Builds the heap-on-node image of a property context from property values.
// Values that fit the heap go into heap allocations; larger ones into
// subnodes of the node, with NIDs from `subnodeNids`.
#pragma once

#include <cstddef>

#include "engine/prop/property_value.h"
#include "engine/pst/node_content.h"

namespace veltra::pst {

// PT_STRING8 values are stored as given; PT_UNICODE values as UTF-16LE
// without the terminator. PT_ERROR and PT_NULL values are skipped.
// PT_OBJECT values (an embedded message or a compound file kept in a subnode
// the caller adds to the node) carry in Value.bin the 8 bytes the heap holds
// for them: the subnode's NID and the object's size, both 32-bit.
NodeContent buildPropertyContext(const prop::SPropValue* props, size_t count, LayoutKind format,
                                 SubnodeNidAllocator& subnodeNids);

}  // namespace veltra::pst
