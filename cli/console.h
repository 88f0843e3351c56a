// Console is where pelorin-cli's human-readable output goes: log lines and
// errors on stderr, the progress bar below them when stderr is a terminal,
// and everything into the log file when one was named. Without a terminal
// nothing but plain lines is written; every text is made printable first.
#ifndef PELORIN_CLI_CONSOLE_H
#define PELORIN_CLI_CONSOLE_H

#include <chrono>
#include <cstdint>
#include <cstdio>
#include <string>
#include <string_view>

#include "cli/progress_line.h"
#include "cli/progress_rate.h"

namespace pelorin::cli {

class Console {
 public:
  // `screen` is stderr (or a stand-in); the bar is drawn only when `showBar`.
  // With `quiet` only errors reach the screen. `logFile` may be null.
  Console(FILE* screen, bool showBar, bool quiet, FILE* logFile);
  Console(const Console&) = delete;
  Console& operator=(const Console&) = delete;

  void Log(std::string_view line);
  void Error(std::string_view line);

  // A recovery of a source of `sourceBytes` bytes starts: the bar begins at 0 %.
  void BeginProgress(uint64_t sourceBytes);
  // Moves the bar to the percentage; a repeated one refreshes the time figures when due.
  void Progress(uint8_t percent);
  // Redraws the bar when its time figures are out of date; cheap to call often.
  void Tick();
  // Removes the bar; the next lines start on a clean line.
  void EndProgress();

  void Flush();

 private:
  void Show(std::string_view printable);
  void DrawBar();
  // The width of the terminal, or 80 when it cannot be told.
  int ScreenWidth() const;

  FILE* screen_;
  bool showBar_;
  bool quiet_;
  FILE* logFile_;
  bool barActive_ = false;
  ProgressState state_;
  ProgressRate rate_;
  std::chrono::steady_clock::time_point start_;
  std::chrono::steady_clock::time_point lastDraw_;
};

}  // namespace pelorin::cli

#endif  // PELORIN_CLI_CONSOLE_H
