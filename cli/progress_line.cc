#include "cli/progress_line.h"

#include <algorithm>
#include <cstdio>

namespace pelorin::cli {

namespace {

constexpr int kSmallestBar = 10;
constexpr double kMegabyte = 1000.0 * 1000.0;

}  // namespace

std::string FormatDuration(double seconds) {
  const auto total = static_cast<long long>(std::max(0.0, seconds));
  char text[32];
  if (total >= 3600)
    std::snprintf(text, sizeof text, "%lld:%02lld:%02lld", total / 3600, total / 60 % 60, total % 60);
  else
    std::snprintf(text, sizeof text, "%lld:%02lld", total / 60, total % 60);
  return text;
}

std::string FormatProgressLine(const ProgressState& state, int width) {
  const int percent = std::min<int>(state.percent, 100);
  char percentage[8];
  std::snprintf(percentage, sizeof percentage, "%5d%%", percent);
  std::string figures = percentage;
  figures.append("  ").append(FormatDuration(state.elapsedSeconds));
  if (percent > 0 && state.percentPerSecond > 0) {
    char rate[32];
    std::snprintf(rate, sizeof rate, "  %.1f MB/s", state.sourceBytes * state.percentPerSecond / 100.0 / kMegabyte);
    figures += rate;
    if (percent < 100) {
      const double secondsLeft = (100 - percent) / state.percentPerSecond;
      figures.append("  ").append(FormatDuration(secondsLeft)).append(" left");
    }
  }
  const int barWidth = std::max(kSmallestBar, width - 1 - int(figures.size())) - 2;
  const int filled = barWidth * percent / 100;
  std::string line(1, '[');
  line.append(size_t(filled), '#').append(size_t(barWidth - filled), '.').append(1, ']').append(figures);
  if (int(line.size()) > width - 1) line.resize(std::max(0, width - 1));
  return line;
}

}  // namespace pelorin::cli
