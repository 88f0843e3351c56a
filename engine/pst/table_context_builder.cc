#include "engine/pst/table_context_builder.h"

#include <algorithm>
#include <cstring>
#include <deque>
#include <memory>
#include <span>
#include <stdexcept>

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
  LayoutKind format;
  std::vector<Column> columns;  // in TCOLDESC order: by tag
  uint16_t rgib[4] = {0, 0, 0, 0};
  uint32_t nextVersion = 1;

  // Every row's ID and slot (its place in the row matrix), by row ID.
  struct Entry {
    uint32_t rowId;
    uint32_t slot;
  };
  std::deque<Entry> index;  // in pieces: a large table needs no room to grow

  // In memory: the row of each slot.
  std::vector<std::vector<uint8_t>> slotRows;

  // In the spill file: every version of every row as a record (its size as
  // 4 bytes, then the row), numbered in the order they were set, and the
  // number of each slot's latest one. Records wait in `pending` until they
  // make a chunk worth one write.
  struct Chunk {
    uint64_t offset;
    uint32_t size;
    uint32_t firstRecord;
  };
  base::SpillFile* spill = nullptr;
  std::deque<uint32_t> slotRecords;
  std::vector<Chunk> chunks;
  std::vector<uint8_t> pending;
  uint32_t records = 0;

  // setRow's working buffers, kept so that a row costs no allocations but its own.
  std::vector<uint8_t> row;
  std::vector<uint8_t> variable;
  std::vector<std::pair<size_t, size_t>> variableSpan;
  std::vector<uint8_t> fixed;

  std::deque<Entry>::iterator find(uint32_t rowId) {
    return std::lower_bound(index.begin(), index.end(), rowId,
                            [](const Entry& e, uint32_t key) { return e.rowId < key; });
  }

  uint32_t appendRecord(const std::vector<uint8_t>& bytes) {
    uint8_t size[4];
    ltp::storeU32(size, static_cast<uint32_t>(bytes.size()));
    if (pending.size() + 4 + bytes.size() > kChunkBytes) flushPending();
    if (pending.capacity() < kChunkBytes) pending.reserve(kChunkBytes);
    pending.insert(pending.end(), size, size + 4);
    pending.insert(pending.end(), bytes.begin(), bytes.end());
    return records++;
  }

  void flushPending() {
    if (pending.empty()) return;
    chunks.push_back({spill->append(pending.data(), pending.size()), static_cast<uint32_t>(pending.size()), pendingFirst});
    pending.clear();
    pendingFirst = records;
  }

  uint32_t pendingFirst = 0;  // number of the first record in `pending`
  static constexpr size_t kChunkBytes = 4096;
};

namespace {

// Reads a spilled table's records by number, chunk by chunk: in the order
// they were set it reads each chunk once.
class RecordReader {
 public:
  explicit RecordReader(const TableContextBuilder::Rows& rows) : rows_(rows) {}

  // The row of record `number`; valid until the next read().
  const uint8_t* read(uint32_t number) {
    if (chunk_ == kNone || number < next_ || number >= chunkEnd()) {
      const auto found = std::upper_bound(rows_.chunks.begin(), rows_.chunks.end(), number,
                                          [](uint32_t key, const auto& chunk) { return key < chunk.firstRecord; });
      chunk_ = static_cast<size_t>(found - rows_.chunks.begin()) - 1;
      const auto& chunk = rows_.chunks[chunk_];
      bytes_.resize(chunk.size);
      rows_.spill->read(chunk.offset, bytes_.data(), chunk.size);
      at_ = 0;
      next_ = chunk.firstRecord;
    }
    while (next_ < number) {
      at_ += 4 + ltp::loadU32(bytes_.data() + at_);
      ++next_;
    }
    return bytes_.data() + at_ + 4;
  }

