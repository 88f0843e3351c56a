#include "cli/source_recovery.h"

#include <cerrno>
#include <chrono>
#include <cstring>
#include <filesystem>
#include <optional>
#include <string>
#include <string_view>
#include <sys/stat.h>
#include <vector>

#include "cli/interrupt.h"
#include "cli/progress_line.h"
#include "cli/report_csv.h"
#include "engine/output/volume_path.h"
#include "frontend/common/call_block.h"
#include "frontend/common/output_volumes.h"
#include "frontend/common/run_counts_text.h"
#include "veltra/recovery.h"

namespace pelorin::cli {

namespace {

const std::string kSeparatorLine(56, '-');
constexpr char kProgramPrefix[] = "pelorin-cli: ";
// Stop queries can come for every few bytes the scan examines; the clock is
// read only at every this many of them.
constexpr uint32_t kStopQueriesPerTick = 256;

std::string Quoted(const std::string& path) { return "'" + path + "'"; }

// 'a.pst', 'a_1.pst'
std::string Joined(const std::vector<std::string>& paths) {
  std::string joined;
  for (const std::string& path : paths) joined += (joined.empty() ? "" : ", ") + Quoted(path);
  return joined;
}

// The engine's reports during one call, turned into console output and the
// figures of the summary.
class EngineReports {
 public:
  EngineReports(Console& console, SourceSummary& summary, EngineState& engine, ReportRows& rows)
      : console_(console), summary_(summary), engine_(engine), rows_(rows) {}

  int32_t OnReport(int32_t code, const void* payload) {
    if (StopRequested()) AnnounceStop();
    const char* text = static_cast<const char*>(payload);
    switch (code) {
      case VELTRA_CB_PROGRESS:
        if (payload) console_.Progress(*static_cast<const uint8_t*>(payload));
        return 0;
      case VELTRA_CB_STOP_QUERY:
        if (++stopQueries_ % kStopQueriesPerTick == 0) console_.Tick();
        return StopRequested() ? -1 : 0;
      case VELTRA_CB_LOG_LINE:
        if (text) console_.Log(std::strcmp(text, "-") == 0 ? kSeparatorLine : text);
        return 0;
      case VELTRA_CB_ERROR_TEXT:
        if (text) ReportError(text);
        return 0;
      case VELTRA_CB_MESSAGE_BOX:
        // A message box repeats error texts, one per paragraph; a terminal
        // shows only what it adds.
        if (text) {
          std::string_view rest = text;
          while (!rest.empty()) {
            const size_t end = rest.find('\n');
            const std::string paragraph(rest.substr(0, end));
            if (!paragraph.empty() && !HasError(paragraph)) ReportError(paragraph);
            rest = end == std::string_view::npos ? std::string_view() : rest.substr(end + 1);
          }
        }
        return 0;
      case VELTRA_CB_RESULT_COUNT:
        if (payload) summary_.items = *static_cast<const uint32_t*>(payload);
        return 0;
      case VELTRA_CB_RUN_COUNTS:
        if (text) summary_.runCounts = text;
        return 0;
      case VELTRA_CB_FATAL_INIT:
        engine_.fatal = true;
        return 0;
      case VELTRA_CB_REPORT_COLUMNS:
        if (payload) rows_.OnColumns(*static_cast<const int32_t*>(payload));
        return 0;
      case VELTRA_CB_REPORT_CELL:
        rows_.OnCell(text);
        return 0;
      default:
        return 0;
    }
  }

  bool stopSeen() const { return stopAnnounced_; }

 private:
  void ReportError(const std::string& text) {
    summary_.errors.push_back(text);
    console_.Log(kSeparatorLine);
    console_.Error(text);
    console_.Log(kSeparatorLine);
  }

  bool HasError(const std::string& text) const {
    for (const std::string& error : summary_.errors) {
      if (error == text) return true;
    }
    return false;
  }

  void AnnounceStop() {
    if (stopAnnounced_) return;
    stopAnnounced_ = true;
    console_.Log("Stopping at the engine's next stop point; press Ctrl-C again to end at once.");
    console_.Flush();
  }

