#include "cli/progress_rate.h"

namespace pelorin::cli {

void ProgressRate::Add(double seconds, uint8_t percent) {
  if (percent >= kWritingStart && !samples_.empty() && samples_.back().second < kWritingStart) samples_.clear();
  samples_.emplace_back(seconds, percent);
  // Keep one report at or before the window's start, so that the window is
  // always covered.
  while (samples_.size() > 2 && samples_[1].first <= seconds - kWindowSeconds) samples_.pop_front();
}

double ProgressRate::PercentPerSecond(double seconds) const {
  if (samples_.empty()) return 0;
  const auto& [since, from] = samples_.front();
  const double span = seconds - since;
  if (span < 1) return 0;
  return (samples_.back().second - from) / span;
}

}  // namespace pelorin::cli
