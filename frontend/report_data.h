// ReportData holds the engine's report of recoverable items as it arrives:
// a column count and the cells row by row, the first row holding the column
// captions. A large run sends millions of cells, so they are kept back to
// back in one UTF-8 buffer with the end offset of each cell, about the
// cells' own bytes plus four bytes each, and become QStrings only when shown.
// Cells that would take the buffer past 4 GiB are dropped.
#ifndef PELORIN_FRONTEND_REPORT_DATA_H
#define PELORIN_FRONTEND_REPORT_DATA_H

#include <QByteArray>
#include <QString>
#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

namespace pelorin::frontend {

class ReportData {
 public:
  void Clear();
  void SetColumnCount(int32_t count);
  void AppendCell(std::string_view utf8);

  int ColumnCount() const { return columnCount_; }
  size_t CellCount() const { return cellEnds_.size(); }
  // No column count and no cells: the engine sent no report.
  bool IsEmpty() const { return columnCount_ == 0 && cellEnds_.empty(); }
  // The rows below the caption row: whole rows only, none without columns.
  int RowCount() const;
  // The cell at index, empty when there is none.
  std::string_view CellBytes(size_t index) const;
  QString Caption(int column) const { return CellText(size_t(column)); }
  QString CellText(size_t index) const { return QString::fromUtf8(CellBytes(index)); }
  // The cell of a data row (counted from 0 below the caption row).
  std::string_view DataCellBytes(int row, int column) const {
    return CellBytes(size_t(column) + size_t(row + 1) * size_t(columnCount_));
  }
  QString DataCellText(int row, int column) const { return QString::fromUtf8(DataCellBytes(row, column)); }
  // The memory the cells hold, reserve included.
  size_t BytesUsed() const { return text_.capacity() + cellEnds_.capacity() * sizeof(uint32_t); }

 private:
  int columnCount_ = 0;
  std::string text_;
  std::vector<uint32_t> cellEnds_;  // end of each cell in text_; a cell starts where the one before ends
};

// The rows given (data row numbers), caption row first, as RFC 4180 CSV:
// UTF-8, CR LF after every line; a field holding a comma, a quote, CR or LF
// is quoted with its quotes doubled.
QByteArray ReportCsv(const ReportData& report, const std::vector<uint32_t>& rows);

}  // namespace pelorin::frontend

#endif  // PELORIN_FRONTEND_REPORT_DATA_H
