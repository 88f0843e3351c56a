/*
 * Renders a finished SourceSummary as one JSON object. SummaryJson writes the fixed fields itself
 * and leaves the texts to JsonString, while JsonRunCounts adds the engine's own counts at the end,
 * just before the closing brace.
 */
#include "cli/source_summary.h"

#include <cstdio>

#include "cli/json_text.h"

namespace pelorin::cli {

namespace {

std::string JsonArray(const std::vector<std::string>& texts) {
  std::string json = "[";
  for (size_t i = 0; i < texts.size(); ++i) json += (i ? ", " : "") + JsonString(texts[i]);
  return json + "]";
}

// The run counts as JSON fields, each with a leading ", "; a value that is
// not a plain number stays a text.
std::string JsonRunCounts(const std::string& counts) {
  std::string json;
  size_t start = 0;
  // For "a=1;;=2;b=x" this yields a and b: the empty pair has no '=' and "=2" has no name, so both
  // are skipped. The last pair needs no ';', and stepping past its end also ends the loop.
  while (start < counts.size()) {
    size_t end = counts.find(';', start);
    if (end == std::string::npos) end = counts.size();
    const std::string pair = counts.substr(start, end - start);
    start = end + 1;
    const size_t equals = pair.find('=');
    if (equals == 0 || equals == std::string::npos) continue;
    // Only the first '=' splits the pair; later ones stay in the value.
    json += ", " + JsonString(pair.substr(0, equals)) + ": " + JsonNumberOrString(pair.substr(equals + 1));
  }
  return json;
}

}  // namespace

const char* StatusName(SourceStatus status) {
  switch (status) {
    case SourceStatus::Recovered: return "recovered";
    case SourceStatus::Stopped: return "stopped";
    case SourceStatus::Failed: return "failed";
    case SourceStatus::Refused: return "refused";
    case SourceStatus::NotStarted: return "not-started";
  }
  // Reached only for a value outside the enum; without it the function would end without a result.
  return "failed";
}

std::string SummaryJson(const SourceSummary& summary) {
  char seconds[32];
  std::snprintf(seconds, sizeof seconds, "%.3f", summary.seconds);
  return "{\"type\": \"summary\", \"source\": " + JsonString(summary.source) + ", \"status\": \"" +
         StatusName(summary.status) + "\", \"outputs\": " + JsonArray(summary.outputs) +
         ", \"items\": " + std::to_string(summary.items) + ", \"messages\": " + std::to_string(summary.messages) +
         ", \"errors\": " + JsonArray(summary.errors) +
         ", \"seconds\": " + seconds + ", \"dry_run\": " + (summary.dryRun ? "true" : "false") +
         ", \"report\": " + (summary.report.empty() ? "null" : JsonString(summary.report)) +
         JsonRunCounts(summary.runCounts) + "}";
}

}  // namespace pelorin::cli