  Console& console_;
  SourceSummary& summary_;
  EngineState& engine_;
  ReportRows& rows_;
  uint32_t stopQueries_ = 0;
  bool stopAnnounced_ = false;
};

int32_t EngineCallback(int32_t code, void* payload, void* context) {
  return static_cast<EngineReports*>(context)->OnReport(code, payload);
}

// Refusal text when a volume of the run must not be replaced; empty when the
// run may go ahead. The engine refuses to replace the source as well; asked
// first, the user gets the reason without an engine error.
std::string CheckVolumes(const RecoveryRequest& request) {
  if (veltra::output::volumeWouldReplaceSource(request.output, request.source))
    return std::string(kProgramPrefix) + "an output volume of " + Quoted(request.output) +
           " is the source itself; choose another output with -o";
  std::error_code error;
  if (std::filesystem::is_directory(request.output, error))
    return kProgramPrefix + std::string("the output ") + Quoted(request.output) + " is a directory; name a file with -o";
  const std::vector<std::string> existing = frontend::common::ExistingVolumes(request.output, request.choices.splitOutput);
  if (!existing.empty() && !request.force)
    return kProgramPrefix + Quoted(existing.front()) +
           " already exists; nothing was written (give --force to replace it)";
  return {};
}

bool SameFile(const std::string& a, const std::string& b) {
  struct stat first {}, second {};
  return ::stat(a.c_str(), &first) == 0 && ::stat(b.c_str(), &second) == 0 && first.st_dev == second.st_dev &&
         first.st_ino == second.st_ino;
}

// True when the report would take the place of a volume of the run: by its
// path (a file that may not exist yet) or as the same file under another name.
bool ReportIsVolume(const std::string& report, const std::string& output) {
  namespace fs = std::filesystem;
  std::error_code error;
  // Made absolute first: a relative path whose first part does not exist stays relative otherwise.
  const fs::path reportPath = fs::weakly_canonical(fs::absolute(report, error), error);
  const fs::path outputPath = fs::weakly_canonical(fs::absolute(output, error), error);
  if (reportPath.parent_path() == outputPath.parent_path() &&
      veltra::output::namesVolume(outputPath.string(), reportPath.filename().string()))
    return true;
  return veltra::output::volumeWouldReplaceSource(output, report);
}

// Refusal text when the report must not be written where it was asked for;
// empty when it may.
std::string CheckReport(const RecoveryRequest& request) {
  if (SameFile(request.report, request.source))
    return kProgramPrefix + std::string("the report ") + Quoted(request.report) +
           " is the source itself; choose another report file";
  if (ReportIsVolume(request.report, request.output))
    return kProgramPrefix + std::string("the report ") + Quoted(request.report) + " is an output volume of " +
           Quoted(request.output) + "; choose another report file";
  std::error_code error;
  if (std::filesystem::is_directory(request.report, error))
    return kProgramPrefix + std::string("the report ") + Quoted(request.report) +
           " is a directory; name a file for the report";
  if (std::filesystem::exists(std::filesystem::symlink_status(request.report, error)) && !request.force)
    return kProgramPrefix + Quoted(request.report) + " already exists; nothing was written (give --force to replace it)";
  return {};
}

// Refusal text when the run must not start; empty when it may. A dry run
// writes no volume, so only a report is checked.
std::string CheckRun(const RecoveryRequest& request) {
  std::string refusal = request.dryRun ? std::string() : CheckVolumes(request);
  if (refusal.empty() && !request.report.empty()) refusal = CheckReport(request);
  return refusal;
}

std::string ReportFailure(const std::string& report, const std::string& reason) {
  return kProgramPrefix + std::string("cannot write the report ") + Quoted(report) + ": " + reason;
}

// Gives the report its name: what was reported is kept also when the run
// stopped or failed.
void KeepReport(CsvReportFile& csv, const std::string& report, SourceSummary& summary, Console& console) {
  std::string reason;
  if (csv.Commit(reason)) {
    summary.report = report;
    console.Log("Wrote the report of " + std::to_string(summary.messages) + " message(s) to " + Quoted(report));
  } else {
    summary.errors.push_back(ReportFailure(report, reason));
    console.Error(summary.errors.back());
  }
}

// The engine finds nothing in an empty file and says nothing of it; the reason is plain here.
void ReportEmptySource(SourceSummary& summary, Console& console) {
  summary.errors.push_back(kProgramPrefix + Quoted(summary.source) + " is empty: there is nothing to recover");
  console.Error(summary.errors.back());
}

std::string StartLine(const RecoveryRequest& request, off_t sourceBytes) {
  const std::string source = Quoted(request.source) + " (" + std::to_string(sourceBytes) + " bytes)";
  if (request.dryRun) return "Listing " + source + "; nothing will be written";
  return "Recovering " + source + " into " + Quoted(request.output);
}

// "124 message(s) and 47 folder(s)": the messages of the report beside the
// folders the engine's count holds besides; "171 item(s)" without a report.
std::string RecoveredText(const SourceSummary& summary, bool reported) {
  if (!reported) return std::to_string(summary.items) + " item(s)";
  const uint64_t folders = summary.items > summary.messages ? summary.items - summary.messages : 0;
  return std::to_string(summary.messages) + " message(s) and " + std::to_string(folders) + " folder(s)";
}

std::string DryRunResultLine(const SourceSummary& summary, bool reported) {
  const std::string items = RecoveredText(summary, reported);
  if (summary.status == SourceStatus::Stopped)
    return "Stopped by the user after " + FormatDuration(summary.seconds) + ": listed " + items + " of " +
           Quoted(summary.source) + "; nothing was written";
  return "Listed " + items + " that a recovery of " + Quoted(summary.source) + " would write in " +
         FormatDuration(summary.seconds) + "; nothing was written";
}

std::string ResultLine(const SourceSummary& summary, bool reported) {
  if (summary.dryRun) return DryRunResultLine(summary, reported);
  const std::string took = " in " + FormatDuration(summary.seconds);
  const std::string into = summary.outputs.empty() ? "" : " into " + Joined(summary.outputs);
  const std::string items = RecoveredText(summary, reported);
  switch (summary.status) {
    case SourceStatus::Recovered: return "Recovered " + items + " from " + Quoted(summary.source) + into + took;
    case SourceStatus::Incomplete:
      return "Recovered only " + items + " from " + Quoted(summary.source) + into + took +
             ": the errors above left the rest out";
    case SourceStatus::Stopped:
      // The engine closes what it wrote whole, also when stopped between items.
      if (summary.outputs.empty()) return "Stopped by the user: nothing written from " + Quoted(summary.source) + took;
      return "Stopped by the user after " + FormatDuration(summary.seconds) + ": " + Joined(summary.outputs) +
             (summary.outputs.size() > 1 ? " hold " : " holds ") + items + " from " + Quoted(summary.source) +
             (summary.outputs.size() > 1 ? " and are valid" : " and is valid");
    default: return "Nothing recovered from " + Quoted(summary.source) + took;
  }
}

}  // namespace

SourceSummary RecoverSource(const RecoveryRequest& request, Console& console, EngineState& engine,
                             ReportSink* listing) {
  SourceSummary summary;
  summary.source = request.source;
  summary.status = SourceStatus::Failed;
  summary.dryRun = request.dryRun;

  struct stat source {};
  if (::stat(request.source.c_str(), &source) != 0 || S_ISDIR(source.st_mode)) {
    const std::string reason = S_ISDIR(source.st_mode) ? "is a directory" : std::strerror(errno);
    summary.errors.push_back(kProgramPrefix + std::string("cannot read ") + Quoted(request.source) + ": " + reason);
    console.Error(summary.errors.back());
    return summary;
  }
  if (std::string refusal = CheckRun(request); !refusal.empty()) {
    summary.status = SourceStatus::Refused;
    summary.errors.push_back(refusal);
    console.Error(refusal);
    return summary;
  }
  std::optional<CsvReportFile> csv;
  if (!request.report.empty()) {
    std::string reason;
    if (!csv.emplace(request.report).Open(reason)) {
      summary.errors.push_back(ReportFailure(request.report, reason));
      console.Error(summary.errors.back());
      return summary;
    }
    listing = &*csv;
  }

  console.Log(StartLine(request, source.st_size));
  std::optional<frontend::common::VolumeSnapshot> volumes;
  if (!request.dryRun) volumes.emplace(request.output);
  ReportRows rows(listing);
  EngineReports reports(console, summary, engine, rows);
  const int32_t sizeLimit = request.choices.sizeLimitMb;
  const uintptr_t optionSlot =
      frontend::common::PackOptionSlot(request.choices) | (request.dryRun ? uintptr_t(VELTRA_OPT_DRY_RUN) : 0);
  const VeltraCallBlock block = frontend::common::MakeScrambledCallBlock(
      request.source.c_str(), &sizeLimit, optionSlot, request.output.c_str(), &EngineCallback, &reports);

  const auto start = std::chrono::steady_clock::now();
  console.BeginProgress(uint64_t(source.st_size));
  const bool recovered = RunRecovery(&block) != 0;
  console.EndProgress();
  summary.seconds = std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
  if (volumes) summary.outputs = volumes->WrittenVolumes();
  // The messages of the volumes that stand; a dry run writes none and lists them all.
  summary.messages = request.dryRun ? rows.items() : rows.itemsIn(summary.outputs);
  // As in the desktop program, a run during which the user asked to stop is a
  // stopped run, even when the engine had already passed its last stop point.
  if (reports.stopSeen() || StopRequested())
    summary.status = SourceStatus::Stopped;
  else if (recovered && request.dryRun)
    summary.status = SourceStatus::Listed;
  else if (recovered)
    summary.status = summary.errors.empty() ? SourceStatus::Recovered : SourceStatus::Incomplete;
  else if (summary.errors.empty() && source.st_size == 0)
    ReportEmptySource(summary, console);
  console.Log(ResultLine(summary, rows.reported()));
  const std::string counts = frontend::common::RunCountsSentence(summary.runCounts);
  if (!counts.empty()) console.Log(counts);
  if (csv) KeepReport(*csv, request.report, summary, console);
  console.Flush();
  return summary;
}

}  // namespace pelorin::cli
