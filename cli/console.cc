#include "cli/console.h"

#include <sys/ioctl.h>
#include <unistd.h>

#include "cli/printable_text.h"

namespace pelorin::cli {

namespace {

// Carriage return and "erase to end of line": the bar's line becomes empty.
constexpr char kClearLine[] = "\r\x1b[K";
constexpr auto kRedrawInterval = std::chrono::milliseconds(250);

}  // namespace

Console::Console(FILE* screen, bool showBar, bool quiet, FILE* logFile)
    : screen_(screen), showBar_(showBar && !quiet), quiet_(quiet), logFile_(logFile) {}

void Console::Log(std::string_view line) {
  const std::string printable = PrintableText(line);
  if (logFile_) std::fprintf(logFile_, "%s\n", printable.c_str());
  if (!quiet_) Show(printable);
}

void Console::Error(std::string_view line) {
  const std::string printable = PrintableText(line);
  if (logFile_) std::fprintf(logFile_, "%s\n", printable.c_str());
  Show(printable);
}

void Console::Show(std::string_view printable) {
  if (barActive_) std::fputs(kClearLine, screen_);
  std::fwrite(printable.data(), 1, printable.size(), screen_);
  std::fputc('\n', screen_);
  if (barActive_) DrawBar();
}

void Console::BeginProgress(uint64_t sourceBytes) {
  state_ = ProgressState{};
  state_.sourceBytes = sourceBytes;
  start_ = std::chrono::steady_clock::now();
  rate_ = ProgressRate{};
  rate_.Add(0, 0);
  barActive_ = showBar_;
  if (barActive_) DrawBar();
}

void Console::Progress(uint8_t percent) {
  if (!barActive_) return;
  if (percent == state_.percent) {
    Tick();
    return;
  }
  state_.percent = percent;
  rate_.Add(std::chrono::duration<double>(std::chrono::steady_clock::now() - start_).count(), percent);
  DrawBar();
}

void Console::Tick() {
  if (barActive_ && std::chrono::steady_clock::now() - lastDraw_ >= kRedrawInterval) DrawBar();
}

void Console::EndProgress() {
  if (!barActive_) return;
  std::fputs(kClearLine, screen_);
  std::fflush(screen_);
  barActive_ = false;
}

void Console::Flush() {
  std::fflush(screen_);
  if (logFile_) std::fflush(logFile_);
}

void Console::DrawBar() {
  lastDraw_ = std::chrono::steady_clock::now();
  state_.elapsedSeconds = std::chrono::duration<double>(lastDraw_ - start_).count();
  state_.percentPerSecond = rate_.PercentPerSecond(state_.elapsedSeconds);
  std::fputs(kClearLine, screen_);
  std::fputs(FormatProgressLine(state_, ScreenWidth()).c_str(), screen_);
  std::fflush(screen_);
}

int Console::ScreenWidth() const {
  winsize size{};
  if (::ioctl(fileno(screen_), TIOCGWINSZ, &size) == 0 && size.ws_col > 0) return size.ws_col;
  return 80;
}

}  // namespace pelorin::cli
