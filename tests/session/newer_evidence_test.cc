// Stores whose surviving evidence differs in age, recovered through
// RunRecovery: node entries lent by leaf pages that the node B-tree no
// longer reaches, and older copies of folders' tables and properties beside
// the current ones. Every item must come back in the folder the newest
// evidence names, judged by the file's own write order, or in the
// lost-and-found folders where the file cannot tell; never whole in a
// folder that is not its own.
#include <filesystem>
#include <functional>
#include <map>
#include <set>
#include <string>
#include <tuple>
#include <utility>
#include <vector>

#include <gtest/gtest.h>

#include "engine/ndb/layout.h"
#include "tests/support/corpus.h"
#include "tests/support/crafted_store.h"
#include "tests/support/report_placements.h"
#include "tests/support/store_writer.h"

namespace pelorin::test {
namespace {

namespace fs = std::filesystem;
namespace ndb = veltra::ndb;

constexpr int kMoved = 3;
constexpr int kKept = 2;
constexpr int kFiled = 6;  // written first, so that the moved messages' entries lie on a leaf of their own

uint32_t tableOf(uint32_t folder, uint8_t type) { return (folder & ~0x1Fu) | type; }

bool holdsAny(const std::vector<ndb::NbtEntry>& entries, const std::set<uint32_t>& nids) {
  for (const ndb::NbtEntry& entry : entries) {
    if (nids.count(entry.nid)) return true;
  }
  return false;
}

std::string movedSubject(int i) { return "Moved " + std::to_string(i); }

struct MoveStore {
  uint32_t projects = 0, archive = 0;
  std::set<uint32_t> moved;  // the NIDs of the messages that move
};

// Two folders, Projects and Archive: the messages "Moved n" in Projects
// before the move and in Archive after it, "Kept n" in Projects and
// "Filed n" in Archive. Both states hand out the same NIDs.
MoveStore writeMoveStore(const fs::path& path, bool afterMove) {
  MoveStore written;
  std::string error;
  auto store = newStore(path.string(), true, "Moves", &error);
  EXPECT_TRUE(store) << error;
  if (!store) return written;
  StoreWriter writer(true);
  PstFolder* projects = writer.folder(&store->ipmSubtree(), "Projects");
  PstFolder* archive = writer.folder(&store->ipmSubtree(), "Archive");
  written.projects = projects->nid();
  written.archive = archive->nid();
  const auto add = [&](PstFolder* folder, const std::string& subject) {
    auto message = writer.message(folder, widen(subject), "The body of " + subject + ".");
    EXPECT_EQ(message->save(), S_OK);
    return message->nid();
  };
  for (int i = 0; i < kFiled; ++i) add(archive, "Filed " + std::to_string(i));
  for (int i = 0; i < kMoved; ++i) written.moved.insert(add(afterMove ? archive : projects, movedSubject(i)));
  for (int i = 0; i < kKept; ++i) add(projects, "Kept " + std::to_string(i));
  EXPECT_TRUE(store->close()) << store->lastError();
  return written;
}

class NewerEvidenceTest : public ::testing::Test {
 protected:
  ScratchDir scratch;
};

// Messages moved from Projects to Archive, as a mail client moves them: the
// leaf page of their entries is written anew naming Archive, and both
// folders' contents tables get a new block. Then the new leaf page is lost,
// so that the only entries left for the messages name Projects.
TEST_F(NewerEvidenceTest, MovedMessagesFollowTheNewerOfTheirEntryAndTheFoldersTables) {
  const fs::path before = scratch / "before.pst";
  const fs::path after = scratch / "after.pst";
  const MoveStore store = writeMoveStore(before, false);
  ASSERT_EQ(writeMoveStore(after, true).moved, store.moved);

  const struct {
    const char* name;
    bool rootLost;            // no page is reached from the root: the order of pages decides
    bool archiveTableLoose;   // Archive's entry names a lost block: its table is found loose
    bool olderProjectsTable;  // the block of Projects' table that listed the messages survives
    std::string expected;
  } cases[] = {
      {"the tree vouches for the current tables", false, false, true, "Archive"},
      {"the root is lost and the tables' leaf page is newer", true, false, true, "Archive"},
      {"Archive's table is loose and newer than Projects' table that listed them", false, true, true, "Archive"},
      {"nothing tells which is newer", false, true, false, kLostAndFound},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    crafted::StoreImage image(before.string());
    crafted::StoreImage moved(after.string());
    // contents table NID -> its data and subnode tree after the move
    std::map<uint32_t, std::pair<uint64_t, uint64_t>> tables;
    std::vector<uint64_t> olderBlocks;
    for (const uint32_t folder : {store.projects, store.archive}) {
      const uint32_t table = tableOf(folder, ndb::kNidTypeContentsTable);
      const auto entry = moved.nodeEntry(table);
      const auto old = image.nodeEntry(table);
      ASSERT_TRUE(entry && old);
      olderBlocks.push_back(old->bidData);
      const auto copy = image.appendNodeCopy(moved, *entry);
      ASSERT_TRUE(copy);
      tables[table] = *copy;
    }
    if (c.archiveTableLoose) {
      tables[tableOf(store.archive, ndb::kNidTypeContentsTable)] = {image.unusedInternalBid() & ~uint64_t(2), 0};
    }
    const std::set<uint32_t> tableNids = {tableOf(store.projects, ndb::kNidTypeContentsTable),
                                          tableOf(store.archive, ndb::kNidTypeContentsTable)};
    ASSERT_FALSE(image.rewriteNodeLeaves([&](const auto& entries) { return holdsAny(entries, tableNids); },
                                         [&](ndb::NbtEntry& entry) {
                                           if (!tables.count(entry.nid)) return false;
                                           std::tie(entry.bidData, entry.bidSub) = tables[entry.nid];
                                           return true;
                                         })
                     .empty());
    const std::vector<uint64_t> lost = image.rewriteNodeLeaves(
        [&](const auto& entries) { return holdsAny(entries, store.moved) && !holdsAny(entries, tableNids); },
        [&](ndb::NbtEntry& entry) {
          if (!store.moved.count(entry.nid)) return false;
          entry.nidParent = store.archive;
          return true;
        });
    ASSERT_FALSE(lost.empty());
    for (uint64_t page : lost) {
      std::fill_n(image.bytes().begin() + std::ptrdiff_t(page), image.layout().pageSize, uint8_t{0});
    }
    if (!c.olderProjectsTable) {
      std::vector<uint8_t> zeros(image.blockData(olderBlocks[0]).size(), 0);
      image.rewriteBlock(olderBlocks[0], zeros);
    }
    if (c.rootLost) {
      ASSERT_GT(image.zeroNodeIndexPages(), 0u);
    }
    const fs::path damaged = scratch / "damaged.pst";
    ASSERT_TRUE(image.save(damaged.string()));

    const Placements placed = recoverPlacements(damaged, scratch / "out.pst");
    for (int i = 0; i < kMoved; ++i) EXPECT_EQ(folderOf(placed, movedSubject(i)), c.expected) << movedSubject(i);
    for (int i = 0; i < kKept; ++i) EXPECT_EQ(folderOf(placed, "Kept " + std::to_string(i)), "Projects");
    for (int i = 0; i < kFiled; ++i) EXPECT_EQ(folderOf(placed, "Filed " + std::to_string(i)), "Archive");
  }
}

// A folder "Reports" under the IPM subtree: `filler` messages in "Other"
// first, then the messages "Report n" in Reports, and, when asked, ten
// subfolders "Sub n" of Reports holding a message "In sub n" each (between
// folders "Spare n" in Other).
// `folderName` names Reports, so that an older copy can bear another name.
struct FolderStore {
  uint32_t reports = 0;
  std::vector<uint32_t> subfolders;
};

FolderStore writeFolderStore(const fs::path& path, int reports, int filler, bool subfolders,
                             const char* folderName = "Reports") {
  FolderStore written;
  std::string error;
  auto store = newStore(path.string(), true, "Stale copies", &error);
  EXPECT_TRUE(store) << error;
  if (!store) return written;
  StoreWriter writer(true);
  PstFolder* other = writer.folder(&store->ipmSubtree(), "Other");
  PstFolder* folder = writer.folder(&store->ipmSubtree(), folderName);
  written.reports = folder->nid();
  std::vector<PstFolder*> subs;
  // Folders before and after, so that no subfolder's entry shares a leaf
  // page with Reports' or with a message's.
  const auto spares = [&](int first) {
    for (int i = first; subfolders && i < first + 4; ++i) writer.folder(other, ("Spare " + std::to_string(i)).c_str());
  };
  spares(0);
  for (int i = 0; subfolders && i < 10; ++i) {
    subs.push_back(writer.folder(folder, ("Sub " + std::to_string(i)).c_str()));
    written.subfolders.push_back(subs.back()->nid());
  }
  spares(4);
  const auto add = [&](PstFolder* target, const std::string& subject) {
    EXPECT_EQ(writer.message(target, widen(subject), "The body of " + subject + ".")->save(), S_OK);
  };
  for (int i = 0; i < filler; ++i) add(other, "Other " + std::to_string(i));
  for (int i = 0; i < reports; ++i) add(folder, "Report " + std::to_string(i));
  for (size_t i = 0; i < subs.size(); ++i) add(subs[i], "In sub " + std::to_string(i));
  EXPECT_TRUE(store->close()) << store->lastError();
  return written;
}

bool onlyMessages(const std::vector<ndb::NbtEntry>& entries) {
  for (const ndb::NbtEntry& entry : entries) {
    if (ndb::nidType(entry.nid) != ndb::kNidTypeNormalMessage) return false;
  }
  return !entries.empty();
}

// Leaves `nid` only an entry that names its older copy (from `from`) on a
// leaf page the tree no longer reaches: the page names the older copy, is
// written anew naming the current copy (a new block above it) and the new
// page is lost.
void leaveOlderEntry(crafted::StoreImage& image, uint32_t nid, crafted::StoreImage& from) {
  const auto olderEntry = from.nodeEntry(nid);
  const auto currentEntry = image.nodeEntry(nid);
  ASSERT_TRUE(olderEntry && currentEntry);
  const auto older = image.appendNodeCopy(from, *olderEntry);
  const auto current = image.appendNodeCopy(image, *currentEntry);
  ASSERT_TRUE(older && current);
  const auto names = [&nid](const std::pair<uint64_t, uint64_t>& copy) {
    return [nid, copy](ndb::NbtEntry& entry) {
      if (entry.nid != nid) return false;
      std::tie(entry.bidData, entry.bidSub) = copy;
      return true;
    };
  };
  image.editNodes(names(*older));
  const std::vector<uint64_t> pages =
      image.rewriteNodeLeaves([&](const auto& entries) { return holdsAny(entries, {nid}); }, names(*current));
  ASSERT_EQ(pages.size(), 1u);
  std::fill_n(image.bytes().begin() + std::ptrdiff_t(pages[0]), image.layout().pageSize, uint8_t{0});
}

// Older copies of a folder's tables or properties, named by the only entry
// left, beside the current copy found loose (newer by its BID): the
// current one decides.
TEST_F(NewerEvidenceTest, StaleCopiesNeverShadowTheCurrentOnes) {
  const fs::path source = scratch / "source.pst";
  const fs::path older = scratch / "older.pst";
  const struct {
    const char* name;
    std::function<void()> write;
    std::function<void(crafted::StoreImage&, crafted::StoreImage&)> damage;
    std::map<std::string, std::string> expected;  // subject -> folder
  } cases[] = {
      {"an older empty hierarchy table, the subfolders' entries lost",
       [&] {
         writeFolderStore(source, 0, 0, true);
         writeFolderStore(older, 0, 0, false);
       },
       [&](crafted::StoreImage& image, crafted::StoreImage& before) {
         const FolderStore store = writeFolderStore(scratch / "shape.pst", 0, 0, true);
         leaveOlderEntry(image, tableOf(store.reports, ndb::kNidTypeHierarchyTable), before);
         const std::set<uint32_t> subs(store.subfolders.begin(), store.subfolders.end());
         const std::set<uint32_t> reports = {store.reports, tableOf(store.reports, ndb::kNidTypeHierarchyTable)};
         const auto subsAlone = [&](const auto& entries) {
           return holdsAny(entries, subs) && !holdsAny(entries, reports);
         };
         EXPECT_GT(image.zeroNodeLeaves(subsAlone), 0u);
       },
       {{"In sub 0", "Sub 0"}, {"In sub 5", "Sub 5"}, {"In sub 9", "Sub 9"}}},
      {"an older entry for a contents table listing fewer, the messages' entries lost",
       [&] {
         writeFolderStore(source, 8, 12, false);
         writeFolderStore(older, 3, 12, false);
       },
       [&](crafted::StoreImage& image, crafted::StoreImage& before) {
         const FolderStore store = writeFolderStore(scratch / "shape.pst", 8, 12, false);
         leaveOlderEntry(image, tableOf(store.reports, ndb::kNidTypeContentsTable), before);
         EXPECT_GT(image.zeroNodeLeaves(onlyMessages), 0u);
       },
       {{"Report 0", "Reports"}, {"Report 4", "Reports"}, {"Report 7", "Reports"}}},
      {"an older copy of a folder's properties under its former name, the root lost",
       [&] {
         writeFolderStore(source, 4, 0, false);
         writeFolderStore(older, 4, 0, false, "Records");
       },
       [&](crafted::StoreImage& image, crafted::StoreImage& before) {
         const FolderStore store = writeFolderStore(scratch / "shape.pst", 4, 0, false);
         leaveOlderEntry(image, store.reports, before);
         EXPECT_GT(image.zeroNodeIndexPages(), 0u);
       },
       {{"Report 0", "Reports"}, {"Report 3", "Reports"}}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    c.write();
    crafted::StoreImage image(source.string());
    crafted::StoreImage before(older.string());
    c.damage(image, before);
    const fs::path damaged = scratch / "damaged.pst";
    ASSERT_TRUE(image.save(damaged.string()));
    const Placements placed = recoverPlacements(damaged, scratch / "out.pst");
    for (const auto& [subject, folder] : c.expected) EXPECT_EQ(folderOf(placed, subject), folder) << subject;
  }
}

}  // namespace
}  // namespace pelorin::test
