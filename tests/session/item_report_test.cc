// The report of recoverable items, through RunRecovery: one row per message
// written, naming what pffexport finds in the output; a dry run that reports
// the same rows and writes nothing; and statuses that say what an item lost.
#include "engine/session/item_report.h"

#include <algorithm>
#include <filesystem>
#include <iterator>
#include <map>
#include <set>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "tests/support/corpus.h"
#include "tests/support/damage_log.h"
#include "tests/support/exported_store.h"
#include "tests/support/item_match.h"
#include "tests/support/recovery_harness.h"

namespace pelorin::test {
namespace {

namespace fs = std::filesystem;
using veltra::session::ItemFacts;
using veltra::session::ItemOrigin;

enum Column { kNumber, kSubject, kFolder, kVolume, kKind, kSender, kDate, kSize, kAttachments, kStatus };

using Row = std::vector<std::string>;

struct Report {
  int32_t result = 0;
  int64_t count = 0;  // the result count
  std::vector<Row> rows;  // without the caption row
};

Report recover(const fs::path& source, const fs::path& output, uint32_t extraOptions = 0) {
  RecoveryHarness harness;
  Report report;
  report.result = harness.run({source.string(), output.string(),
                               withOutputFormat(kFirstStartOptions | extraOptions, OutputFormat::Unicode)});
  int64_t columns = 0;
  std::vector<std::string> cells;
  for (const CallbackRecord& record : harness.records) {
    if (record.code == VELTRA_CB_REPORT_COLUMNS) columns = record.number;
    if (record.code == VELTRA_CB_REPORT_CELL) cells.push_back(record.text);
    if (record.code == VELTRA_CB_RESULT_COUNT) report.count = record.number;
  }
  EXPECT_EQ(columns, VELTRA_REPORT_COLUMN_COUNT);
  if (columns != VELTRA_REPORT_COLUMN_COUNT) return report;
  EXPECT_EQ(cells.size() % columns, 0u);
  const std::vector<std::string> captions = VELTRA_REPORT_CAPTIONS;
  EXPECT_EQ(Row(cells.begin(), cells.begin() + columns), captions);
  for (size_t at = columns; at + columns <= cells.size(); at += columns) {
    report.rows.emplace_back(cells.begin() + static_cast<std::ptrdiff_t>(at),
                             cells.begin() + static_cast<std::ptrdiff_t>(at + columns));
  }
  return report;
}

bool associated(const Row& row) { return row[kKind].ends_with(" (associated)"); }

std::string joined(const std::vector<std::string>& names) {
  std::string path;
  for (const std::string& name : names) path += (path.empty() ? "" : "/") + name;
  return path;
}

// Folder and subject of every message pffexport shows: it cannot see
// associated messages, and skips free/busy data.
std::multiset<std::pair<std::string, std::string>> visibleRows(const Report& report) {
  std::multiset<std::pair<std::string, std::string>> items;
  for (const Row& row : report.rows) {
    if (!associated(row) && row[kKind] != "IPM.Microsoft.ScheduleData.FreeBusy") items.emplace(row[kFolder], row[kSubject]);
  }
  return items;
}

std::multiset<std::pair<std::string, std::string>> exportedItems(const ExportedStore& store) {
  std::multiset<std::pair<std::string, std::string>> items;
  for (const ExportedItem& item : store.items) items.emplace(joined(storeFolder(item.folder)), item.subject);
  return items;
}

TEST(ItemReportTest, StatusNamesEveryLossBeforeWhereTheItemWasFound) {
  const auto facts = [](ItemOrigin origin, auto&& damage) {
    ItemFacts item;
    item.origin = origin;
    damage(item.losses);
    return item;
  };
  const auto none = [](auto&) {};
  const struct Case {
    ItemFacts facts;
    const char* status;
  } cases[] = {
      {facts(ItemOrigin::OwnFolder, none), "whole"},
      {facts(ItemOrigin::OlderVersion, none), "older version"},
      {facts(ItemOrigin::LostAndFound, none), "lost and found"},
      {facts(ItemOrigin::OwnFolder, [](auto& l) { l.body = true; }), "partial: body"},
      {facts(ItemOrigin::LostAndFound,
             [](auto& l) {
               l.lostAttachment("plan.pdf");
               l.lostAttachment("");
               l.recipients = l.checksum = true;
             }),
       "partial: attachment 'plan.pdf', attachments, recipients, checksum"},
      {facts(ItemOrigin::OlderVersion, [](auto& l) { l.namedProperties = l.properties = true; }),
       "partial: named properties, properties"},
  };
  for (const Case& c : cases) EXPECT_EQ(veltra::session::statusText(c.facts), c.status);
}

TEST(ItemReportTest, DatesAreUtcAndEmptyWhenUnknown) {
  using veltra::session::dateText;
  EXPECT_EQ(dateText(0), "");
  EXPECT_EQ(dateText(116444736000000000ull), "1970-01-01 00:00:00");
  EXPECT_EQ(dateText(129531725420000000ull), "2011-06-21 23:29:02");
  EXPECT_EQ(dateText(UINT64_MAX), "");
}

class CorpusReport : public testing::TestWithParam<std::string> {};

// The report lists exactly the messages a reader finds in the output, in
// the folders it finds them (pffexport does not show associated messages).
TEST_P(CorpusReport, ListsWhatTheOutputHolds) {
  PELORIN_CORPUS_FILE(source, GetParam());
  if (!haveProgram("pffexport")) GTEST_SKIP() << "pffexport not installed";
  ScratchDir scratch;
  const fs::path output = scratch / "out.pst";
  const Report report = recover(source, output);
  ASSERT_EQ(report.result, 1);
  for (size_t i = 0; i < report.rows.size(); ++i) {
    EXPECT_EQ(report.rows[i][kNumber], std::to_string(i + 1));
    EXPECT_EQ(report.rows[i][kVolume], output.string());
  }
  const ExportedStore exported = exportStore(output, scratch / "export");
  ASSERT_TRUE(exported.opened);
  const auto reported = visibleRows(report);
  const auto found = exportedItems(exported);
  std::vector<std::pair<std::string, std::string>> onlyReported, onlyFound;
  std::set_difference(reported.begin(), reported.end(), found.begin(), found.end(), std::back_inserter(onlyReported));
  std::set_difference(found.begin(), found.end(), reported.begin(), reported.end(), std::back_inserter(onlyFound));
  EXPECT_EQ(onlyReported, decltype(onlyReported){}) << "rows the output does not hold";
  EXPECT_EQ(onlyFound, decltype(onlyFound){}) << "items the report does not list";
}

INSTANTIATE_TEST_SUITE_P(SampleStores, CorpusReport,
                         testing::Values("mixed-items.pst", "contacts.pst", "dist-list.pst", "enron.pst",
                                         "sample-unicode.ost", "outlook2013-4k.ost"),
                         [](const auto& param) { return corpusTestName(param.param); });

// A dry run reports what the real run writes, with the same result count
// and rows that name no volume, and leaves nothing behind: no volume, no
// lock, no staged file.
TEST(ItemReportTest, DryRunReportsTheRealRunAndWritesNothing) {
  PELORIN_CORPUS_FILE(intact, "sample-unicode.ost");
  ScratchDir scratch;
  const fs::path damaged = scratch / "damaged.ost";
  runDamage(intact, damaged, "--zero-sectors 40 --seed 4");
  for (const fs::path& source : {fs::path(intact), damaged}) {
    SCOPED_TRACE(source.filename().string());
    const fs::path listDir = scratch / ("list-" + source.stem().string());
    fs::create_directories(listDir);
    const Report listed = recover(source, listDir / "out.pst", VELTRA_OPT_DRY_RUN);
    EXPECT_TRUE(fs::is_empty(listDir));
    const Report written = recover(source, listDir / "out.pst");
    EXPECT_EQ(listed.result, written.result);
    EXPECT_EQ(listed.count, written.count);
    ASSERT_EQ(listed.rows.size(), written.rows.size());
    // Each run numbers its group folders from 1, so the rows agree to the
    // group; only the volume, which a dry run does not write, is not named.
    for (size_t i = 0; i < listed.rows.size(); ++i) {
      Row expected = written.rows[i];
      EXPECT_EQ(expected[kVolume], (listDir / "out.pst").string());
      expected[kVolume].clear();
      EXPECT_EQ(listed.rows[i], expected);
    }
  }
}

// On a copy with zeroed sectors, a "whole" row's item is its intact original,
// and a "partial" row's item lacks what the row names.
TEST(ItemReportTest, StatusesTellWhatTheDamagedCopyLost) {
  PELORIN_CORPUS_FILE(intact, "sample-unicode.ost");
  if (!haveProgram("pffexport")) GTEST_SKIP() << "pffexport not installed";
  ScratchDir scratch;
  const ExportedStore original = exportStore(intact, scratch / "original");
  ASSERT_TRUE(original.opened);
  const char* damages[] = {"--zero-sectors 40 --seed 4", "--zero-sectors 80 --seed 9"};
  for (size_t d = 0; d < std::size(damages); ++d) {
    SCOPED_TRACE(damages[d]);
    const std::string name = "damaged" + std::to_string(d);
    const fs::path damaged = scratch / (name + ".ost");
    const fs::path output = scratch / (name + ".pst");
    runDamage(intact, damaged, damages[d]);
    const Report report = recover(damaged, output);
    const ExportedStore recovered = exportStore(output, scratch / (name + "-export"));
    ASSERT_TRUE(recovered.opened);
    std::multimap<std::string, const ExportedItem*> bySubject;
    for (const ExportedItem& item : recovered.items) bySubject.emplace(item.subject, &item);
    size_t whole = 0, partial = 0;
    for (const Row& row : report.rows) {
      if (associated(row) || row[kStatus].starts_with("lost") || row[kStatus].starts_with("older")) continue;
      const auto [first, last] = bySubject.equal_range(row[kSubject]);
      ASSERT_NE(first, last) << row[kSubject];
      std::vector<std::vector<std::string>> differing;
      for (const ExportedItem& expected : original.items) {
        if (expected.subject != row[kSubject]) continue;
        for (auto found = first; found != last; ++found) {
          differing.push_back(differences(expected, *found->second, Comparison::Content));
        }
      }
      const auto lacks = [&](const std::string& part) {
        for (const auto& parts : differing) {
          for (const std::string& p : parts) {
            if (p.find(part) != std::string::npos) return true;
          }
        }
        return false;
      };
      if (row[kStatus] == "whole") {
        ++whole;
        EXPECT_TRUE(std::any_of(differing.begin(), differing.end(), [](const auto& parts) { return parts.empty(); }))
            << row[kSubject] << " is reported whole";
        continue;
      }
      ++partial;
      // An attached message is an attachment to the report, apart to pffexport.
      const struct {
        const char* reported;
        const char* differs;
        const char* alsoDiffers;
      } parts[] = {{"body", "body", "body"}, {"attachment", "attachments", "attached messages"}};
      for (const auto& part : parts) {
        if (row[kStatus].find(part.reported) != std::string::npos) {
          EXPECT_TRUE(lacks(part.differs) || lacks(part.alsoDiffers)) << row[kSubject] << ": " << row[kStatus];
        }
      }
    }
    EXPECT_GT(whole, 0u);
  }
}

}  // namespace
}  // namespace pelorin::test
