#include "cli/report_csv.h"

#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <filesystem>

#include "cli/printable_text.h"
#include "frontend/common/csv_field.h"

namespace pelorin::cli {

namespace {

// The mode a new file gets from open(2) with 0666, which mkstemp's 0600 is set back to.
mode_t NewFileMode() {
  const mode_t mask = ::umask(0);
  ::umask(mask);
  return 0666 & ~mask;
}

}  // namespace

std::string CsvField(std::string_view text) {
  std::string field;
  frontend::common::AppendCsvField(field, ValidUtf8(text));
  return field;
}

std::string CsvRecord(const ReportRow& fields) {
  std::string record;
  for (size_t i = 0; i < fields.size(); ++i) record += (i ? "," : "") + CsvField(fields[i]);
  return record + "\r\n";
}

CsvReportFile::~CsvReportFile() {
  if (file_) std::fclose(file_);
  if (!temporaryPath_.empty()) ::unlink(temporaryPath_.c_str());
}

bool CsvReportFile::Open(std::string& error) {
  const std::filesystem::path report(path_);
  const std::filesystem::path directory = report.parent_path();
  std::string name = ((directory.empty() ? std::filesystem::path(".") : directory) /
                      ("." + report.filename().string() + ".XXXXXX"))
                         .string();
  const int fd = ::mkstemp(name.data());
  if (fd < 0 || ::fchmod(fd, NewFileMode()) != 0 || !(file_ = ::fdopen(fd, "w"))) {
    error = std::strerror(errno);
    if (fd >= 0) {
      ::close(fd);
      ::unlink(name.c_str());
    }
    return false;
  }
  temporaryPath_ = name;
  return true;
}

void CsvReportFile::Write(const ReportRow& row) {
  if (!file_ || writeError_ != 0) return;
  const std::string record = CsvRecord(row);
  if (std::fwrite(record.data(), 1, record.size(), file_) != record.size()) writeError_ = errno != 0 ? errno : EIO;
}

bool CsvReportFile::Commit(std::string& error) {
  if (std::fflush(file_) != 0 && writeError_ == 0) writeError_ = errno;
  if (::fsync(::fileno(file_)) != 0 && writeError_ == 0) writeError_ = errno;
  if (std::fclose(file_) != 0 && writeError_ == 0) writeError_ = errno;
  file_ = nullptr;
  if (writeError_ == 0 && ::rename(temporaryPath_.c_str(), path_.c_str()) != 0) writeError_ = errno;
  if (writeError_ != 0) {
    error = std::strerror(writeError_);
    return false;
  }
  temporaryPath_.clear();
  return true;
}

}  // namespace pelorin::cli
