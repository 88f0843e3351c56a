// The progress bar's line stays within the terminal width at every
// percentage and shows estimates only when there is something to go on; the
// estimates follow how fast the bar moves lately.
#include "cli/progress_line.h"
#include "cli/progress_rate.h"

#include <gtest/gtest.h>

namespace pelorin::cli {
namespace {

TEST(ProgressLine, FitsEveryWidthAndPercentage) {
  for (int width : {1, 12, 40, 80, 100, 300}) {
    for (int percent = 0; percent <= 100; percent += 7) {
      ProgressState state{uint8_t(percent), 3725.0, 4000000000, 0.01};
      const std::string line = FormatProgressLine(state, width);
      EXPECT_LE(int(line.size()), std::max(0, width - 1)) << width << " " << percent << ": " << line;
      for (const char c : line) EXPECT_TRUE(c >= 0x20 && c < 0x7F) << line;
    }
  }
}

TEST(ProgressLine, ShowsRateAndTimeLeftFromHowFastTheBarMoves) {
  // 2 % a second of 500 MB: 10 MB/s, and the other half takes 25 seconds.
  const std::string half = FormatProgressLine({50, 10.0, 500000000, 2.0}, 100);
  EXPECT_NE(half.find("  50%  0:10  10.0 MB/s  0:25 left"), std::string::npos) << half;
  EXPECT_EQ(half.find('#'), 1u);
  const std::string standing = FormatProgressLine({70, 0.5, 200000000, 0}, 100);
  EXPECT_EQ(standing.find("MB/s"), std::string::npos) << standing;
  EXPECT_EQ(standing.find("left"), std::string::npos) << standing;
  const std::string done = FormatProgressLine({100, 7300.0, 200000000, 1.0}, 100);
  EXPECT_NE(done.find("100%  2:01:40"), std::string::npos) << done;
  EXPECT_EQ(done.find("left"), std::string::npos) << done;
}

// A fast scan to 70 % and a slow writing phase after it: the estimate follows
// the phase the run is in.
TEST(ProgressRate, FollowsTheCurrentPhase) {
  ProgressRate rate;
  EXPECT_EQ(rate.PercentPerSecond(0.5), 0);
  for (int second = 0; second <= 7; ++second) rate.Add(second, uint8_t(second * 10));
  EXPECT_DOUBLE_EQ(rate.PercentPerSecond(7), 10);
  for (int second = 8; second <= 27; ++second) rate.Add(second, uint8_t(70 + (second - 7)));
  EXPECT_DOUBLE_EQ(rate.PercentPerSecond(27), 1);
  // The same reports, the bar standing still for 10 seconds since the last.
  EXPECT_DOUBLE_EQ(rate.PercentPerSecond(37), 10.0 / 20);
}

// The first seconds of the writing: the time left is the work left at the
// writing's own pace, not at the scan's, which would promise the end within
// seconds while the writing takes half a minute.
TEST(ProgressRate, WritingEstimateLeavesTheScanOut) {
  ProgressRate rate;
  for (int second = 0; second <= 7; ++second) rate.Add(second, uint8_t(second * 10));
  // The bar stands at the writing's start: no estimate, where the scan's pace would promise the end in 4 seconds.
  EXPECT_EQ(rate.PercentPerSecond(8.5), 0);
  for (int second = 8; second <= 10; ++second) rate.Add(second, uint8_t(70 + (second - 7)));
  EXPECT_DOUBLE_EQ(rate.PercentPerSecond(10), 1);
  const std::string line = FormatProgressLine({73, 10, 100000000, rate.PercentPerSecond(10)}, 100);
  EXPECT_NE(line.find("0:27 left"), std::string::npos) << line;
}

}  // namespace
}  // namespace pelorin::cli