 private:
  static constexpr size_t kNone = static_cast<size_t>(-1);
  uint32_t chunkEnd() const {
    return chunk_ + 1 < rows_.chunks.size() ? rows_.chunks[chunk_ + 1].firstRecord : rows_.records;
  }

  const TableContextBuilder::Rows& rows_;
  size_t chunk_ = kNone;
  std::vector<uint8_t> bytes_;
  size_t at_ = 0;
  uint32_t next_ = 0;  // number of the record at `at_`
};

// Row images in the spill file: runs of them back to back, each where the
// file put it, so that they may come between the heap's blocks there.
struct ImageRuns {
  std::vector<std::pair<uint64_t, uint64_t>> runs;  // offset, bytes
  std::vector<uint8_t> pending;

  void add(base::SpillFile& spill, const std::vector<uint8_t>& image) {
    pending.insert(pending.end(), image.begin(), image.end());
    if (pending.size() >= kRunBytes) flush(spill);
  }
  void flush(base::SpillFile& spill) {
    if (pending.empty()) return;
    runs.emplace_back(spill.append(pending.data(), pending.size()), pending.size());
    pending.clear();
  }
  static constexpr size_t kRunBytes = 64 * 1024;
};

// The row matrix of `size` bytes from the row images: `rowBytes` of them
// fill each block of `blockSize`, the rest of which is zero.
DataStream matrixStream(base::SpillFile& spill, std::vector<std::pair<uint64_t, uint64_t>> runs, uint64_t size,
                        size_t rowBytes, size_t blockSize) {
  struct State {
    std::vector<std::pair<uint64_t, uint64_t>> runs;
    size_t run = 0;
    uint64_t inRun = 0;
    uint64_t position = 0;
  };
  auto state = std::make_shared<State>();
  state->runs = std::move(runs);
  DataStream stream;
  stream.size = size;
  stream.read = [&spill, state, rowBytes, blockSize](std::span<uint8_t> out) {
    size_t done = 0;
    while (done < out.size()) {
      const size_t inBlock = static_cast<size_t>(state->position % blockSize);
      size_t take = std::min(out.size() - done, (inBlock < rowBytes ? rowBytes : blockSize) - inBlock);
      if (inBlock < rowBytes) {
        const auto& [offset, bytes] = state->runs.at(state->run);
        take = static_cast<size_t>(std::min<uint64_t>(take, bytes - state->inRun));
        spill.read(offset + state->inRun, out.data() + done, take);
        state->inRun += take;
        if (state->inRun == bytes) {
          ++state->run;
          state->inRun = 0;
        }
      } else {
        std::fill_n(out.data() + done, take, 0);
      }
      done += take;
      state->position += take;
    }
  };
  return stream;
}

}  // namespace

TableContextBuilder::TableContextBuilder(LayoutKind format, std::vector<prop::ULONG> columnTags)
    : TableContextBuilder(format, std::move(columnTags), nullptr) {}

