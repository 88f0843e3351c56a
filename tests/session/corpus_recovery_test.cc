// Every intact sample store recovered through RunRecovery with the desktop
// program's first-start options, into a Unicode and into an ANSI store: the
// output is structurally sound (pstcheck), readpst reads it without error
// and writes at least as many items as from the source, and pffexport finds
// in it every folder but the search folders and every item it finds in the
// source, with the same
// subject, bodies, recipients, attachments, attached messages and other
// exported properties. The output may hold more (the
// advanced methods add older copies of nodes in Recovered_Group folders).
// A store pffexport cannot open is still recovered and checked; only the
// item comparison needs the source's export.
#include <gtest/gtest.h>

#include <map>
#include <set>
#include <string>

#include "tests/ltp/store_items.h"
#include "tests/support/corpus.h"
#include "tests/support/exported_store.h"
#include "tests/support/item_match.h"
#include "tests/support/readpst_run.h"
#include "tests/support/recovery_harness.h"
#include "tests/support/shell_command.h"

namespace pelorin::test {
namespace {

struct Case {
  const char* store;
  OutputFormat format;
};

void PrintTo(const Case& c, std::ostream* out) {
  *out << c.store << (c.format == OutputFormat::Ansi ? " to ANSI" : " to Unicode");
}

std::string joined(const std::vector<std::string>& parts) {
  std::string text;
  for (const std::string& part : parts) text += (text.empty() ? "" : ", ") + part;
  return text;
}

// The paths of display names, from below the root folder down as
// pffexport's folder tree gives them, of the source's search folders: the
// mail client makes a search again, and the recovery writes none.
std::set<std::vector<std::string>> searchFolderPaths(const std::filesystem::path& store) {
  namespace ndb = veltra::ndb;
  veltra::ltp::test::ScannedStore scanned(store);
  std::set<std::vector<std::string>> paths;
  if (scanned.reader() == nullptr) return paths;
  ndb::NdbReader& reader = *scanned.reader();
  reader.scanFile(17, 2);
  std::map<uint32_t, std::pair<std::string, uint32_t>> folders;  // NID -> name, parent
  reader.nodeIndex().forEach([&](uint32_t nid, ndb::NodeMap::List& list) {
    if (list.empty() || veltra::ltp::mapiObjectTypeOfNid(nid) != veltra::ltp::ObjectType::Folder) return;
    list.back()->prepare(ndb::NodeEncoding::Unknown);
    folders[nid] = {veltra::ltp::sourceDisplayName(*list.back()), list.back()->nidParent};
  });
  for (const auto& [nid, folder] : folders) {
    if (ndb::nidType(nid) != ndb::kNidTypeSearchFolder) continue;
    std::vector<std::string> path;
    for (uint32_t at = nid; at != ndb::kNidRootFolder && folders.count(at) && path.size() < 64;
         at = folders[at].second) {
      path.insert(path.begin(), folders[at].first);
    }
    paths.insert(path);
  }
  return paths;
}

class CorpusRecovery : public testing::TestWithParam<Case> {};

TEST_P(CorpusRecovery, OutputHoldsEverySourceItem) {
  const Case& c = GetParam();
  PELORIN_CORPUS_FILE(path, c.store);
  PELORIN_REQUIRE_PROGRAM("pffexport");
  PELORIN_REQUIRE_PROGRAM("readpst");
  ScratchDir dir;
  const std::filesystem::path output = dir / "recovered.pst";

  RecoveryHarness harness;
  RecoveryRequest request;
  request.source = path.string();
  request.output = output.string();
  request.optionWord = withOutputFormat(kFirstStartOptions, c.format);
  // The callback protocol has tests of its own; recording every stop query
  // of a whole scan would only slow this one down.
  request.withCallback = false;
  const ExportedStore source = exportStore(path, dir / "source");
  const int32_t result = harness.run(request);
  if (!source.items.empty()) {
    EXPECT_EQ(result, 1) << "RunRecovery recovered nothing";
  }
  ASSERT_TRUE(std::filesystem::exists(output));

  const CommandResult check = runCommand(shellQuoted(toolPath("pstcheck")) + " " + shellQuoted(output));
  EXPECT_EQ(check.status, 0) << check.output;
  const ReadpstRun readpst = runReadpst(output, dir / "readpst");
  EXPECT_TRUE(readpst.clean()) << "status " << readpst.status << ": " << readpst.errors;
  EXPECT_GE(readpst.items, runReadpst(path, dir / "readpst-source").items) << "readpst finds fewer items in the output";

  const ExportedStore recovered = exportStore(output, dir / "output");
  ASSERT_TRUE(recovered.opened) << "pffexport cannot open the output";
  if (!source.opened) return;

  std::set<std::vector<std::string>> outputFolders;
  for (const auto& folder : recovered.folders) outputFolders.insert(storeFolder(folder));
  const std::set<std::vector<std::string>> searches = searchFolderPaths(path);
  for (const auto& folder : source.folders) {
    if (searches.count(folder)) continue;
    EXPECT_TRUE(outputFolders.count(storeFolder(folder))) << "folder " << joined(folder) << " is missing";
  }
  const std::vector<ItemMatch> matches = matchItems(source.items, recovered.items, Comparison::ItemAndFolder);
  for (size_t k = 0; k < matches.size(); ++k) {
    if (matches[k].outcome == ItemMatch::Partial) {
      ADD_FAILURE() << describe(source.items[k]) << " differs in " << joined(matches[k].differing) << " (found as "
                    << describe(*matches[k].found) << ")";
    } else if (matches[k].outcome == ItemMatch::Missing) {
      ADD_FAILURE() << describe(source.items[k]) << " is missing";
    }
  }
}

std::vector<Case> cases() {
  std::vector<Case> all;
  for (const char* store : {"contacts.pst", "dist-list.pst", "empty-outlook.pst", "enron.pst", "mixed-items.pst",
                            "odd-bulk.pst", "passworded.pst", "sample-unicode.ost"}) {
    all.push_back({store, OutputFormat::Unicode});
    all.push_back({store, OutputFormat::Ansi});
  }
  return all;
}

INSTANTIATE_TEST_SUITE_P(SampleStores, CorpusRecovery, testing::ValuesIn(cases()),
                         [](const testing::TestParamInfo<Case>& param) {
                           return corpusTestName(param.param.store) +
                                  (param.param.format == OutputFormat::Ansi ? "_ansi" : "_unicode");
                         });

}  // namespace
}  // namespace pelorin::test
