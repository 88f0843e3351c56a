// The recovery of one source by pelorin-cli: the checks that keep the user's
// files safe, the engine call with the desktop program's call block and
// callback codes, and the summary of what came of it.
#ifndef PELORIN_CLI_SOURCE_RECOVERY_H
#define PELORIN_CLI_SOURCE_RECOVERY_H

#include <string>

#include "cli/console.h"
#include "cli/report_rows.h"
#include "cli/source_summary.h"
#include "frontend/common/recovery_choices.h"

namespace pelorin::cli {

struct RecoveryRequest {
  std::string source;
  std::string output;
  bool force = false;  // replace volumes (and the report) that exist
  bool dryRun = false;  // only report what a recovery would write; write nothing
  std::string report;   // the CSV file the report goes to; empty: none
  frontend::common::TRecoveryChoices choices;
};

// What the engine said about the program as a whole during one run.
struct EngineState {
  bool fatal = false;  // the engine could not start its messaging system; later runs would fail too
};

// Recovers one source. Refuses, before anything is written, when a volume the
// run could replace (or the report) exists and `force` is not set, and always
// when such a volume is the source itself or the report is the source or a
// volume. A dry run checks no volume. Reports through the console as it goes,
// and hands the engine's report of items to `listing` when given (to a CSV
// file instead with `report`).
SourceSummary RecoverSource(const RecoveryRequest& request, Console& console, EngineState& engine,
                             ReportSink* listing = nullptr);

}  // namespace pelorin::cli

#endif  // PELORIN_CLI_SOURCE_RECOVERY_H
