// Builds the heap-on-node image of a table context: the column descriptions
// in the layout order the format requires, the row index (row ID to row
// number) and the row matrix with its cell existence bitmaps, which goes to a
// subnode (NID_TYPE_LTP) whenever there are rows. Rows are kept
// in memory and can be set and removed until build() is called; the builder
// adds the row ID and row version columns itself.
#pragma once

#include <cstddef>
#include <cstdint>
#include <memory>
#include <vector>

#include "engine/prop/property_value.h"
#include "engine/pst/node_content.h"

namespace veltra::pst {

class TableContextBuilder {
 public:
  TableContextBuilder(LayoutKind format, std::vector<prop::ULONG> columnTags);
  ~TableContextBuilder();
  TableContextBuilder(TableContextBuilder&&) noexcept;
  TableContextBuilder& operator=(TableContextBuilder&&) noexcept;

  // Inserts or replaces the row with this row ID (the NID of the object the
  // row describes). Values whose tag is not a column are ignored.
  void setRow(uint32_t rowId, const prop::SPropValue* props, size_t count);
  void removeRow(uint32_t rowId);
  bool hasRow(uint32_t rowId) const;
  size_t rowCount() const;

  NodeContent build(SubnodeNidAllocator& subnodeNids) const;

 private:
  struct Rows;
  std::unique_ptr<Rows> rows_;
};

}  // namespace veltra::pst
