// The engine's report of recoverable items as it arrives: a column count,
// then one cell per callback, row by row, the first row holding the
// captions. TReportRows puts the cells together and hands each complete row
// to a TReportSink, holding no more than the row being filled, and counts the
// items.
#ifndef PELORIN_CLI_REPORT_ROWS_H
#define PELORIN_CLI_REPORT_ROWS_H

#include <cstddef>
#include <cstdint>
#include <string>
#include <vector>

namespace pelorin::cli {

// The report's columns in the order the engine sends them (see
// VELTRA_REPORT_CAPTIONS).
enum class TReportColumn : size_t { Number, Subject, Folder, Volume, Kind, Sender, Date, Size, Attachments, Status };

using TReportRow = std::vector<std::string>;

// The cell of a column, empty when the row is too short to have it.
const std::string& Cell(const TReportRow& row, TReportColumn column);

// What is done with a report: one call per row, the captions first.
class TReportSink {
 public:
  virtual ~TReportSink() = default;
  virtual void OnCaptions(const TReportRow& captions) = 0;
  virtual void OnItem(const TReportRow& item) = 0;
};

class TReportRows {
 public:
  // `sink` may be null: the rows are only counted.
  explicit TReportRows(TReportSink* sink) : sink_(sink) {}

  // A new report of `columns` columns begins; a row left unfinished is dropped.
  void OnColumns(int32_t columns);
  // The next cell; cells before a column count are ignored.
  void OnCell(const char* text);

  // Rows after the captions, over every report so far.
  uint64_t items() const { return items_; }

 private:
  TReportSink* sink_;
  uint64_t items_ = 0;
  size_t columns_ = 0;
  bool captionsSeen_ = false;
  TReportRow row_;
};

}  // namespace pelorin::cli

#endif  // PELORIN_CLI_REPORT_ROWS_H
