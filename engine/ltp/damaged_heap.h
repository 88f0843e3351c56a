// The test a heap must pass when any of its blocks comes from a damaged copy
// (a block whose CRC fails): a flipped bit in a page map, a BTH record or a
// table's column description would otherwise make values stand under the
// wrong property or point at another value's bytes. Values themselves are
// not judged here: a flipped bit inside a value changes only that value.
#pragma once

#include "engine/ltp/node_source.h"

namespace veltra::ltp {

// Whether the node's heap is as a writer left it: every block's page map
// fits its block, its allocations run in order from the block header
// to the page map; the client's BTH has the shape its client calls for and
// its keys ascend; a property context's records carry known types, each
// value allocation of the size its type requires and named by one record
// only; a table context's columns are sorted, sized by their types and lie
// inside the row. Reads the blocks as they are, damaged or not.
bool damagedHeapSound(const NodeSource& node);

}  // namespace veltra::ltp
