// pelorin-cli: recovers damaged OST and PST files from a terminal, a script
// or a server, one source after another, through the same engine entry as
// the desktop program. Human-readable output goes to stderr, the --json
// summaries and the listings of --list to stdout.
#include <cerrno>
#include <cstdio>
#include <cstring>
#include <unistd.h>

#include "cli/command_line.h"
#include "cli/console.h"
#include "cli/interrupt.h"
#include "cli/report_listing.h"
#include "cli/source_recovery.h"
#include "frontend/common/file_size_signal.h"
#include "frontend/common/recovered_name.h"

namespace {

using namespace pelorin::cli;

// Why the remaining sources are not started, or empty while they may be.
const char* ReasonNotToStart(const EngineState& engine) {
  if (engine.fatal) return "not started: the engine could not start its messaging system";
  if (StopRequested()) return "not started: stopped by the user";
  return nullptr;
}

// Runs the request; a dry run prints its listing on stdout, with `json` one
// line per message as it comes, else the folder tree once the source is done.
SourceSummary ListOrRecover(const RecoveryRequest& run, bool json, Console& console, EngineState& engine) {
  if (!run.dryRun) return RecoverSource(run, console, engine);
  if (json) {
    JsonItemLines lines(stdout);
    return RecoverSource(run, console, engine, &lines);
  }
  FolderListing listing;
  SourceSummary summary = RecoverSource(run, console, engine, &listing);
  std::fputs(listing.Text(run.source).c_str(), stdout);
  std::fflush(stdout);
  return summary;
}

}  // namespace

int main(int argc, char** argv) {
  int exitStatus = 0;
  const std::optional<CliRequest> request = ParseCommandLine(argc, argv, exitStatus);
  if (!request) return exitStatus;

  FILE* logFile = nullptr;
  if (!request->logFile.empty()) {
    logFile = std::fopen(request->logFile.c_str(), "a");  // appended: an earlier log is never lost
    if (!logFile) {
      std::fprintf(stderr, "pelorin-cli: cannot open the log file '%s': %s\n", request->logFile.c_str(),
                   std::strerror(errno));
      return kUsageErrorStatus;
    }
  }
  // Lines reach a pipe as they come, so that a reader sees the run progress.
  std::setvbuf(stderr, nullptr, _IOLBF, BUFSIZ);
  Console console(stderr, ::isatty(STDERR_FILENO) != 0, request->quiet, logFile);
  InstallInterruptHandler();
  pelorin::frontend::common::IgnoreFileSizeSignal();

  EngineState engine;
  exitStatus = kAllRecoveredStatus;
  for (const std::string& source : request->sources) {
    SourceSummary summary;
    if (const char* reason = ReasonNotToStart(engine)) {
      summary.source = source;
      summary.errors.push_back(reason);
      console.Log(std::string(reason) + ": '" + source + "'");
    } else {
      RecoveryRequest run;
      run.source = source;
      run.output = request->output.empty() ? pelorin::frontend::common::MakeRecoveredName(source) : request->output;
      run.force = request->force;
      run.dryRun = request->list;
      run.report = request->report;
      run.choices = request->choices;
      summary = ListOrRecover(run, request->json, console, engine);
    }
    exitStatus = CombinedExitStatus(exitStatus, ExitStatusOf(summary, !request->report.empty() && summary.report.empty()));
    if (request->json) {
      std::printf("%s\n", SummaryJson(summary).c_str());
      std::fflush(stdout);
    }
  }
  console.Flush();
  if (logFile) std::fclose(logFile);
  return exitStatus;
}
