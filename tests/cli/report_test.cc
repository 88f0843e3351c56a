// The report of recoverable items as pelorin-cli takes it from the engine's
// callbacks: rows put together from single cells, the folder tree and totals
// of --list, its JSON lines, and the CSV of --report.
#include <unistd.h>

#include <filesystem>
#include <fstream>
#include <string>
#include <vector>

#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

#include "cli/report_csv.h"
#include "cli/report_listing.h"
#include "cli/report_rows.h"
#include "tests/cli/cli_checks.h"
#include "tests/support/corpus.h"
#include "veltra/recovery.h"

namespace pelorin::cli {
namespace {

namespace fs = std::filesystem;

// Sent as the first row of each report, as the engine does. Its ten texts also fix the order of
// the cells that `Item` fills in.
const ReportRow kCaptions = VELTRA_REPORT_CAPTIONS;

// Makes a full row of ten cells in caption order. Only the number, subject, folder and status
// vary; the rest are fixed, since the tests that use it do not depend on them.
ReportRow Item(const std::string& number, const std::string& subject, const std::string& folder,
                const std::string& status) {
  return {number, subject, folder, "out.pst", "IPM.Note", "Ann", "2024-01-02 03:04:05", "1234", "2", status};
}

// Sends a report the way the engine's callbacks do: the column count, then
// every cell of every row, one at a time.
void Feed(ReportRows& rows, const std::vector<ReportRow>& report) {
  // The cells carry no mark for the end of a row, so the count given here is all the receiver has
  // to cut them into rows. Calling it again starts a new report.
  rows.OnColumns(VELTRA_REPORT_COLUMN_COUNT);
  for (const ReportRow& row : report) {
    for (const std::string& cell : row) rows.OnCell(cell.c_str());
  }
}

// Keeps a copy of every row it is given, across reports, so a test can look at them after the
// feeding is done.
class TRecordingSink : public ReportSink {
 public:
  void OnCaptions(const ReportRow& captions) override { captions_.push_back(captions); }
  void OnItem(const ReportRow& item) override { items_.push_back(item); }