TableContextBuilder::TableContextBuilder(LayoutKind format, std::vector<prop::ULONG> columnTags,
                                         base::SpillFile* spill)
    : rows_(std::make_unique<Rows>()) {
  Rows& t = *rows_;
  t.format = format;
  t.spill = spill;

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
  std::vector<uint8_t>& row = t.row;
  row.assign(rowSize, 0);
  uint8_t* ceb = row.data() + t.rgib[ltp::TCI_1b];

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
      std::memcpy(row.data() + found->desc.ibData, t.fixed.data(), found->desc.cbData);
    }
    ltp::markCellExists(ceb, found->desc.iBit);
  }

  for (const Column& column : t.columns) {
    if (column.desc.tag == ltp::kTagLtpRowId || column.desc.tag == ltp::kTagLtpRowVersion) {
      ltp::storeU32(row.data() + column.desc.ibData,
                    column.desc.tag == ltp::kTagLtpRowId ? rowId : t.nextVersion++);
      ltp::markCellExists(ceb, column.desc.iBit);
    }
  }
  size_t variableBytes = 0;
  for (const auto& span : variableSpan) variableBytes += span.second;
  row.reserve(rowSize + variableBytes);
  for (size_t c = 0; c < t.columns.size(); ++c) {
    const Column& column = t.columns[c];
    if (!column.variable || !ltp::cellExists(row.data() + t.rgib[ltp::TCI_1b], column.desc.iBit)) continue;
    const auto [start, size] = variableSpan[c];
    row.insert(row.end(), variable.begin() + std::ptrdiff_t(start),
                     variable.begin() + std::ptrdiff_t(start + size));
    ltp::storeU32(row.data() + column.desc.ibData, static_cast<uint32_t>(row.size() - rowSize));
  }

  const auto existing = t.find(rowId);
  const bool replaces = existing != t.index.end() && existing->rowId == rowId;
  const uint32_t slot = replaces ? existing->slot : static_cast<uint32_t>(t.index.size());
  if (!replaces) t.index.insert(existing, {rowId, slot});
  if (t.spill != nullptr) {
    const uint32_t record = t.appendRecord(row);
    if (replaces) {
      t.slotRecords[slot] = record;
    } else {
      t.slotRecords.push_back(record);
    }
  } else if (replaces) {
    t.slotRows[slot] = row;
  } else {
    t.slotRows.push_back(row);
  }
}

void TableContextBuilder::removeRow(uint32_t rowId) {
  Rows& t = *rows_;
  const auto found = t.find(rowId);
  if (found == t.index.end() || found->rowId != rowId) return;
  const uint32_t slot = found->slot;
  t.index.erase(found);
  // The last row takes the freed slot. Rows are removed seldom (a folder's
  // subfolders), so its entry is looked for rather than indexed by slot.
  const uint32_t last = static_cast<uint32_t>(t.index.size());
  if (slot != last) {
    for (Rows::Entry& entry : t.index) {
      if (entry.slot == last) entry.slot = slot;
    }
    if (t.spill != nullptr) {
      t.slotRecords[slot] = t.slotRecords[last];
    } else {
      t.slotRows[slot] = std::move(t.slotRows[last]);
    }
  }
  if (t.spill != nullptr) {
    t.slotRecords.pop_back();
  } else {
    t.slotRows.pop_back();
  }
}

bool TableContextBuilder::hasRow(uint32_t rowId) const {
  const auto found = rows_->find(rowId);
  return found != rows_->index.end() && found->rowId == rowId;
}

size_t TableContextBuilder::rowCount() const { return rows_->index.size(); }

std::vector<uint32_t> TableContextBuilder::rowIds() const {
  std::vector<uint32_t> ids;
  ids.reserve(rows_->index.size());
  for (const Rows::Entry& entry : rows_->index) ids.push_back(entry.rowId);
  return ids;
}

