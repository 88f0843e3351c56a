#include "engine/pst/table_context_builder.h"

#include <algorithm>
#include <cstring>
#include <stdexcept>
#include <unordered_map>

#include "engine/ltp/ltp_format.h"
#include "engine/pst/bth_builder.h"
#include "engine/pst/heap_builder.h"
#include "engine/pst/stored_value.h"

namespace veltra::pst {

namespace {

uint16_t cellType(prop::ULONG tag) { return static_cast<uint16_t>(prop::propType(tag) & ~prop::MV_INSTANCE); }

struct Column {
  ltp::TcColumn desc;
  bool variable = false;  // the cell holds a HNID
};

}  // namespace

// The columns' layout and the rows. A row is kept as its row image followed
// by the stored bytes of its variable cells, back to back in column order;
// until build() the HNID cell of a variable value holds the end of its bytes
// (counted from the end of the image).
struct TableContextBuilder::Rows {
  struct Row {
    uint32_t rowId = 0;
    std::vector<uint8_t> bytes;
  };

  LayoutKind format;
  std::vector<Column> columns;  // in TCOLDESC order: by tag
  uint16_t rgib[4] = {0, 0, 0, 0};
  std::vector<Row> rows;
  std::unordered_map<uint32_t, size_t> rowById;
  uint32_t nextVersion = 1;

