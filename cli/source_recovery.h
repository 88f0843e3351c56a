// The recovery of one source by pelorin-cli: the checks that keep the user's
// files safe, the engine call with the desktop program's call block and
// callback codes, and the summary of what came of it.
#ifndef PELORIN_CLI_SOURCE_RECOVERY_H
#define PELORIN_CLI_SOURCE_RECOVERY_H

#include <string>

#include "cli/console.h"
#include "cli/source_summary.h"
#include "frontend/common/recovery_choices.h"

namespace pelorin::cli {

struct TRecoveryRequest {
  std::string source;
  std::string output;
  bool force = false;  // replace volumes that exist
  frontend::common::TRecoveryChoices choices;
};

// What the engine said about the program as a whole during one run.
struct TEngineState {
  bool fatal = false;  // the engine could not start its messaging system; later runs would fail too
};

// Recovers one source. Refuses, before anything is written, when a volume the
// run could replace exists and `force` is not set, and always when such a
// volume is the source itself. Reports through the console as it goes.
TSourceSummary RecoverSource(const TRecoveryRequest& request, TConsole& console, TEngineState& engine);

}  // namespace pelorin::cli

#endif  // PELORIN_CLI_SOURCE_RECOVERY_H
