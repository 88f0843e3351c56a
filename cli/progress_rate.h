// How fast the engine's progress moves lately. The scan and the writing of
// the output move the bar at very different speeds, so the rate and the time
// left come from the reports of the last few seconds rather than from the
// whole run, and once the writing has begun from the writing alone: the
// work it has left goes at its own pace, whatever the scan's was.
#ifndef PELORIN_CLI_PROGRESS_RATE_H
#define PELORIN_CLI_PROGRESS_RATE_H

#include <cstdint>
#include <deque>
#include <optional>
#include <utility>

namespace pelorin::cli {

class ProgressRate {
 public:
  static constexpr double kWindowSeconds = 10;
  // The engine's bar: scan and analysis up to here, the writing of the output from here to 100 %.
  static constexpr uint8_t kWritingStart = 70;

  // The engine reported `percent` at `seconds` since the run began.
  void Add(double seconds, uint8_t percent);
  // Percent per second from the start of the window (or of the writing, once
  // it has gone on for a second) to `seconds`, the time of the question (a
  // bar standing still slows it down); 0 while there is less than a second
  // to go on.
  double PercentPerSecond(double seconds) const;

 private:
  // (seconds, percent); the first one lies at or before the window's start.
  std::deque<std::pair<double, uint8_t>> samples_;
  // The first report of the writing, once there is one.
  std::optional<std::pair<double, uint8_t>> writingStart_;
};

}  // namespace pelorin::cli

#endif  // PELORIN_CLI_PROGRESS_RATE_H
