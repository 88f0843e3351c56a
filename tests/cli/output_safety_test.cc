// What pelorin-cli never does to the user's files: replace an output that
// exists without --force, replace the source at all, or write anything for a
// source it cannot read.
#include <sys/resource.h>
#include <sys/stat.h>
#include <unistd.h>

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

constexpr char kUserFile[] = "the user's own file";

void writeUserFile(const fs::path& path) { std::ofstream(path, std::ios::binary) << kUserFile; }

TEST(CliOutputSafety, MissingSourceFailsAndTheNextSourceStillRuns) {
  PELORIN_CORPUS_FILE(store, "contacts.pst");
  ScratchDir scratch;
  copyCorpusStore(store, scratch.path(), "box.pst");
  const CliResult result = runCli({"--json", "missing.pst", "box.pst"}, scratch.path());
  EXPECT_EQ(result.exitStatus, 1) << result.err;
  EXPECT_NE(result.err.find("'missing.pst': No such file or directory"), std::string::npos) << result.err;
  EXPECT_FALSE(fs::exists(scratch / "missing_recovered.pst"));
  const auto summaries = jsonLines(result.out);
  ASSERT_EQ(summaries.size(), 2u) << result.out;
  EXPECT_EQ(summaries[0]["source"], "missing.pst");
  EXPECT_EQ(summaries[0]["status"], "failed");
  EXPECT_EQ(summaries[0]["items"], 0);
  EXPECT_EQ(summaries[0]["outputs"], nlohmann::json::array());
  ASSERT_EQ(summaries[0]["errors"].size(), 1u);
  EXPECT_EQ(summaries[1]["status"], "recovered") << result.err;
  EXPECT_GT(summaries[1]["items"], 0);
}

// Sources that are no file end in a failure that names the reason; none is
// read (a character device would never end, a pipe would wait for a writer)
// and the next source still runs, even through a non-ASCII, spaced path and
// a symbolic link.
TEST(CliOutputSafety, SourcesThatAreNoFileFailWithTheReason) {
  PELORIN_CORPUS_FILE(store, "contacts.pst");
  ScratchDir scratch;
  copyCorpusStore(store, scratch.path(), "Boîte aux lettres 受信箱.pst");
  fs::create_symlink("Boîte aux lettres 受信箱.pst", scratch / "link.pst");
  ASSERT_EQ(::mkfifo((scratch / "pipe.pst").c_str(), 0600), 0);
  fs::create_symlink("/dev/zero", scratch / "zero.pst");
  fs::create_directory(scratch / "folder.pst");
  const CliResult result = runCli({"--json", "folder.pst", "zero.pst", "pipe.pst", "link.pst"}, scratch.path());
  EXPECT_EQ(result.exitStatus, 1) << result.err;
  EXPECT_NE(result.err.find("'folder.pst': is a directory"), std::string::npos) << result.err;
  EXPECT_NE(result.err.find("zero.pst is a device, pipe or socket, not a file."), std::string::npos) << result.err;
  EXPECT_NE(result.err.find("pipe.pst is a device, pipe or socket, not a file."), std::string::npos) << result.err;
  const auto summaries = jsonLines(result.out);
  ASSERT_EQ(summaries.size(), 4u) << result.out;
  for (size_t k = 0; k < 3; ++k) {
    EXPECT_EQ(summaries[k]["status"], "failed") << summaries[k];
    EXPECT_EQ(summaries[k]["items"], 0) << summaries[k];
    EXPECT_EQ(summaries[k]["outputs"], nlohmann::json::array()) << summaries[k];
  }
  EXPECT_FALSE(fs::exists(scratch / "zero_recovered.pst"));
  EXPECT_FALSE(fs::exists(scratch / "pipe_recovered.pst"));
  EXPECT_EQ(summaries[3]["status"], "recovered") << result.err;
  EXPECT_GT(summaries[3]["items"], 0);
}

struct Refusal {
  const char* name;
  std::vector<std::string> existing;  // files there before the run
  std::vector<std::string> arguments;  // the source is box.pst
};

class CliRefusal : public ::testing::TestWithParam<Refusal> {};

TEST_P(CliRefusal, ExistingOutputIsKeptWithoutForce) {
  PELORIN_CORPUS_FILE(store, "contacts.pst");
  ScratchDir scratch;
  copyCorpusStore(store, scratch.path(), "box.pst");
  for (const std::string& name : GetParam().existing) writeUserFile(scratch / name);
  std::vector<std::string> arguments = GetParam().arguments;
  arguments.insert(arguments.begin(), "--json");
  const CliResult result = runCli(arguments, scratch.path());

  EXPECT_EQ(result.exitStatus, 1) << result.err;
  EXPECT_NE(result.err.find("already exists"), std::string::npos) << result.err;
  EXPECT_NE(result.err.find("--force"), std::string::npos) << result.err;
  for (const std::string& name : GetParam().existing) EXPECT_EQ(fileBytes(scratch / name), kUserFile) << name;
  size_t files = 0;
  for ([[maybe_unused]] const auto& entry : fs::directory_iterator(scratch.path())) ++files;
  EXPECT_EQ(files, GetParam().existing.size() + 1) << "a file was written";
  const auto summaries = jsonLines(result.out);
  ASSERT_EQ(summaries.size(), 1u);
  EXPECT_EQ(summaries[0]["status"], "refused");
  EXPECT_EQ(summaries[0]["outputs"], nlohmann::json::array());
}

