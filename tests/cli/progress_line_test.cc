// The progress bar's line stays within the terminal width at every
// percentage and shows estimates only when there is something to go on.
#include "cli/progress_line.h"

#include <gtest/gtest.h>

namespace pelorin::cli {
namespace {

TEST(ProgressLine, FitsEveryWidthAndPercentage) {
  for (int width : {1, 12, 40, 80, 100, 300}) {
    for (int percent = 0; percent <= 100; percent += 7) {
      TProgressState state{uint8_t(percent), 3725.0, 4000000000};
      const std::string line = FormatProgressLine(state, width);
      EXPECT_LE(int(line.size()), std::max(0, width - 1)) << width << " " << percent << ": " << line;
      for (const char c : line) EXPECT_TRUE(c >= 0x20 && c < 0x7F) << line;
    }
  }
}

TEST(ProgressLine, ShowsRateAndTimeLeftFromThePercentage) {
  const std::string half = FormatProgressLine({50, 10.0, 200000000}, 100);
  EXPECT_NE(half.find("  50%  0:10  10.0 MB/s  0:10 left"), std::string::npos) << half;
  EXPECT_EQ(half.find('#'), 1u);
  const std::string start = FormatProgressLine({0, 0.5, 200000000}, 100);
  EXPECT_EQ(start.find("MB/s"), std::string::npos) << start;
  const std::string done = FormatProgressLine({100, 7300.0, 200000000}, 100);
  EXPECT_NE(done.find("100%  2:01:40"), std::string::npos) << done;
  EXPECT_EQ(done.find("left"), std::string::npos) << done;
}

}  // namespace
}  // namespace pelorin::cli
