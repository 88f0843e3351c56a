#include "cli/progress_rate.h"

namespace pelorin::cli {

void ProgressRate::Add(double seconds, uint8_t percent) {
  if (percent >= kWritingStart && !writingStart_) writingStart_.emplace(seconds, percent);
  samples_.emplace_back(seconds, percent);
  // Keep one report at or before the window's start, so that the window is
  // always covered.
  while (samples_.size() > 2 && samples_[1].first <= seconds - kWindowSeconds) samples_.pop_front();
}

double ProgressRate::PercentPerSecond(double seconds) const {
  if (samples_.empty()) return 0;
  // Once the writing has gone on for a second, the scan's reports in the window no longer count.
  const bool writing = writingStart_ && seconds - writingStart_->first >= 1 && writingStart_->first > samples_.front().first;
  const auto& [since, from] = writing ? *writingStart_ : samples_.front();
  const double span = seconds - since;
  if (span < 1) return 0;
  return (samples_.back().second - from) / span;
}

}  // namespace pelorin::cli
