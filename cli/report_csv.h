// The report of a recovery as a CSV file (--report): RFC 4180 records in
// UTF-8 with CRLF line ends, the caption row first. The rows go to a hidden
// temporary file beside the report as they arrive, which takes the report's
// name in one step at the end, so that a file of that name is either the
// earlier one or a report written to its end.
#ifndef PELORIN_CLI_REPORT_CSV_H
#define PELORIN_CLI_REPORT_CSV_H

#include <cstdio>
#include <string>
#include <string_view>

#include "cli/report_rows.h"

namespace pelorin::cli {

// The field as RFC 4180 writes it: quoted, with its quotes doubled, when it
// holds a comma, a quote, CR or LF; bytes that are not valid UTF-8 become U+FFFD.
std::string CsvField(std::string_view text);

// The fields joined by commas, with the closing CRLF.
std::string CsvRecord(const ReportRow& fields);

class CsvReportFile : public ReportSink {
 public:
  explicit CsvReportFile(std::string path) : path_(std::move(path)) {}
  // Removes the temporary file unless Commit put it in place.
  ~CsvReportFile() override;
  CsvReportFile(const CsvReportFile&) = delete;
  CsvReportFile& operator=(const CsvReportFile&) = delete;

  // Creates the temporary file beside the report; false, with the reason in
  // `error`, when it cannot.
  bool Open(std::string& error);

  void OnCaptions(const ReportRow& captions) override { Write(captions); }
  void OnItem(const ReportRow& item) override { Write(item); }

  // Writes the file out to the disk and gives it the report's name; false,
  // with the reason in `error`, when a write failed or the name could not be given.
  bool Commit(std::string& error);

 private:
  void Write(const ReportRow& row);

  std::string path_;
  std::string temporaryPath_;
  FILE* file_ = nullptr;
  int writeError_ = 0;  // errno of the first write that failed
};

}  // namespace pelorin::cli

#endif  // PELORIN_CLI_REPORT_CSV_H