  std::vector<ReportRow> captions_;
  std::vector<ReportRow> items_;
};

TEST(ReportRows, CellsBecomeTheCaptionRowThenOneItemPerRow) {
  TRecordingSink sink;
  ReportRows rows(&sink);
  // Without a column count there is no telling where a row ends. The cell must be dropped, or it
  // would shift every later cell by one column.
  rows.OnCell("before any column count");
  const ReportRow first = Item("1", "Hello", "Inbox", "whole");
  const ReportRow second = Item("2", "", "Inbox/Sub", "partial: body");
  Feed(rows, {kCaptions, first, second});
  rows.OnCell("an unfinished row");
  EXPECT_EQ(sink.captions_, std::vector<ReportRow>{kCaptions});
  EXPECT_EQ(sink.items_, (std::vector<ReportRow>{first, second}));
  // Neither the caption row nor the started third row counts as an item.
  EXPECT_EQ(rows.items(), 2u);

  // A new report (the next source) starts over with its captions; the
  // unfinished row is dropped.
  Feed(rows, {kCaptions, first});
  EXPECT_EQ(sink.captions_.size(), 2u);
  // The sink adds up both reports, 2 items and then 1. That the last one equals `first` shows that
  // the leftover cell did not slip into the new report's rows.
  EXPECT_EQ(sink.items_.size(), 3u);
  EXPECT_EQ(sink.items_.back(), first);
}

TEST(FolderListing, TreeWithCountsParentsWithoutRowsAndTotals) {
  FolderListing listing;
  ReportRows rows(&listing);
  // Folders appear in the order of their first message, so Inbox stands before Archive, while the
  // top of the tree comes first although its message is the fifth. Inbox counts items 1, 3 and 8
  // and not those of its sub-folders. Archive and 2019 exist only as parents of Q1 and show 0.
  Feed(rows, {kCaptions, Item("1", "a", "Inbox", "whole"), Item("2", "b", "Inbox/Projects", "partial: body, checksum"),
              Item("3", "c", "Inbox", "whole"), Item("4", "d", "Archive/2019/Q1", "older version"),
              Item("5", "e", "", "lost and found"), Item("6", "f", "Inbox/Projects", "whole"),
              Item("7", "g", "Inbox/Bad\x1b[2J", "whole"), Item("8", "h", "Inbox", "repaired: checksum")});
  EXPECT_EQ(listing.Text("box\x1b.pst"),
            "Messages a recovery of 'box?.pst' would write, by folder:\n"
            "      1  (top of the folder tree)\n"
            "      3  Inbox\n"
            "      2    Projects\n"
            "      1    Bad?[2J\n"
            "      0  Archive\n"
            "      0    2019\n"
            "      1      Q1\n"
            "Total 8 message(s): 4 whole, 1 repaired, 1 partial, 1 older version, 1 lost and found\n"
            "Dry run of 'box?.pst': nothing was written.\n");
}

// With no rows there are no folder lines, but the heading, the totals and the closing sentence
// remain.
TEST(FolderListing, EmptyReportStillSaysNothingWasWritten) {
  const FolderListing listing;
  EXPECT_EQ(listing.Text("box.pst"),
            "Messages a recovery of 'box.pst' would write, by folder:\n"
            "Total 0 message(s): 0 whole, 0 repaired, 0 partial, 0 older version, 0 lost and found\n"
            "Dry run of 'box.pst': nothing was written.\n");
}

TEST(ItemJson, ColumnsAsFieldsNumbersAsNumbersHostileTextsEscaped) {
  const ReportRow item = {"12", "Re: \"quote\"\\ \t\x01\x1b[31m\n", "Inbox/Caf\xC3\xA9", "out_1.pst",
                           "IPM.Note (associated)", "Bad \xFF\xFE byte", "", "40960", "0",
                           "partial: attachment 'a,b.txt'"};
  const std::string line = ItemJson(item);
  // A raw line feed would split the item in two for a reader that takes one JSON object per line;
  // the one in the subject has to be escaped.
  EXPECT_EQ(line.find('\n'), std::string::npos);
  EXPECT_EQ(pelorin::test::firstControlCharacter(line), std::string::npos) << line;
  const nlohmann::json json = nlohmann::json::parse(line);
  EXPECT_EQ(json["type"], "item");
  EXPECT_EQ(json["number"], 12);
  EXPECT_EQ(json["subject"], "Re: \"quote\"\\ \t\x01\x1b[31m\n");
  EXPECT_EQ(json["folder"], "Inbox/Caf\xC3\xA9");
  EXPECT_EQ(json["volume"], "out_1.pst");
  EXPECT_EQ(json["kind"], "IPM.Note (associated)");
  // Each invalid byte is replaced on its own, so \xFF\xFE becomes two U+FFFD.
  EXPECT_EQ(json["sender"], "Bad \xEF\xBF\xBD\xEF\xBF\xBD byte");
  // An empty cell stays an empty string, so the field keeps its type for every item.
  EXPECT_EQ(json["date"], "");
  EXPECT_EQ(json["size"], 40960);
  EXPECT_EQ(json["attachments"], 0);
  EXPECT_EQ(json["status"], "partial: attachment 'a,b.txt'");
  // The ten columns and "type"; a further field would have to be added here.
  EXPECT_EQ(json.size(), 11u);
}

struct CsvCase {
  const char* name;
  std::string text;
  std::string field;
};

class CsvFieldTest : public ::testing::TestWithParam<CsvCase> {};

TEST_P(CsvFieldTest, QuotesOnlyWhatNeedsIt) { EXPECT_EQ(CsvField(GetParam().text), GetParam().field); }

// A comma, a quote, CR or LF calls for quoting; spaces and semicolons do not. A lone quote becomes
// four characters: two for the doubled quote and one on each side. In the last case the quotes are
// there for the comma, not for the replaced byte.
INSTANTIATE_TEST_SUITE_P(
    Cases, CsvFieldTest,
    ::testing::Values(CsvCase{"plain", "Inbox", "Inbox"}, CsvCase{"empty", "", ""},
                      CsvCase{"spaces_and_semicolons_stay_bare", " a; b ", " a; b "},
                      CsvCase{"comma", "a,b", "\"a,b\""}, CsvCase{"quote_doubled", "say \"hi\"", "\"say \"\"hi\"\"\""},
                      CsvCase{"only_a_quote", "\"", "\"\"\"\""}, CsvCase{"line_feed", "a\nb", "\"a\nb\""},
                      CsvCase{"carriage_return", "a\rb", "\"a\rb\""}, CsvCase{"crlf", "a\r\nb", "\"a\r\nb\""},
                      CsvCase{"utf8_kept", "Gr\xC3\xBC\xC3\x9F", "Gr\xC3\xBC\xC3\x9F"},
                      CsvCase{"invalid_utf8_replaced", "a\xFF,", "\"a\xEF\xBF\xBD,\""}),
    pelorin::test::CaseName());

TEST(CsvRecord, FieldsJoinedByCommasEndingInCrlf) {
  // An empty field is written as nothing between its commas, and the CRLF ends the record rather
  // than separating it from the next.
  EXPECT_EQ(CsvRecord({"1", "a,b", "", "x\"y"}), "1,\"a,b\",,\"x\"\"y\"\r\n");
}

// The order of a directory iterator is unspecified, so callers compare names only when at most one
// file is expected, and otherwise the count.
std::vector<std::string> FilesIn(const fs::path& directory) {
  std::vector<std::string> names;
  for (const auto& entry : fs::directory_iterator(directory)) names.push_back(entry.path().filename());
  return names;
}

TEST(CsvReportFile, RowsGoToAHiddenFileThatTakesTheNameAtTheEnd) {
  pelorin::test::ScratchDir scratch;
  const fs::path report = scratch / "report.csv";
  { std::ofstream(report) << "an earlier report"; }
  CsvReportFile csv(report.string());
  std::string error;
  ASSERT_TRUE(csv.Open(error)) << error;
  ReportRows rows(&csv);
  Feed(rows, {kCaptions, Item("1", "a,\"b\"", "Inbox", "whole")});
  // Until `Commit` the old report stays readable under its name, so a run that fails halfway does
  // not cost the user the earlier file. The second of the two files counted next is the hidden one
  // that takes the rows.
  EXPECT_EQ(pelorin::test::fileBytes(report), "an earlier report");
  EXPECT_EQ(FilesIn(scratch.path()).size(), 2u);
  ASSERT_TRUE(csv.Commit(error)) << error;
  EXPECT_EQ(pelorin::test::fileBytes(report),
            "No.,Subject,Folder,Volume,Kind,Sender,Date,Size,Attachments,Status\r\n"
            "1,\"a,\"\"b\"\"\",Inbox,out.pst,IPM.Note,Ann,2024-01-02 03:04:05,1234,2,whole\r\n");
  // One file is left: the hidden one is gone and the report stands under its final name.
  EXPECT_EQ(FilesIn(scratch.path()), std::vector<std::string>{"report.csv"});
}

TEST(CsvReportFile, LeavesNothingBehindWhenNotCommitted) {
  pelorin::test::ScratchDir scratch;
  {
    // The inner block ends the object's life before the directory is looked at, as the clean-up is
    // the destructor's work. The captions are written first so that the file is already in use.
    CsvReportFile csv((scratch / "report.csv").string());
    std::string error;
    ASSERT_TRUE(csv.Open(error)) << error;
    csv.OnCaptions(kCaptions);
  }
  EXPECT_EQ(FilesIn(scratch.path()), std::vector<std::string>{});
}

TEST(CsvReportFile, MissingDirectoryIsAnErrorOnOpen) {
  pelorin::test::ScratchDir scratch;
  CsvReportFile csv((scratch / "missing" / "report.csv").string());
  std::string error;
  // The hidden file is created beside the report, so a directory that does not exist shows at
  // `Open`, before any row is taken. The message is the system's own text for the error.
  EXPECT_FALSE(csv.Open(error));
  EXPECT_EQ(error, "No such file or directory");
}

}  // namespace
}  // namespace pelorin::cli
