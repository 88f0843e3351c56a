#include "frontend/report_data.h"

#include <QIODevice>
#include <algorithm>
#include <cstring>

#include "frontend/common/csv_field.h"

namespace pelorin::frontend {

namespace {

// Bytes read from the file when rows are read in their order, and at least
// when one row is read out of it.
constexpr size_t kOrderedWindow = 64 * 1024;
constexpr size_t kScatteredWindow = 4 * 1024;
// CSV gathered before it is written.
constexpr size_t kCsvChunk = 1024 * 1024;

// A record holds each cell as its length (4 bytes) and its bytes.
void AppendField(std::string& record, std::string_view cell) {
  const uint32_t size = uint32_t(std::min<size_t>(cell.size(), UINT32_MAX));
  record.append(reinterpret_cast<const char*>(&size), sizeof size);
  record.append(cell.data(), size);
}

// The cell `column` of a record, empty when the record is shorter.
std::string_view FieldOf(std::string_view record, int column) {
  for (int i = 0;; ++i) {
    uint32_t size = 0;
    if (record.size() < sizeof size) return {};
    std::memcpy(&size, record.data(), sizeof size);
    record.remove_prefix(sizeof size);
    if (record.size() < size) return {};
    if (i == column) return record.substr(0, size);
    record.remove_prefix(size);
  }
}

}  // namespace

void ReportData::Clear() {
  columnCount_ = 0;
  cellCount_ = 0;
  captions_.clear();
  std::string().swap(filling_);
  fillingCells_ = 0;
  std::vector<uint64_t>().swap(rowPlaces_);
  if (spool_ && !spool_->Clear()) spool_.reset();
  spoolRefused_ = false;
  std::string().swap(memory_);
  std::string().swap(window_);
  windowBegin_ = 0;
}

void ReportData::SetColumnCount(int32_t count) { columnCount_ = std::max(count, 0); }

void ReportData::AppendCell(std::string_view utf8) {
  ++cellCount_;
  if (columnCount_ == 0) return;
  if (captions_.size() < size_t(columnCount_)) {
    captions_.emplace_back(utf8);
    return;
  }
  AppendField(filling_, utf8);
  if (++fillingCells_ == size_t(columnCount_)) KeepRow();
}

void ReportData::KeepRow() {
  if (!spool_ && !spoolRefused_) spool_ = std::make_unique<TSpoolFile>();
  const int64_t end = spool_ ? spool_->Size() : 0;
  if (!spoolRefused_ && spool_->Append(filling_.data(), filling_.size())) {
    rowPlaces_.push_back(uint64_t(end));
  } else {
    // Once the file has refused a row, the rows stay in memory, in order.
    spoolRefused_ = true;
    rowPlaces_.push_back(kInMemory | memory_.size());
    memory_ += filling_;
  }
  filling_.clear();
  fillingCells_ = 0;
}

std::string_view ReportData::RowRecord(int row) const {
  const uint64_t place = rowPlaces_[size_t(row)];
  const bool inMemory = (place & kInMemory) != 0;
  const uint64_t begin = place & ~kInMemory;
  uint64_t end = inMemory ? memory_.size() : uint64_t(spool_->Size());
  if (size_t(row) + 1 < rowPlaces_.size() && (rowPlaces_[size_t(row) + 1] & kInMemory) == (place & kInMemory)) {
    end = rowPlaces_[size_t(row) + 1] & ~kInMemory;
  }
  if (inMemory) return std::string_view(memory_).substr(begin, end - begin);
  const uint64_t windowEnd = uint64_t(windowBegin_) + window_.size();
  if (begin < uint64_t(windowBegin_) || end > windowEnd) {
    const bool inOrder = begin >= uint64_t(windowBegin_) && begin <= windowEnd;
    const uint64_t wanted = std::max<uint64_t>(end - begin, inOrder ? kOrderedWindow : kScatteredWindow);
    window_.resize(size_t(std::min<uint64_t>(wanted, uint64_t(spool_->Size()) - begin)));
    windowBegin_ = int64_t(begin);
    if (!spool_->Read(windowBegin_, window_.data(), window_.size())) {
      window_.clear();
      return {};
    }
  }
  return std::string_view(window_).substr(size_t(begin - uint64_t(windowBegin_)), size_t(end - begin));
}

std::string ReportData::DataCellBytes(int row, int column) const {
  if (row < 0 || row > RowCount() || column < 0 || column >= columnCount_) return {};
  return std::string(FieldOf(row < RowCount() ? RowRecord(row) : std::string_view(filling_), column));
}

std::string ReportData::CellBytes(size_t index) const {
  if (columnCount_ == 0) return {};
  const size_t columns = size_t(columnCount_);
  if (index < columns) return index < captions_.size() ? captions_[index] : std::string();
  const size_t row = index / columns - 1;
  return row <= rowPlaces_.size() ? DataCellBytes(int(row), int(index % columns)) : std::string();
}

size_t ReportData::BytesUsed() const {
  size_t bytes = captions_.capacity() * sizeof(std::string) + filling_.capacity() +
                 rowPlaces_.capacity() * sizeof(uint64_t) + memory_.capacity() + window_.capacity();
  for (const std::string& caption : captions_) bytes += caption.capacity();
  return bytes;
}

bool WriteReportCsv(const ReportData& report, const std::vector<uint32_t>& rows, QIODevice& device) {
  if (report.ColumnCount() == 0) return true;
  std::string csv;
  const auto appendLine = [&](auto cellOf) {
    for (int column = 0; column < report.ColumnCount(); ++column) {
      if (column > 0) csv += ',';
      common::AppendCsvField(csv, cellOf(column));
    }
    csv += "\r\n";
  };
  const auto write = [&] {
    const bool written = device.write(csv.data(), qint64(csv.size())) == qint64(csv.size());
    csv.clear();
    return written;
  };
  appendLine([&](int column) { return report.CellBytes(size_t(column)); });
  for (const uint32_t row : rows) {
    appendLine([&](int column) { return report.DataCellBytes(int(row), column); });
    if (csv.size() >= kCsvChunk && !write()) return false;
  }
  return write();
}

}  // namespace pelorin::frontend
