#include "cli/source_summary.h"

#include <cstdio>

#include "cli/json_text.h"
#include "frontend/common/run_counts_text.h"

namespace pelorin::cli {

namespace {

std::string JsonArray(const std::vector<std::string>& texts, std::string (*value)(std::string_view)) {
  std::string json = "[";
  for (size_t i = 0; i < texts.size(); ++i) json += (i ? ", " : "") + value(texts[i]);
  return json + "]";
}

// The run counts as JSON fields, each with a leading ", "; a value that is
// not a plain number stays a text.
std::string JsonRunCounts(const std::string& counts) {
  std::string json;
  for (const auto& [name, value] : frontend::common::ParseRunCounts(counts))
    json += ", " + JsonString(name) + ": " + JsonNumberOrString(value);
  return json;
}

}  // namespace

const char* StatusName(SourceStatus status) {
  switch (status) {
    case SourceStatus::Recovered: return "recovered";
    case SourceStatus::Listed: return "listed";
    case SourceStatus::Stopped: return "stopped";
    case SourceStatus::Incomplete: return "incomplete";
    case SourceStatus::Failed: return "failed";
    case SourceStatus::Refused: return "refused";
    case SourceStatus::NotStarted: return "not-started";
  }
  return "failed";
}

std::string SummaryJson(const SourceSummary& summary) {
  char seconds[32];
  std::snprintf(seconds, sizeof seconds, "%.3f", summary.seconds);
  return "{\"type\": \"summary\", \"source\": " + JsonPath(summary.source) + ", \"status\": \"" +
         StatusName(summary.status) + "\", \"outputs\": " + JsonArray(summary.outputs, JsonPath) +
         ", \"items\": " + std::to_string(summary.items) + ", \"messages\": " + std::to_string(summary.messages) +
         ", \"errors\": " + JsonArray(summary.errors, JsonString) +
         ", \"seconds\": " + seconds + ", \"dry_run\": " + (summary.dryRun ? "true" : "false") +
         ", \"report\": " + (summary.report.empty() ? "null" : JsonPath(summary.report)) +
         JsonRunCounts(summary.runCounts) + "}";
}

int ExitStatusOf(const SourceSummary& summary, bool reportMissing) {
  switch (summary.status) {
    case SourceStatus::Stopped: return kStoppedStatus;
    case SourceStatus::Incomplete: return kIncompleteStatus;
    case SourceStatus::Recovered:
    case SourceStatus::Listed: return reportMissing ? kSomeNotRecoveredStatus : kAllRecoveredStatus;
    default: return kSomeNotRecoveredStatus;
  }
}

int CombinedExitStatus(int first, int second) {
  for (const int status : {kStoppedStatus, kIncompleteStatus, kSomeNotRecoveredStatus}) {
    if (first == status || second == status) return status;
  }
  return kAllRecoveredStatus;
}

}  // namespace pelorin::cli
