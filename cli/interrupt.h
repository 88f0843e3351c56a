// Ctrl-C while pelorin-cli runs. The first SIGINT only asks for a stop: the
// engine's next stop query is answered with "stop", so it ends at its next
// stop point and closes what it wrote, and no further source is started. The
// handler is installed to reset itself, so a second SIGINT ends the program
// the ordinary way.
#ifndef PELORIN_CLI_INTERRUPT_H
#define PELORIN_CLI_INTERRUPT_H

namespace pelorin::cli {

void InstallInterruptHandler();

// True once SIGINT has arrived; safe to call for every stop query.
bool StopRequested();

}  // namespace pelorin::cli

#endif  // PELORIN_CLI_INTERRUPT_H
