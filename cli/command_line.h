// The command line of pelorin-cli: one request per invocation, parsed with
// CLI11. Usage errors, --help and --version are answered here; the caller
// only runs what a parsed request asks for.
#ifndef PELORIN_CLI_COMMAND_LINE_H
#define PELORIN_CLI_COMMAND_LINE_H

#include <optional>
#include <string>
#include <vector>

#include "frontend/common/recovery_choices.h"

namespace pelorin::cli {

struct CliRequest {
  std::vector<std::string> sources;
  std::string output;  // empty: each source's default output name
  bool force = false;  // replace outputs (and the report) that exist
  bool list = false;   // a dry run: list what each source would give, write nothing
  std::string report;  // the CSV file of the report of one source; empty: none
  bool quiet = false;  // errors only (and the summaries with --json)
  bool json = false;   // one summary object per source on stdout (after its items with --list)
  std::string logFile;  // empty: no log file
  frontend::common::TRecoveryChoices choices;
};

// Exit status of a command line that could not be understood.
inline constexpr int kUsageErrorStatus = 2;

// The request of the arguments. Without one, `exitStatus` is what the program
// ends with: 0 after --help or --version (printed on stdout), kUsageErrorStatus
// after a usage error (explained on stderr).
std::optional<CliRequest> ParseCommandLine(int argc, const char* const* argv, int& exitStatus);

}  // namespace pelorin::cli

#endif  // PELORIN_CLI_COMMAND_LINE_H
