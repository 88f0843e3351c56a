#include "frontend/report_data.h"

#include <algorithm>
#include <limits>
#include <string>

#include "frontend/common/csv_field.h"

namespace pelorin::frontend {

namespace {

void AppendCsvLine(QByteArray& csv, const ReportData& report, size_t firstCell) {
  std::string line;
  for (int column = 0; column < report.ColumnCount(); ++column) {
    if (column > 0) line += ',';
    common::AppendCsvField(line, report.CellBytes(firstCell + size_t(column)));
  }
  line += "\r\n";
  csv.append(line.data(), qsizetype(line.size()));
}

}  // namespace

void ReportData::Clear() {
  columnCount_ = 0;
  std::string().swap(text_);
  std::vector<uint32_t>().swap(cellEnds_);
}

void ReportData::SetColumnCount(int32_t count) { columnCount_ = std::max(count, 0); }

void ReportData::AppendCell(std::string_view utf8) {
  if (utf8.size() > std::numeric_limits<uint32_t>::max() - text_.size()) return;
  text_.append(utf8);
  cellEnds_.push_back(uint32_t(text_.size()));
}

int ReportData::RowCount() const {
  if (columnCount_ == 0) return 0;
  return int(std::max<size_t>(cellEnds_.size() / size_t(columnCount_), 1) - 1);
}

std::string_view ReportData::CellBytes(size_t index) const {
  if (index >= cellEnds_.size()) return {};
  const uint32_t begin = index == 0 ? 0 : cellEnds_[index - 1];
  return std::string_view(text_).substr(begin, cellEnds_[index] - begin);
}

QByteArray ReportCsv(const ReportData& report, const std::vector<uint32_t>& rows) {
  QByteArray csv;
  if (report.ColumnCount() == 0) return csv;
  const size_t columns = size_t(report.ColumnCount());
  AppendCsvLine(csv, report, 0);
  for (const uint32_t row : rows) AppendCsvLine(csv, report, (size_t(row) + 1) * columns);
  return csv;
}

}  // namespace pelorin::frontend
