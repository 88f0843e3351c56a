// The progress bar's line: a bar, the percentage, the time so far, the rate
// over the source and the estimated time left, fitted to the terminal width.
#ifndef PELORIN_CLI_PROGRESS_LINE_H
#define PELORIN_CLI_PROGRESS_LINE_H

#include <cstdint>
#include <string>

namespace pelorin::cli {

struct ProgressState {
  uint8_t percent = 0;  // as the engine last reported it, 0 to 100
  double elapsedSeconds = 0;
  uint64_t sourceBytes = 0;  // size of the source; the rate is its share per second
  double percentPerSecond = 0;  // how fast the bar moves lately (ProgressRate); 0 when unknown
};

// For example "[#########...........]  45%  0:12  3.1 MB/s  0:15 left". The
// rate and the time left are estimates from how fast the bar moves lately and
// shown once it moves. At most `width` columns; ASCII only.
std::string FormatProgressLine(const ProgressState& state, int width);

// "M:SS", or "H:MM:SS" from an hour on.
std::string FormatDuration(double seconds);

}  // namespace pelorin::cli

#endif  // PELORIN_CLI_PROGRESS_LINE_H
