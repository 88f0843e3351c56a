// The report of recoverable items through pelorin-cli as a user runs it:
// --list, which writes nothing, as a folder tree or as JSON lines, and
// --report, the CSV of a real run, with the files it refuses to write.
#include <signal.h>
#include <unistd.h>

#include <filesystem>
#include <fstream>
#include <map>
#include <set>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "cli/report_listing.h"
#include "cli/report_rows.h"
#include "tests/cli/cli_checks.h"
#include "tests/cli/cli_process.h"
#include "tests/support/corpus.h"
#include "veltra/recovery.h"

namespace pelorin::test {
namespace {

namespace fs = std::filesystem;

// Shared by the tests that recover or list the whole of enron.pst. A CSV of that run has one
// record more, 72, because the captions take the first.
constexpr size_t kMessagesInEnron = 71;
// The first CSV record must equal this list, and its length is the number of fields that every
// later record must have.
const std::vector<std::string> kCaptions = VELTRA_REPORT_CAPTIONS;

// Every file and folder below `folder`, as paths relative to it.
std::set<std::string> entriesUnder(const fs::path& folder) {
  // A set makes two snapshots of a directory comparable whatever order the iterator visits them
  // in. Dot files are not skipped, so a hidden temporary file left by a run makes the comparison
  // fail.
  std::set<std::string> entries;
  for (const auto& entry : fs::recursive_directory_iterator(folder))
    entries.insert(fs::relative(entry.path(), folder).string());
  return entries;
}

// The records of an RFC 4180 text. A record that does not end in CRLF, a
// quote inside a bare field or text after a closing quote fails the calling
// test.
std::vector<std::vector<std::string>> csvRecords(const std::string& text) {
  // `at` is the read position and does not pass the end of the text. Each turn of the outer loop
  // reads one field, quoted or bare, and leaves `at` on the character behind it, which then
  // decides whether the record goes on or ends.
  std::vector<std::vector<std::string>> records;
  std::vector<std::string> record;
  size_t at = 0;
  while (at < text.size()) {
    std::string field;
    if (text[at] == '"') {
      // The loop starts behind the opening quote and has no end condition of its own: it ends at
      // the closing quote, or with a failure when the text runs out. Commas and line breaks met
      // here are part of the field.
      for (++at;; ++at) {
        if (at >= text.size()) {
          ADD_FAILURE() << "unclosed quote";
          return records;
        }
        if (text[at] == '"') {
          // Two quotes in a row stand for one. In "a""b", the quote at index 2 is followed by
          // another at 3: one quote is added, `at` moves to 3 and the loop's own step takes it to
          // 4, the b. The quote at 5 has a comma behind it, so it closes the field.
          if (at + 1 < text.size() && text[at + 1] == '"') {
            field += '"';
            ++at;
          } else {
            // `break` skips the loop's step, so the closing quote has to be passed here; otherwise
            // the separator check below would find the quote instead of the comma or CRLF.
            ++at;
            break;
          }
        } else {
          field += text[at];
        }
      }
    } else {
      // A quote is among the characters that stop a bare field, so a stray one ends up at the
      // separator check and fails there. For an empty field `end` equals `at` and the field is the
      // empty string.
      const size_t end = text.find_first_of(",\r\n\"", at);
      field = text.substr(at, end - at);
      at = end == std::string::npos ? text.size() : end;
    }
    record.push_back(field);
    // `at` may equal the size of the text here. `compare` accepts that position and sees an empty
    // string, which matches neither separator, so a last field without CRLF reaches the failure
    // branch.
    if (text.compare(at, 1, ",") == 0) {
      ++at;
    } else if (text.compare(at, 2, "\r\n") == 0) {
      at += 2;
      records.push_back(std::move(record));
      // A moved-from vector has no guaranteed content, so it is emptied before the next record is
      // collected in it.
      record.clear();
    } else {
      ADD_FAILURE() << "field not followed by a comma or CRLF at byte " << at;
      return records;
    }
  }
  return records;
}

// Builds the text that --list would print from the rows of a CSV, so that a real run can be
// compared with a dry run. Record 0 holds the captions and is left out, as it would otherwise be
// counted as a message.
std::string listingOfReport(const std::vector<std::vector<std::string>>& records, const std::string& source) {
  cli::FolderListing listing;
  for (size_t k = 1; k < records.size(); ++k) listing.OnItem(records[k]);
  return listing.Text(source);
}

TEST(CliList, FolderTreeAndTotalsOnStdoutAndNothingWritten) {
  PELORIN_CORPUS_FILE(store, "enron.pst");
  ScratchDir scratch;
  copyCorpusStore(store, scratch.path(), "box.pst");
  // TMPDIR points into the scratch directory for this run, so temporary files left there show up
  // in the comparison too. The folder must exist before the snapshot is taken, or it would itself
  // count as a difference.
  fs::create_directory(scratch / "tmp");
  // An output that exists is no reason to refuse when nothing is written.
  { std::ofstream(scratch / "box_recovered.pst") << "the user's own file"; }
  const std::set<std::string> before = entriesUnder(scratch.path());
  const CliResult result = runCli({"--list", "box.pst"}, scratch.path(), {"TMPDIR=" + (scratch / "tmp").string()});

  EXPECT_EQ(result.exitStatus, 0) << result.err;
  EXPECT_EQ(entriesUnder(scratch.path()), before);
  EXPECT_EQ(fileBytes(scratch / "box_recovered.pst"), "the user's own file");
  // `rfind` with position 0 can match only at the very start, so this checks a prefix: nothing may
  // be printed on stdout before the heading.
  EXPECT_EQ(result.out.rfind("Messages a recovery of 'box.pst' would write, by folder:\n", 0), 0u) << result.out;
  // A folder without messages of its own stands above its sub-folders.
  for (const char* lines : {"      0  lokay-m\n      1    MLOKAY (Non-Privileged)\n", "      7      Systems\n",
                            "      2      Sent Items\n"})
    EXPECT_NE(result.out.find(lines), std::string::npos) << lines << "\n" << result.out;
  EXPECT_NE(result.out.find("Total " + std::to_string(kMessagesInEnron) + " message(s): " +
                            std::to_string(kMessagesInEnron) + " whole, 0 partial, 0 older version, 0 lost and found\n"),
            std::string::npos)
      << result.out;
  // The closing sentence belongs to stdout and must be the last thing there. The check after it
  // looks for the same assurance on stderr, where it reaches a user who redirects the listing.
  EXPECT_TRUE(result.out.ends_with("\nDry run of 'box.pst': nothing was written.\n")) << result.out;
  EXPECT_NE(result.err.find("nothing was written"), std::string::npos) << result.err;
}

// Two sources in one run show where one ends and the next begins: item lines are gathered until a
// summary arrives, checked against that summary, and then dropped.
TEST(CliList, JsonLinesGiveEachMessageThenTheSummaryOfEachSource) {
  PELORIN_CORPUS_FILE(contacts, "contacts.pst");
  PELORIN_CORPUS_FILE(enron, "enron.pst");
  ScratchDir scratch;
  copyCorpusStore(contacts, scratch.path(), "a.pst");
  copyCorpusStore(enron, scratch.path(), "b.pst");
  const std::set<std::string> before = entriesUnder(scratch.path());
  const CliResult result = runCli({"--list", "--json", "--quiet", "a.pst", "b.pst"}, scratch.path());

  EXPECT_EQ(result.exitStatus, 0) << result.err;
  EXPECT_EQ(result.err, "");
  EXPECT_EQ(entriesUnder(scratch.path()), before);
  std::vector<nlohmann::json> items;
  std::vector<std::string> sources;
  for (const nlohmann::json& line : jsonLines(result.out)) {
    if (line["type"] == "item") {
      items.push_back(line);
      continue;
    }
    // Fatal, because the checks below read fields that belong to a summary; a line of another type
    // would only add misleading failures.
    ASSERT_EQ(line["type"], "summary") << line;
    sources.push_back(line["source"]);
    EXPECT_EQ(line["dry_run"], true);
    EXPECT_EQ(line["status"], "listed");
    EXPECT_EQ(line["outputs"], nlohmann::json::array());
    // Items also count folders; the report's rows are the messages.
    EXPECT_EQ(line["messages"].get<size_t>(), items.size()) << line;
    EXPECT_GE(line["items"].get<size_t>(), items.size()) << line;
    for (size_t k = 0; k < items.size(); ++k) {
      // Numbers start at 1 for each source. That holds for b.pst only because `items` is emptied
      // after the summary of a.pst.
      EXPECT_EQ(items[k]["number"], k + 1) << items[k];
      EXPECT_TRUE(items[k]["size"].is_number() && items[k]["attachments"].is_number()) << items[k];
      for (const char* field : {"subject", "folder", "volume", "kind", "sender", "date", "status"})
        EXPECT_TRUE(items[k][field].is_string()) << field << " " << items[k];
      // Nothing was written: no volume holds the message.
      EXPECT_EQ(items[k]["volume"], "") << items[k];
    }
    items.clear();
  }
  EXPECT_EQ(sources, (std::vector<std::string>{"a.pst", "b.pst"}));
  // A summary has to follow the items it counts, so anything still gathered here was printed after
  // the last one.
  EXPECT_TRUE(items.empty()) << "items after the last summary";
}

// A store with damage of every kind the Status column names: the tree's
// totals are those of the statuses of the JSON lines of the same dry run.
TEST(CliList, TotalsCountTheStatusesOfTheMessages) {
  // The store is read where it lies in the corpus and not copied, so the scratch directory must
  // still be empty at the end.
  PELORIN_CORPUS_FILE(store, "sample-unicode.ost");
  ScratchDir scratch;
  const CliResult tree = runCli({"--list", store.string()}, scratch.path());
  const CliResult json = runCli({"--list", "--json", store.string()}, scratch.path());
  ASSERT_EQ(tree.exitStatus, 0) << tree.err;
  ASSERT_EQ(json.exitStatus, 0) << json.err;
  std::map<std::string, size_t> statuses;
  size_t messages = 0;
  for (const nlohmann::json& line : jsonLines(json.out)) {
    if (line["type"] != "item") continue;
    ++messages;
    const std::string status = line["status"];
    // The text after "partial: " names what is damaged and varies from message to message, so
    // those statuses are gathered under one key. The other statuses are counted by their full
    // text.
    ++statuses[status.starts_with("partial: ") ? "partial" : status];
  }
  // The product is zero as soon as one of the three kinds does not occur, so a store without them
  // cannot let the comparison of totals pass on zeros. A key that was never counted reads as 0
  // from the map.
  EXPECT_GT(statuses["partial"] * statuses["older version"] * statuses["lost and found"], 0u) << json.out;
  const std::string totals = "Total " + std::to_string(messages) + " message(s): " +
                             std::to_string(statuses["whole"]) + " whole, " + std::to_string(statuses["partial"]) +
                             " partial, " + std::to_string(statuses["older version"]) + " older version, " +
                             std::to_string(statuses["lost and found"]) + " lost and found\n";
  EXPECT_NE(tree.out.find(totals), std::string::npos) << totals << tree.out;
  EXPECT_EQ(entriesUnder(scratch.path()), std::set<std::string>{});
}

// The CSV of a real run holds one row per message written, and the same
// messages in the same folders as the dry run listed.
TEST(CliReport, CsvOfTheRunHoldsWhatTheDryRunListed) {
  PELORIN_CORPUS_FILE(store, "enron.pst");
  PELORIN_REQUIRE_PROGRAM("pffexport");
  ScratchDir scratch;
  copyCorpusStore(store, scratch.path(), "box.pst");
  // The dry run comes first, while box.pst is the only file in the directory. Its text is kept for
  // the comparison at the end of the test.
  const CliResult listed = runCli({"--list", "box.pst"}, scratch.path());
  ASSERT_EQ(listed.exitStatus, 0) << listed.err;
  const CliResult result = runCli({"--json", "box.pst", "-o", "out.pst", "--report", "report.csv"}, scratch.path());

  EXPECT_EQ(result.exitStatus, 0) << result.err;
  EXPECT_NE(result.err.find("Wrote the report of " + std::to_string(kMessagesInEnron) + " message(s) to 'report.csv'"),
            std::string::npos)
      << result.err;
  // This must come before pffexport runs, since its export folder is created in the same scratch
  // directory.
  EXPECT_EQ(entriesUnder(scratch.path()), (std::set<std::string>{"box.pst", "out.pst", "report.csv"}));
  const auto summaries = jsonLines(result.out);
  ASSERT_EQ(summaries.size(), 1u);
  EXPECT_EQ(summaries[0]["report"], "report.csv");
  EXPECT_EQ(summaries[0]["dry_run"], false);
  EXPECT_EQ(summaries[0]["messages"], kMessagesInEnron);

  const auto records = csvRecords(fileBytes(scratch / "report.csv"));
  ASSERT_FALSE(records.empty());
  EXPECT_EQ(records[0], kCaptions);
  // Fatal, as the loop below and the comparison of listings make sense only with all 71 messages
  // after the caption record.
  ASSERT_EQ(records.size(), kMessagesInEnron + 1);
  for (size_t k = 1; k < records.size(); ++k) {
    ASSERT_EQ(records[k].size(), kCaptions.size()) << k;
    EXPECT_EQ(records[k][0], std::to_string(k));
    // Column 3 is the volume. A real run names the file that holds the message, where a dry run
    // leaves the field empty.
    EXPECT_EQ(records[k][3], "out.pst");
  }
  const std::string exported = pffexportListing(scratch / "out.pst", scratch / "export");
  size_t messageFolders = 0;
  // pffexport adds ".export" to the target name it is given. It makes one folder per message, so
  // counting the folders whose names start with "Message" checks the report against what an
  // independent reader finds in the output.
  for (const auto& entry : fs::recursive_directory_iterator(scratch / "export.export"))
    if (entry.is_directory() && entry.path().filename().string().starts_with("Message")) ++messageFolders;
  EXPECT_EQ(messageFolders, kMessagesInEnron);
  // The volume column differs between the two runs, but the folder listing does not show it, so
  // the texts can be required to be equal to the last character.
  EXPECT_EQ(listingOfReport(records, "box.pst"), listed.out);
}

// Stopped between two items, the run still leaves the report of what it wrote.
TEST(CliReport, StoppedRunKeepsTheReportSoFar) {
  PELORIN_CORPUS_FILE(store, "enron.pst");
  ScratchDir scratch;
  copyCorpusStore(store, scratch.path(), "box.pst");
  CliProcess cli({"--json", "box.pst", "-o", "out.pst", "--report", "report.csv"}, scratch.path());
  // The signal may be sent only once the recovery is under way; sent earlier, it could end the run
  // before there is a report to keep.
  ASSERT_TRUE(cli.waitForLine("Recover folder"));
  cli.blockStderr();
  cli.sendSignal(SIGINT);
  const CliResult result = cli.finish();

  const auto summaries = jsonLines(result.out);
  ASSERT_EQ(summaries.size(), 1u) << result.out;
  EXPECT_EQ(summaries[0]["status"], "stopped");
  EXPECT_EQ(summaries[0]["report"], "report.csv");
  const auto records = csvRecords(fileBytes(scratch / "report.csv"));
  ASSERT_FALSE(records.empty());
  EXPECT_EQ(records[0], kCaptions);
  // Fewer than 72 records means that at least one message is absent, which proves that the signal
  // cut the run short and did not arrive after its end. A report with nothing but the captions is
  // accepted.
  EXPECT_LT(records.size(), kMessagesInEnron + 1);
  std::set<std::string> expected = {"box.pst", "report.csv"};
  // Whether an output exists depends on how far the run came, so both outcomes are allowed. The
  // report has to be there in either case.
  if (fs::exists(scratch / "out.pst")) expected.insert("out.pst");
  EXPECT_EQ(entriesUnder(scratch.path()), expected) << "a hidden file was left";
}

// The engine stand-in of engine_probe.cc, reporting one message of hostile texts.
const std::vector<std::string> kHostileReportEngine = {
    "LD_PRELOAD=" PELORIN_ENGINE_PROBE, "PELORIN_PROBE_REPORT=1",
    // The sanitizer runtime must otherwise be the first library loaded.
    "ASAN_OPTIONS=verify_asan_link_order=0:detect_leaks=0"};

// Texts of a source reach the terminal disarmed, JSON escaped (with U+FFFD for
// bytes that are not UTF-8) and the CSV whole, quoted where they must be.
TEST(CliReport, HostileTextsAreDisarmedOnStdoutAndQuotedInTheCsv) {
  ScratchDir scratch;
  { std::ofstream(scratch / "box.ost") << "a source"; }
  const CliResult json = runCli({"--list", "--json", "box.ost"}, scratch.path(), kHostileReportEngine);
  EXPECT_EQ(json.exitStatus, 0) << json.err;
  EXPECT_EQ(firstControlCharacter(json.out), std::string::npos) << json.out;
  const auto lines = jsonLines(json.out);
  ASSERT_EQ(lines.size(), 2u) << json.out;
  // Parsing undoes the escapes, so the control characters are back in the value although the raw
  // output had none. The byte that was not UTF-8 does not come back: it stays U+FFFD.
  EXPECT_EQ(lines[0]["subject"], "Re: \"a\",\r\nb\x1b[2J\xEF\xBF\xBD");
  // The literal is split after \x07 because a hex escape takes in every hex digit that follows,
  // and the b of "box" is one.
  EXPECT_EQ(lines[0]["folder"], "In\x1b]0;x\x07" "box/Sub, \"1\"");
  EXPECT_EQ(lines[0]["sender"], "Eve\t\x7f");
  EXPECT_EQ(lines[1]["items"], 1);
  EXPECT_EQ(lines[1]["messages"], 1);

  const CliResult tree = runCli({"--list", "box.ost"}, scratch.path(), kHostileReportEngine);
  EXPECT_EQ(firstControlCharacter(tree.out), std::string::npos) << tree.out;
  // The folder path is cut at the slash. The parent has no message of its own and shows 0, its
  // child is indented by two spaces and shows 1, and the ESC and BEL characters are each printed
  // as a question mark.
  EXPECT_NE(tree.out.find("      0  In?]0;x?box\n      1    Sub, \"1\"\n"), std::string::npos) << tree.out;
  EXPECT_NE(tree.out.find("Total 1 message(s): 0 whole, 1 partial,"), std::string::npos) << tree.out;

  const CliResult report = runCli({"box.ost", "--report", "report.csv"}, scratch.path(), kHostileReportEngine);
  EXPECT_EQ(report.exitStatus, 0) << report.err;
  // The CSV is data for other programs, so control characters stay as they are. Subject and folder
  // are quoted for their commas and quotes; the tab and the DEL in the sender are no reason for
  // quoting, and the empty date leaves two commas side by side.
  EXPECT_EQ(fileBytes(scratch / "report.csv"),
            "No.,Subject,Folder,Volume,Kind,Sender,Date,Size,Attachments,Status\r\n"
            "1,\"Re: \"\"a\"\",\r\nb\x1b[2J\xEF\xBF\xBD\",\"In\x1b]0;x\x07" "box/Sub, \"\"1\"\"\",out.pst,IPM.Note,"
            "Eve\t\x7f,,512,0,partial: body\r\n");
}

// One command line that must be refused because of its --report path, with the text that stderr
// has to contain.
struct ReportRefusal {
  const char* name;
  std::vector<std::string> arguments;  // the source is box.pst
  const char* explanation;
  // Name of a second directory entry for box.pst, or null when the case needs none.
  const char* hardLinkToSource = nullptr;  // made before the run
};

class CliReportRefusal : public ::testing::TestWithParam<ReportRefusal> {};

// A refusal has to come before any work: the directory, the earlier report and the source must be
// the same afterwards, and the summary must still be printed for scripts.
TEST_P(CliReportRefusal, NothingIsRun) {
  PELORIN_CORPUS_FILE(store, "contacts.pst");
  ScratchDir scratch;
  const fs::path source = copyCorpusStore(store, scratch.path(), "box.pst");
  { std::ofstream(scratch / "report.csv") << "an earlier report"; }
  if (GetParam().hardLinkToSource) {
    // A hard link is the same file under another name, so comparing paths would not recognise the
    // source in it. The link is made before the snapshot, which therefore includes it.
    ASSERT_EQ(::link(source.c_str(), (scratch / GetParam().hardLinkToSource).c_str()), 0);
  }
  const std::set<std::string> before = entriesUnder(scratch.path());
  const std::string sourceBytes = fileBytes(source);
  std::vector<std::string> arguments = GetParam().arguments;
  // Added to a copy, as the parameter is shared and constant. Every case needs --json for the
  // summary checked below.
  arguments.insert(arguments.begin(), "--json");
  const CliResult result = runCli(arguments, scratch.path());

  EXPECT_EQ(result.exitStatus, 1) << result.err;
  EXPECT_NE(result.err.find(GetParam().explanation), std::string::npos) << result.err;
  EXPECT_EQ(result.err.find("Recovering"), std::string::npos) << result.err;
  EXPECT_EQ(entriesUnder(scratch.path()), before);
  EXPECT_EQ(fileBytes(scratch / "report.csv"), "an earlier report");
  // Compared inside EXPECT_TRUE, so a failure does not print the bytes of both stores.
  EXPECT_TRUE(fileBytes(source) == sourceBytes);
  const auto summaries = jsonLines(result.out);
  ASSERT_EQ(summaries.size(), 1u);
  EXPECT_EQ(summaries[0]["status"], "refused");
  // Null tells a script that this run made no report, even though a file called report.csv exists.
  EXPECT_EQ(summaries[0]["report"], nullptr);
}

// All cases but the first give --force, so the existing file cannot be the reason for the refusal:
// these paths are refused even when replacing is allowed. "./out.pst" is the output in another
// spelling, and out_3.pst is refused although no such file exists, because a split run could come
// to write it.
INSTANTIATE_TEST_SUITE_P(
    Cases, CliReportRefusal,
    ::testing::Values(
        ReportRefusal{"exists_without_force", {"box.pst", "-o", "out.pst", "--report", "report.csv"},
                      "'report.csv' already exists; nothing was written (give --force to replace it)"},
        ReportRefusal{"the_source", {"--force", "box.pst", "-o", "out.pst", "--report", "box.pst"},
                      "the report 'box.pst' is the source itself"},
        ReportRefusal{"a_hard_link_to_the_source",
                      {"--force", "box.pst", "-o", "out.pst", "--report", "link.csv"},
                      "the report 'link.csv' is the source itself",
                      "link.csv"},
        ReportRefusal{"the_output", {"--force", "box.pst", "-o", "out.pst", "--report", "./out.pst"},
                      "the report './out.pst' is an output volume of 'out.pst'"},
        ReportRefusal{"a_directory", {"--force", "box.pst", "-o", "out.pst", "--report", "."},
                      "the report '.' is a directory"},
        ReportRefusal{"a_later_volume",
                      {"--force", "--split", "1", "box.pst", "-o", "out.pst", "--report", "out_3.pst"},
                      "the report 'out_3.pst' is an output volume of 'out.pst'"}),
    CaseName());

}  // namespace
}  // namespace pelorin::test