INSTANTIATE_TEST_SUITE_P(
    Cases, CliRefusal,
    ::testing::Values(Refusal{"named_output", {"out.pst"}, {"box.pst", "-o", "out.pst"}},
                      Refusal{"default_output", {"box_recovered.pst"}, {"box.pst"}},
                      Refusal{"later_volume_of_a_split_output",
                              {"out_12.pst"},
                              {"--split", "1", "box.pst", "-o", "out.pst"}}),
    CaseName());

TEST(CliOutputSafety, ForceReplacesTheOutputAndOnlyItsOwnVolumes) {
  PELORIN_CORPUS_FILE(store, "contacts.pst");
  PELORIN_REQUIRE_PROGRAM("pffexport");
  ScratchDir scratch;
  copyCorpusStore(store, scratch.path(), "box.pst");
  writeUserFile(scratch / "out.pst");
  // Without splitting a file named like a later volume is not the run's.
  writeUserFile(scratch / "out_1.pst");
  const CliResult result = runCli({"--json", "--force", "box.pst", "-o", "out.pst"}, scratch.path());
  EXPECT_EQ(result.exitStatus, 0) << result.err;
  const auto summaries = jsonLines(result.out);
  ASSERT_EQ(summaries.size(), 1u);
  EXPECT_EQ(summaries[0]["status"], "recovered");
  EXPECT_EQ(summaries[0]["outputs"], nlohmann::json::array({"out.pst"}));
  EXPECT_EQ(fileBytes(scratch / "out_1.pst"), kUserFile);
  EXPECT_EQ(countFiles(pffexportListing(scratch / "out.pst", scratch / "out"), "Contact.txt"), 18u);
}

TEST(CliOutputSafety, SourceIsNeverTheOutputEvenWithForce) {
  PELORIN_CORPUS_FILE(store, "contacts.pst");
  ScratchDir scratch;
  const fs::path source = copyCorpusStore(store, scratch.path(), "box.pst");
  ASSERT_EQ(::link(source.c_str(), (scratch / "link.pst").c_str()), 0);
  const std::string before = fileBytes(source);
  for (const char* output : {"box.pst", "./box.pst", "link.pst"}) {
    const CliResult result = runCli({"--force", "box.pst", "-o", output}, scratch.path());
    EXPECT_EQ(result.exitStatus, 1) << output;
    EXPECT_NE(result.err.find("is the source itself"), std::string::npos) << result.err;
    EXPECT_TRUE(fileBytes(source) == before) << output;
  }
}

// A file-size limit (ulimit -f) below the output's size is a real write
// failure of the system: the program reports it with the file and the
// reason, removes the half-written volume, and is not killed by SIGXFSZ.
TEST(CliOutputSafety, FileSizeLimitEndsTheVolumeNotTheProgram) {
  PELORIN_CORPUS_FILE(store, "mixed-items.pst");
  ScratchDir scratch;
  copyCorpusStore(store, scratch.path(), "box.pst");
  rlimit original{};
  ASSERT_EQ(::getrlimit(RLIMIT_FSIZE, &original), 0);
  rlimit lowered = original;
  lowered.rlim_cur = 1 << 19;
  ASSERT_EQ(::setrlimit(RLIMIT_FSIZE, &lowered), 0);
  CliProcess process({"--json", "box.pst", "-o", "out.pst"}, scratch.path());
  ASSERT_EQ(::setrlimit(RLIMIT_FSIZE, &original), 0);
  const CliResult result = process.finish();
  EXPECT_EQ(result.signal, 0);
  EXPECT_EQ(result.exitStatus, 1) << result.err;
  EXPECT_NE(result.err.find("cannot write out.pst: File too large\n"), std::string::npos) << result.err;
  EXPECT_NE(result.err.find("The output file 'out.pst' could not be completed and was removed"), std::string::npos)
      << result.err;
  EXPECT_FALSE(fs::exists(scratch / "out.pst"));
  const auto summaries = jsonLines(result.out);
  ASSERT_EQ(summaries.size(), 1u);
  EXPECT_EQ(summaries[0]["items"], 0);
}

// Two recoveries into the same output at once: while the first is held in
// the middle of writing, the second refuses without touching anything, and
// the first completes a store that reads back.
TEST(CliOutputSafety, SecondRecoveryIntoTheSameOutputRefusesWhileTheFirstWrites) {
  PELORIN_CORPUS_FILE(store, "enron.pst");
  PELORIN_REQUIRE_PROGRAM("pffexport");
  ScratchDir scratch;
  copyCorpusStore(store, scratch.path(), "box.pst");
  copyCorpusStore(store, scratch.path(), "other.pst");
  CliProcess first({"--json", "box.pst", "-o", "out.pst"}, scratch.path());
  ASSERT_TRUE(first.waitForLine("Recover folder"));
  first.blockStderr();
  // The first holds the lock; its volume takes its name only when complete.
  ASSERT_TRUE(fs::exists(scratch / "out.pst.lock"));
  EXPECT_FALSE(fs::exists(scratch / "out.pst"));

  const CliResult second = runCli({"--json", "--force", "other.pst", "-o", "out.pst"}, scratch.path());
  EXPECT_EQ(second.exitStatus, 1) << second.err;
  EXPECT_NE(second.err.find("is being written by another recovery"), std::string::npos) << second.err;

  const CliResult result = first.finish();
  EXPECT_EQ(result.exitStatus, 0) << result.err;
  EXPECT_NE(pffexportListing(scratch / "out.pst", scratch / "export"), "");
  EXPECT_FALSE(fs::exists(scratch / "out.pst.lock"));
}

}  // namespace
}  // namespace pelorin::test
