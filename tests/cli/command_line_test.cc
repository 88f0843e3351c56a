// pelorin-cli's command line as a user meets it: help and version, and the
// usage errors that end the program with status 2 before anything is read
// or written.
#include <filesystem>
#include <fstream>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "tests/cli/cli_checks.h"
#include "tests/cli/cli_process.h"
#include "tests/support/corpus.h"

namespace pelorin::test {
namespace {

namespace fs = std::filesystem;

TEST(CliCommandLine, HelpNamesEveryOptionAndEndsWell) {
  ScratchDir scratch;
  const CliResult result = runCli({"--help"}, scratch.path());
  EXPECT_EQ(result.exitStatus, 0);
  EXPECT_EQ(result.err, "");
  for (const char* option :
       {"SOURCE", "--output", "--force", "--list", "--report FILE", "--fast-scan, --no-fast-scan", "--heuristic-root, --no-heuristic-root",
        "--unattached-attachments, --no-unattached-attachments", "--split MB", "--no-split",
        "--ignore-zero-blocks, --no-ignore-zero-blocks", "--under-ipm-subtree, --no-under-ipm-subtree",
        "--remove-empty-folders, --no-remove-empty-folders", "--keep-duplicates, --no-keep-duplicates",
        "--advanced-1, --no-advanced-1",
        "--advanced-5, --no-advanced-5", "--source-format", "--output-format", "--quiet", "--json", "--log",
        "--version"}) {
    EXPECT_NE(result.out.find(option), std::string::npos) << option << "\n" << result.out;
  }
}

TEST(CliCommandLine, VersionIsTheProjectVersion) {
  ScratchDir scratch;
  const CliResult result = runCli({"--version"}, scratch.path());
  EXPECT_EQ(result.exitStatus, 0);
  EXPECT_EQ(result.out, "pelorin-cli " PELORIN_PROJECT_VERSION "\n");
}

struct UsageError {
  const char* name;
  std::vector<std::string> arguments;
  const char* explanation;  // part of what stderr must say
  bool pointsToHelp = true;  // stderr names --help (not for errors of the file system)
};

class CliUsageError : public ::testing::TestWithParam<UsageError> {};

TEST_P(CliUsageError, EndsWithStatusTwoAndWritesNothing) {
  ScratchDir scratch;
  // A source that exists, so that only the usage error can stop the run.
  { std::ofstream(scratch / "box.ost") << "not a store"; }
  const CliResult result = runCli(GetParam().arguments, scratch.path());
  EXPECT_EQ(result.exitStatus, 2);
  EXPECT_NE(result.err.find(GetParam().explanation), std::string::npos) << result.err;
  EXPECT_EQ(result.err.find("--help") != std::string::npos, GetParam().pointsToHelp) << result.err;
  EXPECT_EQ(result.out, "");
  std::vector<std::string> files;
  for (const auto& entry : fs::directory_iterator(scratch.path())) files.push_back(entry.path().filename());
  EXPECT_EQ(files, std::vector<std::string>{"box.ost"});
}

INSTANTIATE_TEST_SUITE_P(
    Cases, CliUsageError,
    ::testing::Values(
        UsageError{"no_source", {}, "SOURCE is required"},
        UsageError{"unknown_option", {"--turbo", "box.ost"}, "--turbo"},
        UsageError{"output_for_two_sources", {"-o", "out.pst", "box.ost", "box.ost"}, "one SOURCE"},
        UsageError{"output_without_path", {"box.ost", "-o"}, "--output"},
        UsageError{"report_for_two_sources", {"--report", "r.csv", "box.ost", "box.ost"}, "one SOURCE"},
        UsageError{"report_without_file", {"box.ost", "--report"}, "--report"},
        UsageError{"list_and_report", {"--list", "--report", "r.csv", "box.ost"}, "--list excludes --report"},
        UsageError{"split_of_zero", {"--split", "0", "box.ost"}, "--split"},
        UsageError{"split_past_the_largest", {"--split", "32768", "box.ost"}, "--split"},
        UsageError{"split_not_a_number", {"--split", "big", "box.ost"}, "--split"},
        UsageError{"split_and_no_split", {"--split", "5", "--no-split", "box.ost"}, "excludes"},
        UsageError{"unknown_source_format", {"--source-format", "outlook97", "box.ost"}, "auto"},
        UsageError{"unknown_output_format", {"--output-format", "mbox", "box.ost"}, "auto"},
        UsageError{"no_threads", {"--threads", "0", "box.ost"}, "--threads"},
        UsageError{"threads_past_the_most", {"--threads", "256", "box.ost"}, "--threads"},
        UsageError{"threads_not_a_number", {"--threads", "many", "box.ost"}, "--threads"},
        UsageError{"flag_with_a_value", {"--fast-scan=maybe", "box.ost"}, "fast-scan"},
        UsageError{"log_in_a_missing_directory", {"--log", "missing/run.log", "box.ost"}, "missing/run.log", false}),
    CaseName());

}  // namespace
}  // namespace pelorin::test
