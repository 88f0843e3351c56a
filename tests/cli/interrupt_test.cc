// Ctrl-C while pelorin-cli runs: the first asks the engine to stop at its
// next stop point, after which every volume written is a whole store and the
// program ends with the status of a stopped run; the second ends the program
// at once.
#include <signal.h>

#include <filesystem>
#include <chrono>
#include <string>
#include <thread>

#include <gtest/gtest.h>

#include "tests/cli/cli_checks.h"
#include "tests/cli/cli_process.h"
#include "tests/support/corpus.h"

namespace pelorin::test {
namespace {

namespace fs = std::filesystem;
using namespace std::chrono_literals;

// Splitting at 1 MB gives the sample store many volumes, and so many stop
// points while output is written.
const std::vector<std::string> kSplitRun = {"--json", "--split", "1", "box.pst", "-o", "out.pst"};

enum class Moment { DuringTheScan, WhileTheFirstVolumeIsWritten };

struct Interruption {
  const char* name;
  Moment moment;
};

class CliInterrupt : public ::testing::TestWithParam<Interruption> {};

TEST_P(CliInterrupt, StopLeavesEveryWrittenVolumeReadable) {
  PELORIN_CORPUS_FILE(store, "enron.pst");
  PELORIN_REQUIRE_PROGRAM("pffexport");
  ScratchDir scratch;
  copyCorpusStore(store, scratch.path(), "box.pst");
  const CliResult whole = runCli(kSplitRun, scratch.path());
  ASSERT_EQ(whole.exitStatus, 0) << whole.err;
  const size_t allVolumes = jsonLines(whole.out).at(0)["outputs"].size();
  ASSERT_GT(allVolumes, 2u) << whole.out;
  for (const auto& entry : fs::directory_iterator(scratch.path())) {
    if (entry.path().filename() != "box.pst") fs::remove(entry.path());
  }

  CliProcess cli(kSplitRun, scratch.path());
  ASSERT_TRUE(cli.waitForLine("Analyzing the source file"));
  if (GetParam().moment == Moment::WhileTheFirstVolumeIsWritten) {
    // Held at its first log line after this one, that of the first message
    // (logged before it is written), the program cannot finish the first
    // volume before the stop arrives, nor stop before that message. The
    // volume takes its name only when complete; until then the program
    // holds it open.
    cli.blockStderr();
    const auto held = [&] { return cli.holdsFileIn(scratch.path(), scratch / "box.pst") && cli.writingStderr(); };
    const auto deadline = std::chrono::steady_clock::now() + 30s;
    while (!held() && std::chrono::steady_clock::now() < deadline) std::this_thread::sleep_for(1ms);
    ASSERT_TRUE(held()) << "no volume was started, or the program is not held at its log";
  }
  cli.sendSignal(SIGINT);
  const CliResult result = cli.finish();

  EXPECT_EQ(result.signal, 0);
  EXPECT_EQ(result.exitStatus, 3) << "a stopped run has its own status";
  EXPECT_NE(result.err.find("Stopping at the engine's next stop point"), std::string::npos) << result.err;
  const auto summaries = jsonLines(result.out);
  ASSERT_EQ(summaries.size(), 1u) << result.out;
  EXPECT_EQ(summaries[0]["status"], "stopped");
  const auto& outputs = summaries[0]["outputs"];
  EXPECT_LT(outputs.size(), allVolumes);
  if (GetParam().moment == Moment::WhileTheFirstVolumeIsWritten) {
    // The stop comes between two items of the first volume, which is closed
    // whole; what it holds by then counts.
    EXPECT_EQ(outputs.size(), 1u);
    EXPECT_NE(result.err.find(": 'out.pst' holds "), std::string::npos) << result.err;
    EXPECT_NE(result.err.find("' and is valid"), std::string::npos) << result.err;
  }
  for (const auto& output : outputs) {
    const fs::path volume = scratch / output.get<std::string>();
    EXPECT_NE(pffexportListing(volume, scratch / ("export-" + volume.stem().string())), "") << volume;
  }
}

INSTANTIATE_TEST_SUITE_P(Moments, CliInterrupt,
                         ::testing::Values(Interruption{"during_the_scan", Moment::DuringTheScan},
                                           Interruption{"while_the_first_volume_is_written",
                                                        Moment::WhileTheFirstVolumeIsWritten}),
                         CaseName());

TEST(CliInterrupt, SecondCtrlCEndsTheProgram) {
  PELORIN_CORPUS_FILE(store, "contacts.pst");
  ScratchDir scratch;
  copyCorpusStore(store, scratch.path(), "box.pst");
  // Held at its first line, the program is still running for both signals.
  CliProcess cli({"box.pst"}, scratch.path(), CliStderr::FullPipe);
  const auto started = std::chrono::steady_clock::now() + 10s;
  while (!cli.catchesSignal(SIGINT) && std::chrono::steady_clock::now() < started) std::this_thread::sleep_for(1ms);
  ASSERT_TRUE(cli.catchesSignal(SIGINT)) << "no handler installed";
  cli.sendSignal(SIGINT);
  const auto deadline = std::chrono::steady_clock::now() + 10s;
  while (cli.catchesSignal(SIGINT) && std::chrono::steady_clock::now() < deadline) std::this_thread::sleep_for(1ms);
  ASSERT_FALSE(cli.catchesSignal(SIGINT)) << "the first Ctrl-C was not taken";
  cli.sendSignal(SIGINT);
  const CliResult result = cli.finish();
  EXPECT_EQ(result.signal, SIGINT);
  EXPECT_EQ(result.exitStatus, -1);
}

}  // namespace
}  // namespace pelorin::test
