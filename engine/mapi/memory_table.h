// MemoryTable is an IMAPITable over rows held in memory, each row a copy of
// the values it was given: the table behind the message-service table and
// the message-stores table.
#pragma once

#include <cstddef>
#include <vector>

#include "engine/mapi/interfaces.h"
#include "engine/mapi/ref_counted.h"
#include "engine/prop/mapi_memory.h"

namespace veltra::mapi {

class MemoryTable : public RefCounted<IMAPITable> {
 public:
  MemoryTable() = default;

  // Appends a copy of the values as the last row.
  HRESULT addRow(const SPropValue* values, size_t count);

  HRESULT GetRowCount(ULONG flags, ULONG* count) override;
  HRESULT SetColumns(const SPropTagArray* columns, ULONG flags) override;
  HRESULT SeekRow(ULONG origin, LONG rowCount, LONG* rowsSought) override;
  HRESULT QueryRows(LONG rowCount, ULONG flags, SRowSet** rows) override;

 private:
  struct Row {
    MapiBuffer<SPropValue> values;
    size_t count = 0;
  };
  HRESULT buildRow(const Row& row, SRow* out) const;

  std::vector<Row> rows_;
  std::vector<ULONG> columns_;
  bool columnsSet_ = false;
  size_t cursor_ = 0;
};

}  // namespace veltra::mapi
