// How pelorin-cli tells the end of a run: the exit status and the --json
// status of each kind of end (recovered, listed, cut short by an error,
// failed; a stop is in interrupt_test), the reason for a source that is
// empty, the run counts in words, and source and output paths kept byte for
// byte in --json.
#include <sys/resource.h>

#include <filesystem>
#include <fstream>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "cli/source_summary.h"
#include "tests/cli/cli_checks.h"
#include "tests/cli/cli_process.h"
#include "tests/support/corpus.h"

namespace pelorin::test {
namespace {

namespace fs = std::filesystem;

// The stand-in engine of engine_probe.cc, which recovers 3 items and reports an error.
std::vector<std::string> probeReportingAnError() {
  return {"LD_PRELOAD=" PELORIN_ENGINE_PROBE,
          "PELORIN_PROBE_ERROR=Error 2: General error. cannot write out_1.pst: No space left on device",
          // The sanitizer runtime must otherwise be the first library loaded.
          "ASAN_OPTIONS=verify_asan_link_order=0:detect_leaks=0"};
}

TEST(CliRunEnd, HelpTellsEveryExitStatusAndWhatSplitDoes) {
  ScratchDir scratch;
  const CliResult result = runCli({"--help"}, scratch.path());
  EXPECT_EQ(result.exitStatus, 0);
  for (const char* text : {"0 when every source gave at least one item", "1 when any did not", "2 for a usage error",
                           "3 when Ctrl-C stopped the run", "4 when an error (a full disk, a write failure) left items out",
                           "passes it by at most the message that took it past"})
    EXPECT_NE(result.out.find(text), std::string::npos) << text << "\n" << result.out;
  EXPECT_EQ(result.out.find("volumes of at most"), std::string::npos) << result.out;
}

struct RunEnd {
  const char* name;
  std::vector<std::string> arguments;  // the source is box.pst, a copy of contacts.pst
  const char* status;
  int exitStatus;
};

class CliRunEnds : public ::testing::TestWithParam<RunEnd> {};

TEST_P(CliRunEnds, HaveTheirOwnStatuses) {
  PELORIN_CORPUS_FILE(store, "contacts.pst");
  ScratchDir scratch;
  copyCorpusStore(store, scratch.path(), "box.pst");
  std::vector<std::string> arguments = GetParam().arguments;
  arguments.insert(arguments.begin(), "--json");
  const CliResult result = runCli(arguments, scratch.path());
  EXPECT_EQ(result.exitStatus, GetParam().exitStatus) << result.err;
  const auto summaries = jsonLines(result.out);
  ASSERT_FALSE(summaries.empty()) << result.out;
  EXPECT_EQ(summaries.back()["type"], "summary");
  EXPECT_EQ(summaries.back()["status"], GetParam().status) << summaries.back();
}

INSTANTIATE_TEST_SUITE_P(Cases, CliRunEnds,
                         ::testing::Values(RunEnd{"recovered", {"box.pst"}, "recovered", 0},
                                           RunEnd{"listed", {"--list", "box.pst"}, "listed", 0},
                                           RunEnd{"listed_quietly", {"--list", "--quiet", "box.pst"}, "listed", 0},
                                           RunEnd{"failed", {"missing.pst"}, "failed", 1}),
                         CaseName());

// A write failure part-way through a split run: the volumes before it stay
// and count, the run is incomplete and ends with its own status. The
// file-size limit (ulimit -f) lets the first volume through and stops the
// second, which holds a larger message.
TEST(CliRunEnd, WriteFailureAfterSomeVolumesIsIncomplete) {
  PELORIN_CORPUS_FILE(store, "enron.pst");
  PELORIN_REQUIRE_PROGRAM("pffexport");
  ScratchDir scratch;
  copyCorpusStore(store, scratch.path(), "box.pst");
  rlimit original{};
  ASSERT_EQ(::getrlimit(RLIMIT_FSIZE, &original), 0);
  rlimit lowered = original;
  lowered.rlim_cur = 2 << 20;
  ASSERT_EQ(::setrlimit(RLIMIT_FSIZE, &lowered), 0);
  CliProcess process({"--json", "--split", "1", "box.pst", "-o", "out.pst"}, scratch.path());
  ASSERT_EQ(::setrlimit(RLIMIT_FSIZE, &original), 0);
  const CliResult result = process.finish();
  EXPECT_EQ(result.exitStatus, 4) << result.err;
  const auto summaries = jsonLines(result.out);
  ASSERT_EQ(summaries.size(), 1u) << result.out;
  EXPECT_EQ(summaries[0]["status"], "incomplete");
  EXPECT_EQ(summaries[0]["outputs"], nlohmann::json::array({"out.pst"}));
  EXPECT_GT(summaries[0]["items"].get<int>(), 0);
  EXPECT_GT(summaries[0]["messages"].get<int>(), 0);
  EXPECT_LT(summaries[0]["messages"].get<int>(), summaries[0]["items"].get<int>())
      << "the messages of the removed volume are counted";
  EXPECT_FALSE(summaries[0]["errors"].empty());
  EXPECT_NE(result.err.find("Recovered only "), std::string::npos) << result.err;
  EXPECT_NE(pffexportListing(scratch / "out.pst", scratch / "export"), "");
  EXPECT_FALSE(fs::exists(scratch / "out_1.pst"));
}

// Of several sources, the status of the run is the first of stopped,
// incomplete and not recovered that any of them ended with.
TEST(CliRunEnd, StatusOfSeveralSources) {
  ScratchDir scratch;
  { std::ofstream(scratch / "a.ost") << "a source"; }
  const CliResult result = runCli({"--json", "a.ost", "missing.ost"}, scratch.path(), probeReportingAnError());
  EXPECT_EQ(result.exitStatus, 4) << result.err;
  const auto summaries = jsonLines(result.out);
  ASSERT_EQ(summaries.size(), 2u) << result.out;
  EXPECT_EQ(summaries[0]["status"], "incomplete");
  EXPECT_EQ(summaries[0]["errors"],
            nlohmann::json::array({"Error 2: General error. cannot write out_1.pst: No space left on device"}));
  EXPECT_EQ(summaries[1]["status"], "failed");

  using cli::CombinedExitStatus;
  EXPECT_EQ(CombinedExitStatus(0, 0), 0);
  EXPECT_EQ(CombinedExitStatus(0, 1), 1);
  EXPECT_EQ(CombinedExitStatus(1, 4), 4);
  EXPECT_EQ(CombinedExitStatus(4, 1), 4);
  EXPECT_EQ(CombinedExitStatus(4, 3), 3);
  EXPECT_EQ(CombinedExitStatus(3, 0), 3);
}

TEST(CliRunEnd, EmptySourceSaysSo) {
  ScratchDir scratch;
  { std::ofstream(scratch / "empty.ost"); }
  const CliResult result = runCli({"--json", "empty.ost"}, scratch.path());
  EXPECT_EQ(result.exitStatus, 1);
  EXPECT_NE(result.err.find("pelorin-cli: 'empty.ost' is empty: there is nothing to recover"), std::string::npos)
      << result.err;
  const auto summaries = jsonLines(result.out);
  ASSERT_EQ(summaries.size(), 1u);
  EXPECT_EQ(summaries[0]["status"], "failed");
  EXPECT_EQ(summaries[0]["errors"],
            nlohmann::json::array({"pelorin-cli: 'empty.ost' is empty: there is nothing to recover"}));
}

// The run counts that are not zero, as a sentence after the result line;
// the JSON summary keeps every count under its key.
TEST(CliRunEnd, RunCountsAreTold) {
  PELORIN_CORPUS_FILE(mixed, "mixed-items.pst");
  PELORIN_CORPUS_FILE(contacts, "contacts.pst");
  ScratchDir scratch;
  copyCorpusStore(mixed, scratch.path(), "mixed.pst");
  copyCorpusStore(contacts, scratch.path(), "contacts.pst");
  const CliResult result = runCli({"--json", "mixed.pst"}, scratch.path());
  EXPECT_EQ(result.exitStatus, 0) << result.err;
  const int64_t repeats = jsonLines(result.out).at(0)["repeats_left_out"].get<int64_t>();
  ASSERT_GT(repeats, 1) << result.out;
  EXPECT_NE(result.err.find("\nLeft out or taken from damaged data: " + std::to_string(repeats) +
                            " repeats of items already recovered left out.\n"),
            std::string::npos)
      << result.err;
  EXPECT_EQ(result.err.find("unmapped_named_values"), std::string::npos) << result.err;
  const CliResult plain = runCli({"contacts.pst"}, scratch.path());
  EXPECT_EQ(plain.err.find("Left out or taken"), std::string::npos) << plain.err;
}

// A file name that is not UTF-8 reaches the JSON summary byte for byte: each
// byte outside UTF-8 as \udcXX, which a script turns back into the name
// (Python: os.fsencode).
TEST(CliRunEnd, PathsKeepTheirBytesInJson) {
  PELORIN_CORPUS_FILE(store, "contacts.pst");
  ScratchDir scratch;
  const std::string name = "box\xff\xe9-é.pst";
  copyCorpusStore(store, scratch.path(), name);
  const CliResult result = runCli({"--json", name}, scratch.path());
  EXPECT_EQ(result.exitStatus, 0) << result.err;
  EXPECT_TRUE(fs::exists(scratch / "box\xff\xe9-é_recovered.pst"));
  EXPECT_NE(result.out.find("\"source\": \"box\\udcff\\udce9-é.pst\""), std::string::npos) << result.out;
  EXPECT_NE(result.out.find("\"outputs\": [\"box\\udcff\\udce9-é_recovered.pst\"]"), std::string::npos) << result.out;
  EXPECT_EQ(firstControlCharacter(result.out), std::string::npos);
}

}  // namespace
}  // namespace pelorin::test
