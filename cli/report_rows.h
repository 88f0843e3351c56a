// The engine's report of recoverable items as it arrives: a column count,
// then one cell per callback, row by row, the first row holding the
// captions. ReportRows puts the cells together and hands each complete row
// to a ReportSink, holding no more than the row being filled, and counts the
// items.
#ifndef PELORIN_CLI_REPORT_ROWS_H
#define PELORIN_CLI_REPORT_ROWS_H

#include <cstddef>
#include <cstdint>
#include <map>
#include <string>
#include <vector>

namespace pelorin::cli {

// The report's columns in the order the engine sends them (see
// VELTRA_REPORT_CAPTIONS).
enum class ReportColumn : size_t { Number, Subject, Folder, Volume, Kind, Sender, Date, Size, Attachments, Status };

using ReportRow = std::vector<std::string>;

// The cell of a column, empty when the row is too short to have it.
const std::string& Cell(const ReportRow& row, ReportColumn column);

// What is done with a report: one call per row, the captions first.
class ReportSink {
 public:
  virtual ~ReportSink() = default;
  virtual void OnCaptions(const ReportRow& captions) = 0;
  virtual void OnItem(const ReportRow& item) = 0;
};

class ReportRows {
 public:
  // `sink` may be null: the rows are only counted.
  explicit ReportRows(ReportSink* sink) : sink_(sink) {}

  // A new report of `columns` columns begins; a row left unfinished is dropped.
  void OnColumns(int32_t columns);
  // The next cell; cells before a column count are ignored.
  void OnCell(const char* text);

  // Rows after the captions, over every report so far.
  uint64_t items() const { return items_; }
  // True once a report has begun.
  bool reported() const { return reported_; }
  // The rows among them whose Volume cell names one of `volumes`: the
  // messages those files hold (a volume that was removed keeps its rows).
  uint64_t itemsIn(const std::vector<std::string>& volumes) const;

 private:
  ReportSink* sink_;
  uint64_t items_ = 0;
  std::map<std::string, uint64_t> itemsByVolume_;
  size_t columns_ = 0;
  bool reported_ = false;
  bool captionsSeen_ = false;
  ReportRow row_;
};

}  // namespace pelorin::cli

#endif  // PELORIN_CLI_REPORT_ROWS_H
