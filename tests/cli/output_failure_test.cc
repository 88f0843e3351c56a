// Runs of pelorin-cli that cannot give the user an output, and say why at
// once: an output that cannot be created fails before the source is scanned,
// with the system's reason before the engine's numbered text; a source that
// holds no store says so; and a run that recovers no item writes no file and
// leaves the one at the output path as it was.
#include <unistd.h>

#include <filesystem>
#include <fstream>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "tests/cli/cli_checks.h"
#include "tests/cli/cli_process.h"
#include "tests/support/corpus.h"
#include "tests/support/crafted_store.h"

namespace pelorin::test {
namespace {

namespace fs = std::filesystem;

constexpr char kUserFile[] = "the user's own file";
constexpr char kError5[] = "Error 5: Cannot create destination file.";

// Where the output cannot be created, and the reason the system gives.
struct Unwritable {
  const char* name;
  std::vector<std::string> arguments;  // the source is box.pst
  const char* output;                  // the output the messages name
  const char* reason;
  bool needsPermissions;  // the case relies on permission bits, which root passes
};

class CliUnwritableOutput : public ::testing::TestWithParam<Unwritable> {};

TEST_P(CliUnwritableOutput, FailsBeforeTheScanWithTheSystemsReasonFirst) {
  const Unwritable& c = GetParam();
  if (c.needsPermissions && ::geteuid() == 0) GTEST_SKIP() << "root writes into a folder without write permission";
  PELORIN_CORPUS_FILE(store, "contacts.pst");
  ScratchDir scratch;
  copyCorpusStore(store, scratch.path(), "box.pst");
  fs::create_directory(scratch / "folder.pst");
  std::ofstream(scratch / "plain") << kUserFile;
  fs::create_directory(scratch / "read-only");
  fs::permissions(scratch / "read-only", fs::perms::owner_read | fs::perms::owner_exec);
  const std::string longName = std::string(246, 'n') + ".pst";
  copyCorpusStore(store, scratch.path(), longName);

  std::vector<std::string> arguments = c.arguments;
  for (std::string& argument : arguments) {
    if (argument == "LONG") argument = longName;
  }
  arguments.insert(arguments.begin(), "--json");
  const CliResult result = runCli(arguments, scratch.path());
  fs::permissions(scratch / "read-only", fs::perms::owner_all);

  EXPECT_EQ(result.exitStatus, 1) << result.err;
  std::string output = c.output;
  if (output == "LONG") output = std::string(246, 'n') + "_recovered.pst";
  const std::string why = "Cannot create the output file '" + output + "': " + c.reason + ".";
  const size_t reason = result.err.find(why);
  EXPECT_NE(reason, std::string::npos) << result.err;
  EXPECT_LT(reason, result.err.find(kError5)) << result.err;
  EXPECT_EQ(result.err.find("Analyzing the source file"), std::string::npos) << "the source was scanned";
  const auto summaries = jsonLines(result.out);
  ASSERT_EQ(summaries.size(), 1u) << result.out;
  EXPECT_EQ(summaries[0]["status"], "failed");
  EXPECT_EQ(summaries[0]["outputs"], nlohmann::json::array());
  EXPECT_EQ(summaries[0]["errors"].at(0), why);
  EXPECT_TRUE(fs::is_empty(scratch / "read-only"));
  EXPECT_TRUE(fs::is_empty(scratch / "folder.pst"));
  EXPECT_EQ(fileBytes(scratch / "plain"), kUserFile);
}

INSTANTIATE_TEST_SUITE_P(
    Cases, CliUnwritableOutput,
    ::testing::Values(
        Unwritable{"missing_folder", {"box.pst", "-o", "missing/out.pst"}, "missing/out.pst",
                   "No such file or directory", false},
        Unwritable{"folder_through_a_file", {"box.pst", "-o", "plain/out.pst"}, "plain/out.pst", "Not a directory",
                   false},
        Unwritable{"read_only_folder", {"box.pst", "-o", "read-only/out.pst"}, "read-only/out.pst",
                   "Permission denied", true},
        Unwritable{"source_name_too_long_for_the_output", {"LONG"}, "LONG", "File name too long", false}),
    CaseName());

// -o naming a directory is refused before anything runs, --force or not.
TEST(CliOutputFailure, OutputThatIsADirectoryIsRefused) {
  PELORIN_CORPUS_FILE(store, "contacts.pst");
  ScratchDir scratch;
  copyCorpusStore(store, scratch.path(), "box.pst");
  fs::create_directory(scratch / "folder.pst");
  for (const std::vector<std::string>& arguments :
       {std::vector<std::string>{"--json", "box.pst", "-o", "folder.pst"},
        std::vector<std::string>{"--json", "--force", "box.pst", "-o", "folder.pst"}}) {
    const CliResult result = runCli(arguments, scratch.path());
    EXPECT_EQ(result.exitStatus, 1) << result.err;
    EXPECT_NE(result.err.find("pelorin-cli: the output 'folder.pst' is a directory; name a file with -o"),
              std::string::npos)
        << result.err;
    EXPECT_EQ(result.err.find("already exists"), std::string::npos) << result.err;
    EXPECT_EQ(jsonLines(result.out).at(0)["status"], "refused");
    EXPECT_TRUE(fs::is_empty(scratch / "folder.pst"));
  }
}

// Random bytes, of which enough that the scan finds trailers of blocks by
// chance (whose CRC fails): no store, so nothing is written, and an output
// that was there stays as it was; the result says why.
TEST(CliOutputFailure, SourceThatHoldsNoStoreSaysSoAndWritesNothing) {
  ScratchDir scratch;
  std::string random(8 << 20, '\0');
  for (uint32_t i = 0, x = 12345; i < random.size(); ++i) random[i] = char((x = x * 1103515245u + 12345u) >> 24);
  std::ofstream(scratch / "random.ost", std::ios::binary) << random;
  std::ofstream(scratch / "random_recovered.pst") << kUserFile;
  const CliResult result = runCli({"--json", "--force", "random.ost"}, scratch.path());
  EXPECT_EQ(result.exitStatus, 1) << result.err;
  const std::string why = "'random.ost' is no offline or personal folder file: not one page or block of one was found "
                          "in it, so there is nothing to recover.";
  EXPECT_NE(result.err.find(why), std::string::npos) << result.err;
  const auto summaries = jsonLines(result.out);
  ASSERT_EQ(summaries.size(), 1u) << result.out;
  EXPECT_EQ(summaries[0]["status"], "failed");
  EXPECT_EQ(summaries[0]["outputs"], nlohmann::json::array());
  EXPECT_EQ(summaries[0]["errors"], nlohmann::json::array({why}));
  EXPECT_EQ(fileBytes(scratch / "random_recovered.pst"), kUserFile);
  EXPECT_EQ(std::distance(fs::directory_iterator(scratch.path()), {}), 2);
}

// A store whose every node was deleted and overwritten: its B-tree pages
// are a store's, but no item is left. The run writes no file, and one at the
// output path stays as it was.
TEST(CliOutputFailure, RunThatRecoversNothingLeavesNoFile) {
  ScratchDir scratch;
  const fs::path source = scratch / "emptied.pst";
  ASSERT_TRUE(crafted::writeStore(source.string(), [](crafted::PstFolder& top) {
    std::unique_ptr<crafted::PstMessage> message = crafted::createMessage(top, u"Gone", u"Overwritten");
    return message && message->save() == veltra::prop::S_OK;
  }));
  crafted::StoreImage image(source.string());
  std::vector<uint64_t> blocks;
  image.removeNodes([&](const veltra::ndb::NbtEntry& entry) {
    for (uint64_t bid : {entry.bidData, entry.bidSub}) {
      if (bid != 0) blocks.push_back(bid);
    }
    return true;
  });
  for (uint64_t bid : blocks) {
    std::vector<uint8_t> zeros = image.blockData(bid);
    std::fill(zeros.begin(), zeros.end(), uint8_t{0});
    image.rewriteBlock(bid, zeros);
  }
  ASSERT_TRUE(image.save(source.string()));

  for (const bool earlier : {false, true}) {
    SCOPED_TRACE(earlier ? "an earlier output" : "no earlier output");
    if (earlier) std::ofstream(scratch / "out.pst") << kUserFile;
    const CliResult result = runCli({"--json", "--force", "emptied.pst", "-o", "out.pst"}, scratch.path());
    EXPECT_EQ(result.exitStatus, 1) << result.err;
    EXPECT_NE(result.err.find("Analyzing the source file"), std::string::npos) << result.err;
    EXPECT_NE(result.err.find("Nothing recovered from 'emptied.pst'"), std::string::npos) << result.err;
    const auto summaries = jsonLines(result.out);
    ASSERT_EQ(summaries.size(), 1u) << result.out;
    EXPECT_EQ(summaries[0]["status"], "failed");
    EXPECT_EQ(summaries[0]["items"], 0);
    EXPECT_EQ(summaries[0]["outputs"], nlohmann::json::array());
    EXPECT_EQ(fs::exists(scratch / "out.pst"), earlier);
    if (earlier) {
      EXPECT_EQ(fileBytes(scratch / "out.pst"), kUserFile);
    }
    EXPECT_EQ(std::distance(fs::directory_iterator(scratch.path()), {}), earlier ? 2 : 1);
  }
}

}  // namespace
}  // namespace pelorin::test
