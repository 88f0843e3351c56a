#include "engine/session/write_progress.h"

#include <gtest/gtest.h>

#include <chrono>
#include <vector>

namespace veltra::session {
namespace {

using std::chrono::milliseconds;
using Pass = WriteProgress::Pass;

// A WriteProgress on a clock the test moves, recording what it reports.
struct Recorded {
  std::chrono::steady_clock::time_point now{};
  std::vector<int> reports;
  WriteProgress progress{[this](uint8_t percent) { reports.push_back(percent); }, [this] { return now; }};

  // `count` counted steps of `pass`, the clock moving by `interval` before each.
  void steps(Pass pass, int count, milliseconds interval) {
    progress.begin(pass);
    for (int i = 0; i < count; ++i) {
      now += interval;
      progress.step(true);
    }
  }
};

WriteProgress::Shares shares(uint64_t folderTree, uint64_t orphans = 0) {
  WriteProgress::Shares result{};
  result[static_cast<size_t>(Pass::FolderTree)] = folderTree;
  result[static_cast<size_t>(Pass::OrphanNodes)] = orphans;
  return result;
}

// How often a pass of 30 elements, 1 % each, reports as fast as the clock lets it.
struct PaceCase {
  const char* name;
  milliseconds interval;  // between steps
  std::vector<int> reports;
};

class WriteProgressPace : public ::testing::TestWithParam<PaceCase> {};

TEST_P(WriteProgressPace, ReportsEachPercentAtMostEveryQuarterSecond) {
  const PaceCase& c = GetParam();
  Recorded r;
  r.progress.plan(shares(30));
  r.steps(Pass::FolderTree, 29, c.interval);
  EXPECT_EQ(r.reports, c.reports);
}

std::vector<int> range(int first, int last, int stride = 1) {
  std::vector<int> values;
  for (int v = first; v <= last; v += stride) values.push_back(v);
  return values;
}

INSTANTIATE_TEST_SUITE_P(
    Cases, WriteProgressPace,
    ::testing::Values(
        // Every step is due: each percent goes out.
        PaceCase{"Slow", milliseconds(300), range(71, 99)},
        // The first step goes out at once, then one every 250 ms: every second step.
        PaceCase{"Fast", milliseconds(125), range(71, 99, 2)},
        // Without time passing only the first step beyond 70 goes out.
        PaceCase{"Instant", milliseconds(0), {71}}),
    [](const auto& testInfo) { return std::string(testInfo.param.name); });

TEST(WriteProgressTest, StandingStillReportsOnceASecond) {
  Recorded r;
  r.progress.plan(shares(1000000));
  r.steps(Pass::FolderTree, 10, milliseconds(400));
  // Still 70 after ten elements of a million: at 1.2, 2.4 and 3.6 seconds.
  EXPECT_EQ(r.reports, (std::vector<int>{70, 70, 70}));
}

TEST(WriteProgressTest, WorkCountsOnceAndEachPassStaysInItsShare) {
  Recorded r;
  r.progress.plan(shares(10, 20));
  const milliseconds slow(300);
  r.progress.begin(Pass::FolderTree);
  // Folders written again in a later volume do not count.
  for (int i = 0; i < 5; ++i) r.progress.step(false);
  EXPECT_EQ(r.progress.percent(), 70);
  // More elements than foreseen: the pass keeps to its 10 of 30.
  r.steps(Pass::FolderTree, 15, slow);
  EXPECT_EQ(r.progress.percent(), 80);
  // A pass cut short by a full volume resumes where it was.
  r.steps(Pass::OrphanNodes, 5, slow);
  EXPECT_EQ(r.progress.percent(), 85);
  r.steps(Pass::OrphanNodes, 5, slow);
  EXPECT_EQ(r.progress.percent(), 90);
  // A pass that ran to its end has done its whole share; the bar stops short of 100.
  r.now += slow;
  r.progress.finish();
  EXPECT_EQ(r.progress.percent(), 99);
  for (size_t i = 1; i < r.reports.size(); ++i) EXPECT_GE(r.reports[i], r.reports[i - 1]);
  EXPECT_EQ(r.reports.back(), 99);
}

TEST(WriteProgressTest, NothingToWriteStaysAtTheStart) {
  Recorded r;
  r.progress.plan(shares(0));
  r.progress.begin(Pass::FolderTree);
  r.progress.step(true);
  r.progress.finish();
  EXPECT_EQ(r.progress.percent(), 70);
  EXPECT_TRUE(r.reports.empty());
}

}  // namespace
}  // namespace veltra::session
