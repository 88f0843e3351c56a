// Reading a node's table context: the column tags and every row slot of the
// row matrix in stored order, each row an array of property values with one
// entry per column. The row index is not used, so rows it no longer names are
// returned as well and a damaged index costs nothing.
//
// Each cell is decoded on its own; a cell that is absent (CEB bit clear), out
// of the row, of the wrong size for its type or undecodable becomes PT_ERROR
// with MAPI_E_BAD_VALUE under its column's identifier, and the row is kept.
#pragma once

#include <cstdint>
#include <vector>

#include "engine/ltp/node_source.h"
#include "engine/prop/property_value.h"

namespace veltra::ltp {

// False (both lists empty) when the heap is not a table context or its
// TCINFO is inconsistent; true otherwise, possibly with no rows. Every row is
// one MAPIAllocateBuffer block of columns.size() values; release them with
// freeRows.
bool readTable(const NodeSource& node, std::vector<prop::ULONG>& columns, std::vector<prop::SPropValue*>& rows);

// The NID of the subnode that holds the table's row matrix; 0 when the
// matrix lies in the heap, or the node holds no readable table context.
uint32_t rowMatrixSubnode(const NodeSource& node);
// Frees every row block and empties the list.
void freeRows(std::vector<prop::SPropValue*>& rows);

}  // namespace veltra::ltp
