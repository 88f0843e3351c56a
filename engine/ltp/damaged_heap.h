// The test a heap must pass when any of its blocks comes from a damaged copy
// (a block whose CRC fails): a flipped bit in a page map, a BTH header or a
// table's column description would otherwise make values stand under the
// wrong property or point at another value's bytes, so such a heap is not
// read at all. A flipped bit in one record of a property context costs that
// record only, or nothing where the heap shows what its value HID was.
// Values themselves are not judged here: a flipped bit inside a value
// changes only that value.
#pragma once

#include <cstdint>
#include <unordered_map>
#include <unordered_set>

#include "engine/ltp/node_source.h"

namespace veltra::ltp {

struct DamagedHeapVerdict {
  // Every block's page map fits its block, its allocations run in order from
  // the block header to the page map; the client's BTH header has the shape
  // its client calls for and its top record array holds whole records; a
  // table context's columns are sorted, sized by their types and lie inside
  // the row, and its row index keys ascend; no more of a property context's
  // records fail their own checks than one flipped byte can make fail.
  bool structureSound = false;
  // Property IDs of the property context's records that fail their own
  // checks: a key out of order among its neighbours, an unknown type, a
  // value allocation that cannot be read, does not have the size its type
  // requires or is named by another record too (or by the BTH itself).
  std::unordered_set<uint16_t> refusedProperties;
  // Value HIDs put right, by property ID: a record whose HID names no
  // allocation, the only one, where exactly one allocation that nothing
  // names lies one byte from it and has the size the record's type requires
  // (every allocation of a heap as a writer leaves it is named once).
  std::unordered_map<uint16_t, uint32_t> restoredValueHids;
};

// Judges the node's heap, reading its blocks as they are, damaged or not.
DamagedHeapVerdict judgeDamagedHeap(const NodeSource& node);

}  // namespace veltra::ltp
