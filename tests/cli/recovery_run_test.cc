// Recoveries through pelorin-cli as a user runs them: a sample store into
// its default output with the JSON summary, the output formats the options
// choose, the log file and --quiet, and what reaches a pipe or a terminal.
#include <filesystem>
#include <fstream>
#include <string>

#include <gtest/gtest.h>

#include "tests/cli/cli_checks.h"
#include "tests/cli/cli_process.h"
#include "tests/support/corpus.h"

namespace pelorin::test {
namespace {

namespace fs = std::filesystem;

// Starts pelorin-cli on copies of corpus stores and judges it from outside, by its exit status,
// its stdout and stderr and the files it leaves. Most tests run it to its end through runCli; the
// terminal test builds a CliProcess itself so that stderr can be a terminal. Output stores are
// checked by reading them back, with pffexport for their content or headerVersion for their kind,
// so a summary that claims success is not enough.
constexpr size_t kContactsInStore = 18;

TEST(CliRecovery, SampleStoreIntoItsDefaultOutputWithSummary) {
  PELORIN_CORPUS_FILE(store, "contacts.pst");
  PELORIN_REQUIRE_PROGRAM("pffexport");
  ScratchDir scratch;
  copyCorpusStore(store, scratch.path(), "box.pst");
  const CliResult result = runCli({"--json", "box.pst"}, scratch.path());

  EXPECT_EQ(result.exitStatus, 0) << result.err;
  // Log lines belong on stderr even with --json, which leaves stdout to nothing but JSON lines.
  EXPECT_NE(result.err.find("Recovering 'box.pst'"), std::string::npos) << result.err;
  EXPECT_NE(result.err.find("Recovered "), std::string::npos) << result.err;
  const auto summaries = jsonLines(result.out);
  ASSERT_EQ(summaries.size(), 1u) << result.out;
  const nlohmann::json& summary = summaries[0];
  EXPECT_EQ(summary["source"], "box.pst");
  EXPECT_EQ(summary["status"], "recovered");
  EXPECT_EQ(summary["outputs"], nlohmann::json::array({"box_recovered.pst"}));
  // A lower bound, because items counts more than the contacts; the exact number of contacts is
  // checked in the exported store below.
  EXPECT_GE(summary["items"].get<int64_t>(), int64_t(kContactsInStore));
  EXPECT_EQ(summary["errors"], nlohmann::json::array());
  // The type is asserted first because get<double>() throws on a value that is not a number, which
  // would hide the real failure.
  ASSERT_TRUE(summary["seconds"].is_number());
  EXPECT_GE(summary["seconds"].get<double>(), 0.0);
  // The engine's run counts, one number field each.
  ASSERT_TRUE(summary["unmapped_named_values"].is_number()) << result.out;
  EXPECT_EQ(summary["unmapped_named_values"].get<int64_t>(), 0);
  EXPECT_EQ(countFiles(pffexportListing(scratch / "box_recovered.pst", scratch / "export"), "Contact.txt"),
            kContactsInStore);
}

// The version word of a PST header: below 23 for ANSI, 23 or more for Unicode.
unsigned headerVersion(const fs::path& store) {
  // A file shorter than 12 bytes gives version 0, which is neither 14 or 15 nor at least 23, so a
  // cut-off store fails whichever format the caller expects.
  const std::string header = fileBytes(store).substr(0, 12);
  // The word is little-endian at offset 10: bytes 0x17 0x00 give 23, bytes 0x0E 0x00 give 14.
  return header.size() < 12 ? 0 : uint8_t(header[10]) | uint8_t(header[11]) << 8;
}

TEST(CliRecovery, OutputFormatOptionChoosesTheKindOfStore) {
  PELORIN_CORPUS_FILE(store, "contacts.pst");
  ScratchDir scratch;
  copyCorpusStore(store, scratch.path(), "box.pst");
  for (const char* format : {"ansi", "unicode"}) {
    // Each format gets an output name of its own, because an existing output would make the second
    // run refuse.
    const std::string output = std::string(format) + ".pst";
    const CliResult result = runCli({"--output-format", format, "box.pst", "-o", output}, scratch.path());
    EXPECT_EQ(result.exitStatus, 0) << result.err;
    const unsigned version = headerVersion(scratch / output);
    // The conversion to std::string makes this compare text; two const char pointers would compare
    // addresses.
    if (std::string(format) == "ansi") {
      EXPECT_TRUE(version == 14 || version == 15) << version;
    } else {
      EXPECT_GE(version, 23u);
    }
  }
}

TEST(CliRecovery, SourceFormat4kReadsTheOfflineStoreOfFourKilobytePages) {
  PELORIN_CORPUS_FILE(store, "outlook2013-4k.ost");
  ScratchDir scratch;
  // The store is read where it lies rather than copied, so -o is what puts the output in the
  // scratch folder.
  const CliResult result =
      runCli({"--json", "--source-format", "4k", store.string(), "-o", "box.pst"}, scratch.path());
  EXPECT_EQ(result.exitStatus, 0) << result.err;
  const auto summaries = jsonLines(result.out);
  ASSERT_EQ(summaries.size(), 1u) << result.out;
  EXPECT_EQ(summaries[0]["status"], "recovered");
  EXPECT_GT(summaries[0]["items"].get<int64_t>(), 0);
  EXPECT_GE(headerVersion(scratch / "box.pst"), 23u) << "a Unicode store comes out of this layout";
}

TEST(CliRecovery, QuietLeavesTheLogToTheLogFile) {
  PELORIN_CORPUS_FILE(store, "contacts.pst");
  ScratchDir scratch;
  copyCorpusStore(store, scratch.path(), "box.pst");
  { std::ofstream(scratch / "run.log") << "an earlier run\n"; }
  const CliResult result = runCli({"--quiet", "--log", "run.log", "box.pst"}, scratch.path());
  EXPECT_EQ(result.exitStatus, 0) << result.err;
  // Both streams must be exactly empty: --quiet silences stderr, and without --json nothing goes
  // to stdout either.
  EXPECT_EQ(result.err, "");
  EXPECT_EQ(result.out, "");
  const std::string log = fileBytes(scratch / "run.log");
  // rfind with position 0 can match only at the start, so this holds just when the earlier text
  // still opens the file.
  EXPECT_EQ(log.rfind("an earlier run\n", 0), 0u) << "the log file is appended to";
  for (const char* line : {"Recovering 'box.pst'", "Analyzing the source file ...", "Recovered "})
    EXPECT_NE(log.find(line), std::string::npos) << line << "\n" << log;
}

TEST(CliRecovery, PipesGetNoControlCharactersEvenFromHostileNames) {
  ScratchDir scratch;
  // A name that would clear a terminal and set its title if printed as it is.
  const std::string hostile = "box\x1b[2J\x1b]0;owned\x07\t\r.pst";
  { std::ofstream(scratch / hostile) << "not a store"; }
  // One source exists but is no store, the other does not exist, so hostile names pass through two
  // different failures.
  const CliResult result = runCli({"--json", hostile, "missing\x1b[31m.pst"}, scratch.path());
  EXPECT_EQ(result.exitStatus, 1);
  EXPECT_EQ(firstControlCharacter(result.err), std::string::npos) << result.err;
  EXPECT_EQ(firstControlCharacter(result.out), std::string::npos) << result.out;
  const auto summaries = jsonLines(result.out);
  ASSERT_EQ(summaries.size(), 2u);
  // The parser undoes the JSON escapes, so the name must come back byte for byte although no raw
  // control character was printed.
  EXPECT_EQ(summaries[0]["source"], hostile) << "JSON escapes, it does not alter";
}

TEST(CliRecovery, TerminalShowsProgressBarOnStderrOnly) {
  PELORIN_CORPUS_FILE(store, "contacts.pst");
  ScratchDir scratch;
  copyCorpusStore(store, scratch.path(), "box.pst");
  CliProcess cli({"--json", "box.pst"}, scratch.path(), CliStderr::Terminal);
  const CliResult result = cli.finish();
  EXPECT_EQ(result.exitStatus, 0) << result.err;
  // The bar redraws in place: carriage return, the sequence that erases to the end of the line,
  // then the opening bracket.
  EXPECT_NE(result.err.find("\r\x1b[K["), std::string::npos) << "no bar drawn:\n" << result.err;
  EXPECT_NE(result.err.find(" 100%"), std::string::npos) << result.err;
  EXPECT_NE(result.err.find("Recovering 'box.pst'"), std::string::npos) << result.err;
  EXPECT_EQ(firstControlCharacter(result.out), std::string::npos) << result.out;
  EXPECT_EQ(jsonLines(result.out).size(), 1u);
}

}  // namespace
}  // namespace pelorin::test
