// SourceSummary is what pelorin-cli tells about the recovery of one source:
// on the terminal as its closing line and, with --json, as one JSON object on
// a line of its own.
#ifndef PELORIN_CLI_SOURCE_SUMMARY_H
#define PELORIN_CLI_SOURCE_SUMMARY_H

#include <cstdint>
#include <string>
#include <vector>

namespace pelorin::cli {

enum class SourceStatus {
  Recovered,   // the engine recovered at least one item, without an error, and was not stopped
  Listed,      // a dry run listed at least one item and was not stopped
  Stopped,     // the user stopped the run (items may have been recovered)
  Incomplete,  // items were recovered, but an error (a full disk, a write failure) left others out
  Failed,      // nothing recovered, or the source could not be read
  Refused,     // an output exists and --force was not given; nothing written
  NotStarted,  // a stop or a fatal engine error came before this source's turn
};

struct SourceSummary {
  std::string source;
  std::vector<std::string> outputs;  // the volumes this run wrote, in order
  std::string report;                // the report file written (--report), empty when none
  uint32_t items = 0;     // the engine's count: folders, messages and the other items
  uint64_t messages = 0;  // rows of the engine's report: the messages in the outputs (or listed)
  std::vector<std::string> errors;
  double seconds = 0;
  SourceStatus status = SourceStatus::NotStarted;
  bool dryRun = false;  // a --list run: items counts what a recovery would write; nothing was written
  // The engine's run counts ("name=value;..."), as it sent them.
  std::string runCounts;
};

const char* StatusName(SourceStatus status);

// Exit statuses of pelorin-cli, for a run as a whole: the first of stopped,
// incomplete and not recovered that any source ended with, else all recovered.
inline constexpr int kAllRecoveredStatus = 0;
inline constexpr int kSomeNotRecoveredStatus = 1;
inline constexpr int kStoppedStatus = 3;
inline constexpr int kIncompleteStatus = 4;

// The exit status one source asks for; `reportMissing` when the report it
// was to write is not there.
int ExitStatusOf(const SourceSummary& summary, bool reportMissing);
// The status of a run whose sources asked for `first` and `second`.
int CombinedExitStatus(int first, int second);

// One line of JSON, without the line break: {"type": "summary", "source": ...,
// "status": ..., "outputs": [...], "items": N, "messages": N, "errors": [...], "seconds": S,
// "dry_run": true|false, "report": PATH or null, and one field per run count:
// "name": value}. Paths keep their bytes (JsonPath); other texts that are
// not valid UTF-8 carry U+FFFD in place of their bad bytes.
std::string SummaryJson(const SourceSummary& summary);

}  // namespace pelorin::cli

#endif  // PELORIN_CLI_SOURCE_SUMMARY_H
