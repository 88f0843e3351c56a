// ReportData holds the engine's report of recoverable items as it arrives:
// a column count and the cells row by row, the first row holding the column
// captions. A large run sends millions of rows, so each row goes, once its
// last cell has come, to an unnamed temporary file (TSpoolFile) as its
// cells' lengths and bytes; memory keeps the captions, the row being filled
// and the place of each row in the file, 8 bytes a row. Rows are read back
// when shown, through a window of the file that makes reading rows in their
// order cheap. Should the file be unavailable (no writable temporary
// directory, a full disk), the rows from then on stay in memory.
#ifndef PELORIN_FRONTEND_REPORT_DATA_H
#define PELORIN_FRONTEND_REPORT_DATA_H

#include <QString>
#include <cstdint>
#include <memory>
#include <string>
#include <string_view>
#include <vector>

#include "frontend/spool_file.h"

class QIODevice;

namespace pelorin::frontend {

class ReportData {
 public:
  void Clear();
  void SetColumnCount(int32_t count);
  void AppendCell(std::string_view utf8);

  int ColumnCount() const { return columnCount_; }
  size_t CellCount() const { return cellCount_; }
  // No column count and no cells: the engine sent no report.
  bool IsEmpty() const { return columnCount_ == 0 && cellCount_ == 0; }
  // The rows below the caption row: whole rows only, none without columns.
  int RowCount() const { return int(rowPlaces_.size()); }
  // The cell at index (captions first, then row by row), empty when there is none.
  std::string CellBytes(size_t index) const;
  QString Caption(int column) const { return CellText(size_t(column)); }
  QString CellText(size_t index) const { return QString::fromStdString(CellBytes(index)); }
  // The cell of a data row (counted from 0 below the caption row); the row
  // after the last is the one being filled.
  std::string DataCellBytes(int row, int column) const;
  QString DataCellText(int row, int column) const { return QString::fromStdString(DataCellBytes(row, column)); }
  // The memory the report holds, reserve included.
  size_t BytesUsed() const;

 private:
  // Where a row's record lies: in the file, or from kInMemory on in memory_.
  static constexpr uint64_t kInMemory = uint64_t(1) << 63;

  void KeepRow();
  // The record of a data row, read through the window; empty when it cannot be read.
  std::string_view RowRecord(int row) const;

  int columnCount_ = 0;
  size_t cellCount_ = 0;
  std::vector<std::string> captions_;
  std::string filling_;  // the cells of the row being filled, as a record
  size_t fillingCells_ = 0;
  std::vector<uint64_t> rowPlaces_;
  std::unique_ptr<TSpoolFile> spool_;  // made with the first row
  bool spoolRefused_ = false;          // a row could not be written to it
  std::string memory_;                 // the records of the rows from the first it refused on
  mutable std::string window_;         // bytes of the file from windowBegin_ on
  mutable int64_t windowBegin_ = 0;
};

// Writes the rows given (data row numbers), caption row first, as RFC 4180
// CSV to `device`: UTF-8, CR LF after every line; a field holding a comma, a
// quote, CR or LF is quoted with its quotes doubled. False when a write fails.
bool WriteReportCsv(const ReportData& report, const std::vector<uint32_t>& rows, QIODevice& device);

}  // namespace pelorin::frontend

#endif  // PELORIN_FRONTEND_REPORT_DATA_H
