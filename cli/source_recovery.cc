#include "cli/source_recovery.h"

#include <cerrno>
#include <chrono>
#include <cstring>
#include <string>
#include <string_view>
#include <sys/stat.h>
#include <vector>

#include "cli/interrupt.h"
#include "cli/output_volumes.h"
#include "cli/progress_line.h"
#include "engine/output/volume_path.h"
#include "frontend/common/call_block.h"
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
class TEngineReports {
 public:
  TEngineReports(TConsole& console, TSourceSummary& summary, TEngineState& engine)
      : console_(console), summary_(summary), engine_(engine) {}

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

  TConsole& console_;
  TSourceSummary& summary_;
  TEngineState& engine_;
  uint32_t stopQueries_ = 0;
  bool stopAnnounced_ = false;
};

int32_t EngineCallback(int32_t code, void* payload, void* context) {
  return static_cast<TEngineReports*>(context)->OnReport(code, payload);
}

// Refusal text when a volume of the run must not be replaced; empty when the
// run may go ahead. The engine refuses to replace the source as well; asked
// first, the user gets the reason without an engine error.
std::string CheckVolumes(const TRecoveryRequest& request) {
  if (veltra::output::volumeWouldReplaceSource(request.output, request.source))
    return std::string(kProgramPrefix) + "an output volume of " + Quoted(request.output) +
           " is the source itself; choose another output with -o";
  const std::vector<std::string> existing = ExistingVolumes(request.output, request.choices.splitOutput);
  if (!existing.empty() && !request.force)
    return kProgramPrefix + Quoted(existing.front()) +
           " already exists; nothing was written (give --force to replace it)";
  return {};
}

std::string ResultLine(const TSourceSummary& summary) {
  const std::string took = " in " + FormatDuration(summary.seconds);
  const std::string into = summary.outputs.empty() ? "" : " into " + Joined(summary.outputs);
  const std::string items = std::to_string(summary.items) + " item(s)";
  switch (summary.status) {
    case TSourceStatus::Recovered: return "Recovered " + items + " from " + Quoted(summary.source) + into + took;
    case TSourceStatus::Stopped:
      // The engine closes what it wrote whole, also when stopped between items.
      if (summary.outputs.empty()) return "Stopped by the user: nothing written from " + Quoted(summary.source) + took;
      return "Stopped by the user after " + FormatDuration(summary.seconds) + ": " + Joined(summary.outputs) +
             (summary.outputs.size() > 1 ? " hold " : " holds ") + items + " from " + Quoted(summary.source) +
             (summary.outputs.size() > 1 ? " and are valid" : " and is valid");
    default: return "Nothing recovered from " + Quoted(summary.source) + took;
  }
}

}  // namespace

TSourceSummary RecoverSource(const TRecoveryRequest& request, TConsole& console, TEngineState& engine) {
  TSourceSummary summary;
  summary.source = request.source;
  summary.status = TSourceStatus::Failed;

  struct stat source {};
  if (::stat(request.source.c_str(), &source) != 0 || S_ISDIR(source.st_mode)) {
    const std::string reason = S_ISDIR(source.st_mode) ? "is a directory" : std::strerror(errno);
    summary.errors.push_back(kProgramPrefix + std::string("cannot read ") + Quoted(request.source) + ": " + reason);
    console.Error(summary.errors.back());
    return summary;
  }
  if (std::string refusal = CheckVolumes(request); !refusal.empty()) {
    summary.status = TSourceStatus::Refused;
    summary.errors.push_back(refusal);
    console.Error(refusal);
    return summary;
  }

  console.Log("Recovering " + Quoted(request.source) + " (" + std::to_string(source.st_size) + " bytes) into " +
              Quoted(request.output));
  const TVolumeSnapshot volumes(request.output);
  TEngineReports reports(console, summary, engine);
  const int32_t sizeLimit = request.choices.sizeLimitMb;
  const VeltraCallBlock block = frontend::common::MakeScrambledCallBlock(
      request.source.c_str(), &sizeLimit, frontend::common::PackOptionWord(request.choices), request.output.c_str(),
      &EngineCallback, &reports);

  const auto start = std::chrono::steady_clock::now();
  console.BeginProgress(uint64_t(source.st_size));
  const bool recovered = RunRecovery(&block) != 0;
  console.EndProgress();
  summary.seconds = std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
  summary.outputs = volumes.WrittenVolumes();
  // As in the desktop program, a run during which the user asked to stop is a
  // stopped run, even when the engine had already passed its last stop point.
  if (reports.stopSeen() || StopRequested())
    summary.status = TSourceStatus::Stopped;
  else if (recovered)
    summary.status = TSourceStatus::Recovered;
  console.Log(ResultLine(summary));
  console.Flush();
  return summary;
}

}  // namespace pelorin::cli