  // setRow's working buffers, kept so that a row costs no allocations but its own.
  std::vector<uint8_t> variable;
  std::vector<std::pair<size_t, size_t>> variableSpan;
  std::vector<uint8_t> fixed;
};

TableContextBuilder::TableContextBuilder(LayoutKind format, std::vector<prop::ULONG> columnTags)
    : rows_(std::make_unique<Rows>()) {
  Rows& t = *rows_;
  t.format = format;

  // Row ID and row version lead; the other columns follow in the caller's
  // order, without repeats and without types no cell can hold.
  std::vector<prop::ULONG> tags = {ltp::kTagLtpRowId, ltp::kTagLtpRowVersion};
  for (prop::ULONG tag : columnTags) {
    tag = prop::changeType(tag, cellType(tag));
    if (ltp::tcCellSize(cellType(tag)) == 0) continue;
    if (std::find(tags.begin(), tags.end(), tag) == tags.end()) tags.push_back(tag);
  }
  if (tags.size() > 0xFF) throw std::invalid_argument("a table context holds at most 255 columns");

  std::vector<Column> columns(tags.size());
  for (size_t i = 0; i < tags.size(); ++i) {
    columns[i].desc.tag = tags[i];
    columns[i].desc.cbData = ltp::tcCellSize(cellType(tags[i]));
    columns[i].desc.iBit = static_cast<uint8_t>(i);
  }
  // The row: 8- and 4-byte cells (row ID at 0, row version at 4), then the
  // 2-byte and the 1-byte cells, then the cell existence bitmap.
  uint16_t offset = 8;
  columns[0].desc.ibData = 0;
  columns[1].desc.ibData = 4;
  const uint8_t groups[] = {8, 4, 2, 1};
  for (uint8_t size : groups) {
    for (size_t i = 2; i < columns.size(); ++i) {
      if (columns[i].desc.cbData != size) continue;
      columns[i].desc.ibData = offset;
      offset = static_cast<uint16_t>(offset + size);
    }
    if (size == 4) t.rgib[ltp::TCI_4b] = offset;
    if (size == 2) t.rgib[ltp::TCI_2b] = offset;
    if (size == 1) t.rgib[ltp::TCI_1b] = offset;
  }
  t.rgib[ltp::TCI_bm] = static_cast<uint16_t>(offset + (columns.size() + 7) / 8);

  std::sort(columns.begin(), columns.end(),
            [](const Column& a, const Column& b) { return a.desc.tag < b.desc.tag; });
  for (Column& column : columns) column.variable = ltp::tcCellHoldsHnid(cellType(column.desc.tag));
  t.columns = std::move(columns);
}

TableContextBuilder::~TableContextBuilder() = default;
TableContextBuilder::TableContextBuilder(TableContextBuilder&&) noexcept = default;
TableContextBuilder& TableContextBuilder::operator=(TableContextBuilder&&) noexcept = default;

void TableContextBuilder::setRow(uint32_t rowId, const prop::SPropValue* props, size_t count) {
  Rows& t = *rows_;
  const size_t rowSize = t.rgib[ltp::TCI_bm];
  Rows::Row row;
  row.rowId = rowId;
  row.bytes.assign(rowSize, 0);
  uint8_t* ceb = row.bytes.data() + t.rgib[ltp::TCI_1b];

  // The stored bytes of the variable cells, back to back in `variable`, and
  // where each column's lie; a later value for the same column replaces an
  // earlier one.
  std::vector<uint8_t>& variable = t.variable;
  std::vector<std::pair<size_t, size_t>>& variableSpan = t.variableSpan;
  variable.clear();
  variableSpan.assign(t.columns.size(), {0, 0});
  for (size_t i = 0; i < count; ++i) {
    const prop::ULONG tag = prop::changeType(props[i].ulPropTag, cellType(props[i].ulPropTag));
    if (tag == ltp::kTagLtpRowId || tag == ltp::kTagLtpRowVersion) continue;
    const auto found = std::lower_bound(t.columns.begin(), t.columns.end(), tag,
                                        [](const Column& column, prop::ULONG key) { return column.desc.tag < key; });
    if (found == t.columns.end() || found->desc.tag != tag) continue;
    if (found->variable) {
      const size_t start = variable.size();
      if (!appendStoredValue(props[i], variable)) continue;
      variableSpan[size_t(found - t.columns.begin())] = {start, variable.size() - start};
    } else {
      if (!encodeStoredValue(props[i], t.fixed)) continue;
      std::memcpy(row.bytes.data() + found->desc.ibData, t.fixed.data(), found->desc.cbData);
    }
    ltp::markCellExists(ceb, found->desc.iBit);
  }

  for (const Column& column : t.columns) {
    if (column.desc.tag == ltp::kTagLtpRowId || column.desc.tag == ltp::kTagLtpRowVersion) {
      ltp::storeU32(row.bytes.data() + column.desc.ibData,
                    column.desc.tag == ltp::kTagLtpRowId ? rowId : t.nextVersion++);
      ltp::markCellExists(ceb, column.desc.iBit);
    }
  }
  size_t variableBytes = 0;
  for (const auto& span : variableSpan) variableBytes += span.second;
  row.bytes.reserve(rowSize + variableBytes);
  for (size_t c = 0; c < t.columns.size(); ++c) {
    const Column& column = t.columns[c];
    if (!column.variable || !ltp::cellExists(row.bytes.data() + t.rgib[ltp::TCI_1b], column.desc.iBit)) continue;
    const auto [start, size] = variableSpan[c];
    row.bytes.insert(row.bytes.end(), variable.begin() + std::ptrdiff_t(start),
                     variable.begin() + std::ptrdiff_t(start + size));
    ltp::storeU32(row.bytes.data() + column.desc.ibData, static_cast<uint32_t>(row.bytes.size() - rowSize));
  }

  const auto existing = t.rowById.find(rowId);
  if (existing != t.rowById.end()) {
    t.rows[existing->second] = std::move(row);
  } else {
    t.rowById.emplace(rowId, t.rows.size());
    t.rows.push_back(std::move(row));
  }
}

void TableContextBuilder::removeRow(uint32_t rowId) {
  Rows& t = *rows_;
  const auto found = t.rowById.find(rowId);
  if (found == t.rowById.end()) return;
  const size_t index = found->second;
  t.rowById.erase(found);
  // The last row takes the freed slot.
  if (index + 1 != t.rows.size()) {
    t.rows[index] = std::move(t.rows.back());
    t.rowById[t.rows[index].rowId] = index;
  }
  t.rows.pop_back();
}

bool TableContextBuilder::hasRow(uint32_t rowId) const { return rows_->rowById.count(rowId) != 0; }

size_t TableContextBuilder::rowCount() const { return rows_->rows.size(); }

NodeContent TableContextBuilder::build(SubnodeNidAllocator& subnodeNids) const {
  const Rows& t = *rows_;
  const bool unicode = t.format == LayoutKind::Unicode;
  if (!unicode && t.rows.size() > 0x10000) {
    throw std::length_error("an ANSI table context holds at most 65536 rows");
  }
  NodeContent node;
  HeapBuilder heap(t.format, ltp::kClientTableContext);
  const uint32_t rowIndexHid = heap.allocate(ltp::BthHeader::kSize);
  const uint32_t infoHid = heap.allocate(ltp::TcInfo::kHeaderSize + ltp::TcColumn::kSize * t.columns.size());
  heap.setUserRoot(infoHid);
  HnidWriter values(heap, node, subnodeNids);

  // The row matrix, rows in slot order, in a subnode as the desktop client
  // keeps it however few rows there are. Each block of the subnode holds
  // whole rows; all but the last are padded to the full block size where the
  // data is cut.
  const size_t rowSize = t.rgib[ltp::TCI_bm];
  const size_t rowCount = t.rows.size();
  const size_t blockSize = maxDataBlockSize(t.format);
  const size_t rowsPerBlock = blockSize / rowSize;
  std::vector<uint8_t> matrix;
  if (rowCount != 0) {
    matrix.assign(((rowCount - 1) / rowsPerBlock) * blockSize + ((rowCount - 1) % rowsPerBlock + 1) * rowSize, 0);
  }
  for (size_t r = 0; r < rowCount; ++r) {
    const std::vector<uint8_t>& row = t.rows[r].bytes;
    uint8_t* image = matrix.data() + (r / rowsPerBlock) * blockSize + (r % rowsPerBlock) * rowSize;
    std::memcpy(image, row.data(), rowSize);
    const uint8_t* ceb = image + t.rgib[ltp::TCI_1b];
    size_t start = rowSize;
    for (const Column& column : t.columns) {
      if (!column.variable || !ltp::cellExists(ceb, column.desc.iBit)) continue;
      const size_t end = rowSize + ltp::loadU32(image + column.desc.ibData);
      ltp::storeU32(image + column.desc.ibData, values.store(row.data() + start, end - start));
      start = end;
    }
  }

  ltp::TcInfo info;
  info.cCols = static_cast<uint8_t>(t.columns.size());
  std::copy(std::begin(t.rgib), std::end(t.rgib), info.rgib);
  info.hidRowIndex = rowIndexHid;
  if (matrix.empty()) {
    info.hnidRows = 0;
  } else {
    info.hnidRows = subnodeNids.next(ltp::kNidTypeLtp);
    node.subnodes.push_back(Subnode{info.hnidRows, NodeContent{std::move(matrix), {}}});
  }

  // Row index: row ID to row slot, by row ID.
  std::vector<std::pair<uint32_t, uint32_t>> index;
  index.reserve(t.rows.size());
  for (size_t r = 0; r < t.rows.size(); ++r) index.emplace_back(t.rows[r].rowId, static_cast<uint32_t>(r));
  std::sort(index.begin(), index.end());
  const uint8_t dataSize = ltp::rowIndexDataSize(unicode);
  std::vector<uint8_t> records(index.size() * (ltp::kRowIdKeySize + dataSize));
  uint8_t* record = records.data();
  for (const auto& [rowId, slot] : index) {
    ltp::storeU32(record, rowId);
    if (unicode) {
      ltp::storeU32(record + 4, slot);
    } else {
      ltp::storeU16(record + 4, static_cast<uint16_t>(slot));
    }
    record += ltp::kRowIdKeySize + dataSize;
  }
  writeBth(heap, rowIndexHid, ltp::kRowIdKeySize, dataSize, records);

  uint8_t* infoBytes = heap.bytes(infoHid);
  info.write(infoBytes);
  for (size_t i = 0; i < t.columns.size(); ++i) {
    t.columns[i].desc.write(infoBytes + ltp::TcInfo::kHeaderSize + ltp::TcColumn::kSize * i);
  }
  node.data = heap.data();
  return node;
}

}  // namespace veltra::pst
