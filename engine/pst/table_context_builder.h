// Builds the heap-on-node image of a table context: the column descriptions
// in the layout order the format requires, the row index (row ID to row
// number) and the row matrix with its cell existence bitmaps, which goes to a
// subnode (NID_TYPE_LTP) whenever there are rows. Rows can be set and
// removed until build() is called; the builder adds the row ID and row
// version columns itself. Rows are kept in memory, or, for a table that may
// hold a row per message of a folder, in a spill file as they are set: memory
// then keeps 12 bytes a row (row ID, slot, where its latest version lies),
// and build() writes the row matrix from the file while the node is written.
#pragma once

#include <cstddef>
#include <cstdint>
#include <memory>
#include <vector>

#include "engine/base/spill_file.h"
#include "engine/prop/property_value.h"
#include "engine/pst/node_content.h"

namespace veltra::pst {

class TableContextBuilder {
 public:
  TableContextBuilder(LayoutKind format, std::vector<prop::ULONG> columnTags);
  // Keeps the rows in `spill` (shared with other builders; null: in memory).
  // setRow(), removeRow() and build() then throw base::SpillFileError when
  // the file fails, and the content build() answers reads the file while it
  // is written, so it must be written before the next change to the file.
  TableContextBuilder(LayoutKind format, std::vector<prop::ULONG> columnTags, base::SpillFile* spill);
  ~TableContextBuilder();
  TableContextBuilder(TableContextBuilder&&) noexcept;
  TableContextBuilder& operator=(TableContextBuilder&&) noexcept;

  // Inserts or replaces the row with this row ID (the NID of the object the
  // row describes). Values whose tag is not a column are ignored.
  void setRow(uint32_t rowId, const prop::SPropValue* props, size_t count);
  void removeRow(uint32_t rowId);
  bool hasRow(uint32_t rowId) const;
  size_t rowCount() const;
  // The row IDs of all rows, in row ID order.
  std::vector<uint32_t> rowIds() const;

  NodeContent build(SubnodeNidAllocator& subnodeNids) const;

  // The layout and the rows, known only to the builder's own code.
  struct Rows;

 private:
  std::unique_ptr<Rows> rows_;
};

}  // namespace veltra::pst
