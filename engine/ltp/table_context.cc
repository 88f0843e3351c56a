#include "engine/ltp/table_context.h"

#include <cstring>

#include "engine/ltp/heap_on_node.h"
#include "engine/ltp/ltp_format.h"
#include "engine/ltp/property_context.h"
#include "engine/prop/mapi_memory.h"

namespace veltra::ltp {

using prop::SPropValue;
using prop::ULONG;

namespace {

struct Table {
  const Heap& heap;
  TcInfo info;
  std::vector<TcColumn> columns;
  // The CEB lies between rgib[TCI_1b] and rgib[TCI_bm] and has one bit per column.
  bool cebConsistent;
};

bool decodeCell(const Table& table, const uint8_t* row, const TcColumn& column, void* block, SPropValue& cell) {
  const uint8_t size = tcCellSize(prop::propType(column.tag) & ~prop::MV_INSTANCE);
  if (size == 0 || !table.cebConsistent) return false;
  const uint16_t fixedEnd = table.info.rgib[TCI_1b];
  if (column.iBit >= table.info.cCols || !cellExists(row + fixedEnd, column.iBit)) return false;
  if (size_t{column.ibData} + column.cbData > fixedEnd) return false;
  if (column.cbData != size) return false;
  cell.ulPropTag = column.tag;
  return decodeValue(table.heap, true, row + column.ibData, column.cbData, block, cell);
}

void parseRows(const Table& table, const std::vector<uint8_t>& bytes, std::vector<SPropValue*>& rows) {
  const size_t rowSize = table.info.rgib[TCI_bm];
  if (rowSize == 0) return;
  const size_t n = bytes.size() / rowSize;
  const size_t cCols = table.columns.size();
  for (size_t r = 0; r < n; ++r) {
    const uint8_t* row = bytes.data() + r * rowSize;
    void* block = nullptr;
    if (prop::failed(prop::MAPIAllocateBuffer(static_cast<ULONG>(cCols * sizeof(SPropValue)), &block))) continue;
    auto* cells = static_cast<SPropValue*>(block);
    std::memset(cells, 0, cCols * sizeof(SPropValue));
    for (size_t i = 0; i < cCols; ++i) {
      if (!decodeCell(table, row, table.columns[i], block, cells[i])) {
        cells[i].ulPropTag = prop::changeType(table.columns[i].tag, prop::PT_ERROR);
        cells[i].Value.err = prop::MAPI_E_BAD_VALUE;
      }
    }
    rows.push_back(cells);
  }
}

}  // namespace

uint32_t rowMatrixSubnode(const NodeSource& node) {
  const Heap heap(node);
  const std::vector<uint8_t>* first = heap.block(0);
  if (first == nullptr || first->size() < HeapHeader::kSize) return 0;
  const HeapHeader header = HeapHeader::read(first->data());
  std::vector<uint8_t> tcinfo;
  if (header.bClientSig != kClientTableContext || header.hidUserRoot == 0 ||
      !heap.readItem(header.hidUserRoot, tcinfo) || tcinfo.size() < TcInfo::kHeaderSize) {
    return 0;
  }
  const TcInfo info = TcInfo::read(tcinfo.data());
  return info.hnidRows != 0 && !hnidIsHid(info.hnidRows) ? info.hnidRows : 0;
}

bool readTable(const NodeSource& node, std::vector<ULONG>& columns, std::vector<SPropValue*>& rows) {
  columns.clear();
  rows.clear();
  const Heap heap(node);
  const std::vector<uint8_t>* first = heap.block(0);
  if (first == nullptr || first->size() < HeapHeader::kSize) return false;
  const HeapHeader header = HeapHeader::read(first->data());
  std::vector<uint8_t> tcinfo;
  if (header.bClientSig != kClientTableContext || header.hidUserRoot == 0 ||
      !heap.readItem(header.hidUserRoot, tcinfo)) {
    return false;
  }
  // At least two columns; up to seven bytes after the last TCOLDESC are tolerated.
  const size_t minimum = TcInfo::kHeaderSize + 2 * TcColumn::kSize;
  if (tcinfo.size() < minimum) return false;
  const TcInfo info = TcInfo::read(tcinfo.data());
  if (info.cCols != (tcinfo.size() - minimum) / TcColumn::kSize + 2) return false;

  Table table{heap, info, {}, false};
  for (size_t i = 0; i < info.cCols; ++i) {
    table.columns.push_back(TcColumn::read(tcinfo.data() + TcInfo::kHeaderSize + i * TcColumn::kSize));
    columns.push_back(table.columns.back().tag);
  }
  table.cebConsistent = info.rgib[TCI_1b] <= info.rgib[TCI_bm] &&
                        size_t{info.rgib[TCI_1b]} + (size_t{info.cCols} + 7) / 8 == info.rgib[TCI_bm];

  if (info.hnidRows == 0) return true;
  std::vector<uint8_t> bytes;
  if (!hnidIsHid(info.hnidRows)) {
    // Each data block of the row matrix holds whole rows.
    const std::unique_ptr<NodeSource> matrix = node.subnode(info.hnidRows);
    if (matrix == nullptr) return true;
    const uint32_t blocks = matrix->blockCount();
    for (uint32_t i = 0; i < blocks; ++i) {
      if (matrix->readBlock(i, bytes)) parseRows(table, bytes, rows);
    }
  } else if (heap.readItem(info.hnidRows, bytes)) {
    parseRows(table, bytes, rows);
  }
  return true;
}

void freeRows(std::vector<SPropValue*>& rows) {
  for (SPropValue* row : rows) prop::MAPIFreeBuffer(row);
  rows.clear();
}

}  // namespace veltra::ltp