NodeContent TableContextBuilder::build(SubnodeNidAllocator& subnodeNids) const {
  Rows& t = *rows_;
  const bool unicode = t.format == LayoutKind::Unicode;
  if (!unicode && t.index.size() > 0x10000) {
    throw std::length_error("an ANSI table context holds at most 65536 rows");
  }
  NodeContent node;
  // A spilled table's heap goes to the spill file too, block by block, and
  // lives on in the node's data stream.
  const auto heapOwner = std::make_shared<HeapBuilder>(t.format, ltp::kClientTableContext, t.spill);
  HeapBuilder& heap = *heapOwner;
  const uint32_t rowIndexHid = heap.allocate(ltp::BthHeader::kSize);
  const uint32_t infoHid = heap.allocate(ltp::TcInfo::kHeaderSize + ltp::TcColumn::kSize * t.columns.size());
  heap.setUserRoot(infoHid);
  HnidWriter values(heap, node, subnodeNids);

  // The row matrix, rows in slot order, in a subnode as the desktop client
  // keeps it however few rows there are. Each block of the subnode holds
  // whole rows; all but the last are padded to the full block size where the
  // data is cut. A spilled table's row images go to the spill file, from
  // where the matrix is read while the node is written.
  const size_t rowSize = t.rgib[ltp::TCI_bm];
  const size_t rowCount = t.index.size();
  const size_t blockSize = maxDataBlockSize(t.format);
  const size_t rowsPerBlock = blockSize / rowSize;
  const uint64_t matrixSize =
      rowCount == 0 ? 0 : ((rowCount - 1) / rowsPerBlock) * blockSize + ((rowCount - 1) % rowsPerBlock + 1) * rowSize;
  std::vector<uint8_t> matrix;
  ImageRuns images;
  if (t.spill != nullptr) {
    t.flushPending();
  } else {
    matrix.assign(matrixSize, 0);
  }
  RecordReader records(t);
  std::vector<uint8_t> image(rowSize);
  for (size_t r = 0; r < rowCount; ++r) {
    const uint8_t* row = t.spill != nullptr ? records.read(t.slotRecords[r]) : t.slotRows[r].data();
    std::memcpy(image.data(), row, rowSize);
    const uint8_t* ceb = image.data() + t.rgib[ltp::TCI_1b];
    size_t start = rowSize;
    for (const Column& column : t.columns) {
      if (!column.variable || !ltp::cellExists(ceb, column.desc.iBit)) continue;
      const size_t end = rowSize + ltp::loadU32(image.data() + column.desc.ibData);
      ltp::storeU32(image.data() + column.desc.ibData, values.store(row + start, end - start));
      start = end;
    }
    if (t.spill != nullptr) {
      images.add(*t.spill, image);
    } else {
      std::memcpy(matrix.data() + (r / rowsPerBlock) * blockSize + (r % rowsPerBlock) * rowSize, image.data(), rowSize);
    }
  }

  ltp::TcInfo info;
  info.cCols = static_cast<uint8_t>(t.columns.size());
  std::copy(std::begin(t.rgib), std::end(t.rgib), info.rgib);
  info.hidRowIndex = rowIndexHid;
  if (rowCount == 0) {
    info.hnidRows = 0;
  } else {
    info.hnidRows = subnodeNids.next(ltp::kNidTypeLtp);
    NodeContent rows;
    if (t.spill != nullptr) {
      images.flush(*t.spill);
      rows.stream = matrixStream(*t.spill, std::move(images.runs), matrixSize, rowSize * rowsPerBlock, blockSize);
    } else {
      rows.data = std::move(matrix);
    }
    node.subnodes.push_back(Subnode{info.hnidRows, std::move(rows)});
  }

  // Row index: row ID to row slot, by row ID.
  const uint8_t dataSize = ltp::rowIndexDataSize(unicode);
  std::vector<uint8_t> entries(t.index.size() * (ltp::kRowIdKeySize + dataSize));
  uint8_t* record = entries.data();
  for (const auto& [rowId, slot] : t.index) {
    ltp::storeU32(record, rowId);
    if (unicode) {
      ltp::storeU32(record + 4, slot);
    } else {
      ltp::storeU16(record + 4, static_cast<uint16_t>(slot));
    }
    record += ltp::kRowIdKeySize + dataSize;
  }
  writeBth(heap, rowIndexHid, ltp::kRowIdKeySize, dataSize, entries);

  uint8_t* infoBytes = heap.bytes(infoHid);
  info.write(infoBytes);
  for (size_t i = 0; i < t.columns.size(); ++i) {
    t.columns[i].desc.write(infoBytes + ltp::TcInfo::kHeaderSize + ltp::TcColumn::kSize * i);
  }
  if (t.spill != nullptr) {
    DataStream data = heap.stream();
    node.stream.size = data.size;
    node.stream.read = [heapOwner, read = std::move(data.read)](std::span<uint8_t> out) { read(out); };
  } else {
    node.data = heap.data();
  }
  return node;
}

}  // namespace veltra::pst
