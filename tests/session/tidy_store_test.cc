// What a recovered store must not show its user, through RunRecovery:
// hidden (associated) messages made visible, a second copy of a standard
// folder, or an item written twice by the lost-and-found sweeps.
#include <filesystem>
#include <functional>
#include <map>
#include <set>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "engine/ltp/node_record_source.h"
#include "engine/ltp/object_kind.h"
#include "engine/ndb/layout.h"
#include "engine/prop/mapi_memory.h"
#include "tests/ltp/store_items.h"
#include "tests/support/corpus.h"
#include "tests/support/crafted_store.h"
#include "tests/support/exported_store.h"
#include "tests/support/recovery_harness.h"
#include "tests/support/store_writer.h"

namespace pelorin::test {
namespace {

namespace fs = std::filesystem;
namespace ndb = veltra::ndb;

std::vector<uint8_t> patternBytes(size_t size, uint8_t seed) {
  std::vector<uint8_t> bytes(size);
  for (size_t i = 0; i < size; ++i) bytes[i] = static_cast<uint8_t>(seed * 13 + i * 5);
  return bytes;
}

// NID types of the messages of `store` by their class, as the project's
// reader finds them.
std::multimap<std::string, uint8_t> messageKindsByClass(const fs::path& store) {
  std::multimap<std::string, uint8_t> kinds;
  veltra::ltp::test::ScannedStore scanned(store);
  ndb::NdbReader& reader = *scanned.reader();
  reader.scanFile(17, 2);
  reader.nodeIndex().forEach([&](uint32_t nid, ndb::NodeMap::List& list) {
    const uint8_t type = ndb::nidType(nid);
    if (list.empty() || (type != ndb::kNidTypeNormalMessage && type != ndb::kNidTypeAssocMessage)) return;
    ndb::NodeRecord& node = *list.back();
    node.prepare(ndb::NodeEncoding::Unknown);
    kinds.emplace(veltra::ltp::sourceStringProperty(node, propId(PR_MESSAGE_CLASS)), type);
  });
  return kinds;
}

// How often each folder name stands directly below the export's top folder.
std::map<std::string, int> topFolderNames(const ExportedStore& store) {
  std::map<std::string, int> names;
  for (const auto& path : store.folders) {
    if (path.size() == 2) ++names[path[1]];
  }
  return names;
}


// One folder of a store as the project's reader finds it.
struct FoundFolder {
  std::string name;
  uint32_t parent = 0;
};

// The folders of `store` by NID.
std::map<uint32_t, FoundFolder> foldersOf(const fs::path& store) {
  std::map<uint32_t, FoundFolder> folders;
  veltra::ltp::test::ScannedStore scanned(store);
  if (scanned.reader() == nullptr) return folders;
  ndb::NdbReader& reader = *scanned.reader();
  reader.scanFile(17, 2);
  reader.nodeIndex().forEach([&](uint32_t nid, ndb::NodeMap::List& list) {
    if (list.empty() || veltra::ltp::mapiObjectTypeOfNid(nid) != veltra::ltp::ObjectType::Folder) return;
    list.back()->prepare(ndb::NodeEncoding::Unknown);
    folders[nid] = {veltra::ltp::sourceDisplayName(*list.back()), list.back()->nidParent};
  });
  return folders;
}

// Each folder's path of names from below the root folder ("Top of Outlook
// data file/Inbox"), with its NID.
std::map<std::string, uint32_t> folderPaths(const std::map<uint32_t, FoundFolder>& folders) {
  std::map<std::string, uint32_t> paths;
  for (const auto& [nid, folder] : folders) {
    if (nid == ndb::kNidRootFolder) continue;
    std::string path = folder.name;
    for (uint32_t at = folder.parent; at != ndb::kNidRootFolder && folders.count(at) && path.size() < 4096;
         at = folders.at(at).parent) {
      path = folders.at(at).name + "/" + path;
    }
    paths[path] = nid;
  }
  return paths;
}

// The report's Folder cells, by the subject of their row.
std::map<std::string, std::string> reportedFolders(const CallbackRecorder& recorder) {
  std::vector<std::string> cells = recorder.texts(VELTRA_CB_REPORT_CELL);
  std::map<std::string, std::string> folders;
  const size_t columns = VELTRA_REPORT_COLUMN_COUNT;
  for (size_t row = columns; row + columns <= cells.size(); row += columns) folders[cells[row + 1]] = cells[row + 2];
  return folders;
}

class TidyStoreTest : public ::testing::Test {
 protected:
  RecoveryHarness recover(const fs::path& source, const fs::path& output, uint32_t extra = 0) {
    RecoveryHarness harness;
    RecoveryRequest request;
    request.source = source.string();
    request.output = output.string();
    request.optionWord = kFirstStartOptions | extra;
    EXPECT_EQ(harness.run(request), 1);
    return harness;
  }

  ScratchDir scratch;
};

TEST_F(TidyStoreTest, AssociatedMessagesStayAssociated) {
  const fs::path source = scratch / "source.pst";
  {
    std::string error;
    auto store = newStore(source.string(), true, "Hidden", &error);
    ASSERT_TRUE(store) << error;
    StoreWriter writer(true);
    PstFolder* folder = writer.folder(&store->ipmSubtree(), "Projects");
    writer.message(folder, u"Visible", "A normal message")->save();
    for (const char16_t* kind : {u"IPM.Configuration.Rules", u"IPM.Microsoft.WunderBar.Link"}) {
      std::unique_ptr<PstMessage> hidden = folder->createMessage(true);
      PropertyList list(true);
      list.text(propId(PR_MESSAGE_CLASS), kind);
      setAll(*hidden, list);
      ASSERT_EQ(hidden->save(), S_OK);
    }
    ASSERT_TRUE(store->close()) << store->lastError();
  }
  recover(source, scratch / "out.pst");
  const auto kinds = messageKindsByClass(scratch / "out.pst");
  EXPECT_EQ(kinds.count("IPM.Configuration.Rules"), 1u);
  EXPECT_EQ(kinds.find("IPM.Configuration.Rules")->second, ndb::kNidTypeAssocMessage);
  EXPECT_EQ(kinds.find("IPM.Microsoft.WunderBar.Link")->second, ndb::kNidTypeAssocMessage);
  EXPECT_EQ(kinds.find("IPM.Note")->second, ndb::kNidTypeNormalMessage);
}

// An offline folder file keeps no special-folder entry IDs on its store
// object (here the store object is lost altogether): its "Deleted Items" and
// "Sent Items" become the output's own, bound by the root folder's entry
// IDs where it has them, else by their names, never a second copy.
TEST_F(TidyStoreTest, OneOfEachStandardFolder) {
  PELORIN_REQUIRE_PROGRAM("pffexport");
  for (const bool rootNamesThem : {true, false}) {
    SCOPED_TRACE(rootNamesThem ? "entry IDs on the root folder" : "no entry IDs");
    const fs::path source = scratch / "source.pst";
    {
      std::string error;
      auto store = newStore(source.string(), true, "Offline", &error);
      ASSERT_TRUE(store) << error;
      StoreWriter writer(true);
      PstFolder* deletedItems = store->standardFolder(StandardFolder::DeletedItems, false);
      PstFolder* sentItems = store->standardFolder(StandardFolder::SentItems, false);
      writer.message(deletedItems, u"Thrown away", "Deleted body")->save();
      writer.message(sentItems, u"Sent off", "Sent body")->save();
      if (rootNamesThem) {
        for (const auto& [tag, folder] : {std::pair{PR_IPM_WASTEBASKET_ENTRYID, deletedItems},
                                          std::pair{PR_IPM_SENTMAIL_ENTRYID, sentItems}}) {
          std::vector<uint8_t> entryId = folder->entryId();
          SPropValue id{};
          id.ulPropTag = tag;
          id.Value.bin = {ULONG(entryId.size()), entryId.data()};
          ASSERT_EQ(store->rootFolder().setProperty(id), S_OK);
        }
      }
      ASSERT_TRUE(store->close()) << store->lastError();
    }
    crafted::StoreImage image(source.string());
    const uint64_t gone = image.unusedInternalBid() & ~uint64_t(2);
    image.editNodes([gone](ndb::NbtEntry& entry) {
      if (entry.nid != ndb::kNidMessageStore) return false;
      entry.bidData = gone;
      return true;
    });
    ASSERT_TRUE(image.save(source.string()));

    const fs::path output = scratch / (rootNamesThem ? "root.pst" : "names.pst");
    recover(source, output);
    const ExportedStore exported = exportStore(output, scratch / (rootNamesThem ? "root-export" : "names-export"));
    ASSERT_TRUE(exported.opened);
    const auto names = topFolderNames(exported);
    for (const char* standard : {"Deleted Items", "Sent Items", "Outbox"}) {
      EXPECT_EQ(names.count(standard) ? names.at(standard) : 0, 1) << standard;
    }
    size_t inStandardFolders = 0;
    for (const ExportedItem& item : exported.items) {
      if (item.folder.size() == 2 && (item.folder[1] == "Deleted Items" || item.folder[1] == "Sent Items")) {
        ++inStandardFolders;
      }
    }
    EXPECT_EQ(inStandardFolders, 2u);
  }
}

// A deleted message left its subnode tree behind: the lost-and-found sweep
// finds its attachment, which a live message holds alike (bytes or a
// compound file), and leaves it out (counted); with the option that keeps
// repeats it is written. An attachment of the same name and size whose
// bytes differ is written.
TEST_F(TidyStoreTest, AnOrphanAttachmentARecoveredMessageHoldsIsNotWrittenAgain) {
  const std::vector<uint8_t> storage = veltra::pst::buildCompoundFile({{u"Contents", patternBytes(6000, 3)}});
  const struct {
    const char* name;
    // Attaches to a message; the last argument is true for the one deleted.
    std::function<void(StoreWriter&, PstMessage&, bool)> attach;
    bool repeats;
  } cases[] = {
      {"bytes", [](StoreWriter& w, PstMessage& m, bool) { w.attachBytes(m, {"plan.txt", patternBytes(900, 7)}); },
       true},
      {"a compound file", [&](StoreWriter& w, PstMessage& m, bool) { w.attachStorage(m, {"drawing.ole", storage}); },
       true},
      {"other bytes of the same name and size",
       [](StoreWriter& w, PstMessage& m, bool deleted) {
         w.attachBytes(m, {"plan.txt", patternBytes(900, deleted ? 8 : 7)});
       },
       false},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    const fs::path source = scratch / (std::string(c.name) + ".pst");
    uint32_t deleted = 0;
    {
      std::string error;
      auto store = newStore(source.string(), true, "Repeats", &error);
      ASSERT_TRUE(store) << error;
      StoreWriter writer(true);
      PstFolder* folder = writer.folder(&store->ipmSubtree(), "Projects");
      for (const char16_t* subject : {u"Kept", u"Deleted"}) {
        auto message = writer.message(folder, subject, "Body");
        c.attach(writer, *message, deleted != 0);
        ASSERT_EQ(message->save(), S_OK);
        deleted = message->nid();
      }
      ASSERT_TRUE(store->close()) << store->lastError();
    }
    // What a deletion leaves: no entry names the message's subnode tree, and
    // its property context is overwritten.
    crafted::StoreImage image(source.string());
    std::vector<uint64_t> data;
    const uint64_t gone = image.unusedInternalBid() & ~uint64_t(2);
    image.editNodes([&](ndb::NbtEntry& entry) {
      if (entry.nid != deleted) return false;
      data.push_back(entry.bidData);
      entry.bidData = gone;
      entry.bidSub = 0;
      return true;
    });
    ASSERT_EQ(data.size(), 1u);
    std::vector<uint8_t> overwritten = image.blockData(data[0]);
    std::fill(overwritten.begin(), overwritten.end(), uint8_t{0});
    image.rewriteBlock(data[0], overwritten);
    ASSERT_TRUE(image.save(source.string()));

    const RecoveryHarness tidy = recover(source, scratch / (std::string(c.name) + "-tidy.pst"));
    EXPECT_EQ(tidy.runCounts().at("repeats_left_out"), c.repeats ? 1u : 0u);
    const RecoveryHarness everything =
        recover(source, scratch / (std::string(c.name) + "-all.pst"), VELTRA_OPT_KEEP_REPEATS);
    EXPECT_EQ(everything.runCounts().at("repeats_left_out"), 0u);
    EXPECT_EQ(everything.texts(VELTRA_CB_LOG_LINE).size(),
              tidy.texts(VELTRA_CB_LOG_LINE).size() + (c.repeats ? 1 : 0));
  }
}

// The folders of the source outside its IPM subtree that hold nothing a
// user sees stay beside the output's IPM subtree: a folder below the root
// with only an associated message, and one whose subfolder holds only one;
// a folder below the root that holds a normal message goes below the IPM
// subtree, where the user sees it. A search folder is not written as a mail
// folder, and an IPM subtree named as an Exchange mailbox names it keeps the
// output's own name.
TEST_F(TidyStoreTest, FoldersOfNothingVisibleStayBesideTheIpmSubtree) {
  const fs::path source = scratch / "source.ost";
  {
    std::string error;
    auto store = newStore(source.string(), true, "Offline", &error);
    ASSERT_TRUE(store) << error;
    StoreWriter writer(true);
    PropertyList subtreeName(true);
    subtreeName.text(propId(PR_DISPLAY_NAME), u"IPM_SUBTREE");
    setAll(store->ipmSubtree(), subtreeName);
    const auto hidden = [&](PstFolder* folder, const char16_t* subject) {
      std::unique_ptr<PstMessage> message = folder->createMessage(true);
      PropertyList list(true);
      list.text(propId(PR_MESSAGE_CLASS), u"IPM.Microsoft.FolderDesign.NamedView");
      list.text(propId(PR_SUBJECT), subject);
      setAll(*message, list);
      ASSERT_EQ(message->save(), S_OK);
    };
    hidden(writer.folder(&store->rootFolder(), "Freebusy Data"), u"Hidden at the root");
    hidden(writer.folder(writer.folder(&store->rootFolder(), "Mailbox"), "Views"), u"Hidden below the root");
    writer.message(writer.folder(&store->rootFolder(), "Loose"), u"Visible at the root", "A normal message")->save();
    writer.message(writer.folder(&store->ipmSubtree(), "Projects"), u"In the subtree", "A normal message")->save();
    PropertyList search(true);
    search.text(propId(PR_DISPLAY_NAME), u"Unread Mail");
    std::vector<SPropValue> properties(search.values().begin(), search.values().end());
    ASSERT_NE(store->ipmSubtree().createFolder(std::move(properties), 0x100003), nullptr);
    ASSERT_TRUE(store->close()) << store->lastError();
  }
  ASSERT_NE(foldersOf(source).count(0x100003), 0u) << "the source holds no search folder";

  const RecoveryHarness harness = recover(source, scratch / "out.pst");
  const std::map<uint32_t, FoundFolder> folders = foldersOf(scratch / "out.pst");
  const std::map<std::string, uint32_t> paths = folderPaths(folders);
  for (const char* path : {"Freebusy Data", "Mailbox", "Mailbox/Views", "Top of Outlook data file/Loose",
                           "Top of Outlook data file/Projects"}) {
    EXPECT_EQ(paths.count(path), 1u) << path;
  }
  for (const auto& [path, nid] : paths) {
    EXPECT_EQ(path.find("Unread Mail"), std::string::npos) << path;
    EXPECT_EQ(path.find("IPM_SUBTREE"), std::string::npos) << path;
  }
  const std::map<std::string, std::string> reported = reportedFolders(harness);
  EXPECT_EQ(reported.at("Hidden at the root"), "Freebusy Data");
  EXPECT_EQ(reported.at("Hidden below the root"), "Mailbox/Views");
  EXPECT_EQ(reported.at("Visible at the root"), "Loose");
}

// The offline store's system tree (Root - Mailbox with its search, view and
// shortcut folders, Root - Public) stays beside the output's IPM subtree,
// which holds the user's folders under its own name; no search folder of the
// source is written.
TEST_F(TidyStoreTest, OfflineStoreSystemTreeStaysOutOfTheUsersFolders) {
  PELORIN_CORPUS_FILE(store, "sample-unicode.ost");
  recover(store, scratch / "out.pst");
  const std::map<uint32_t, FoundFolder> folders = foldersOf(scratch / "out.pst");
  const std::map<std::string, uint32_t> paths = folderPaths(folders);
  for (const char* path : {"Root - Mailbox", "Root - Mailbox/Finder", "Root - Mailbox/Common Views",
                           "Root - Public/NON_IPM_SUBTREE", "Top of Outlook data file/Inbox",
                           "Top of Outlook data file/Sent Items"}) {
    EXPECT_EQ(paths.count(path), 1u) << path;
  }
  const std::map<uint32_t, FoundFolder> sourceFolders = foldersOf(store);
  for (const auto& [path, nid] : paths) {
    EXPECT_EQ(path.rfind("Top of Outlook data file/Root - ", 0), std::string::npos) << path;
    // The output's own search folders stand below the root.
    if (ndb::nidType(nid) != ndb::kNidTypeSearchFolder) {
      for (const auto& [sourceNid, folder] : sourceFolders) {
        if (ndb::nidType(sourceNid) == ndb::kNidTypeSearchFolder) {
          EXPECT_NE(folders.at(nid).name, folder.name) << "search folder written as " << path;
        }
      }
    }
  }
}

// Each recovery numbers its lost-and-found folders from 1, also the second
// one in the same process, and a sweep that finds nothing makes no group
// folder: the first group is Recovered_Group1 whichever sweep fills it. The
// source has a folder that lost its name with its parent's hierarchy table,
// and the subnode tree of a deleted message, which only the third sweep
// (loose subnode trees) finds.
TEST_F(TidyStoreTest, LostAndFoundFoldersAreNumberedFromOneInEachRecovery) {
  const fs::path source = scratch / "source.pst";
  uint32_t nameless = 0, deleted = 0, subtreeHierarchy = 0;
  {
    std::string error;
    auto store = newStore(source.string(), true, "Numbers", &error);
    ASSERT_TRUE(store) << error;
    StoreWriter writer(true);
    subtreeHierarchy = (store->ipmSubtree().nid() & ~0x1Fu) | ndb::kNidTypeHierarchyTable;
    for (const char* name : {"Alpha", "Beta"}) {
      writer.message(writer.folder(&store->ipmSubtree(), name), u"Kept", "Body")->save();
    }
    PstFolder* lost = writer.folder(&store->ipmSubtree(), "Gamma");
    nameless = lost->nid();
    writer.message(lost, u"In a nameless folder", "Body")->save();
    auto message = writer.message(writer.folder(&store->ipmSubtree(), "Delta"), u"Deleted", "Body");
    writer.attachBytes(*message, {"plan.txt", patternBytes(900, 7)});
    ASSERT_EQ(message->save(), S_OK);
    deleted = message->nid();
    ASSERT_TRUE(store->close()) << store->lastError();
  }
  // What the damage and the deletion leave: no entry names the nodes'
  // data, which is overwritten, nor the deleted message's subnode tree.
  crafted::StoreImage image(source.string());
  std::vector<uint64_t> data;
  const uint64_t gone = image.unusedInternalBid() & ~uint64_t(2);
  image.editNodes([&](ndb::NbtEntry& entry) {
    if (entry.nid != nameless && entry.nid != deleted && entry.nid != subtreeHierarchy) return false;
    data.push_back(entry.bidData);
    entry.bidData = gone;
    if (entry.nid == deleted) entry.bidSub = 0;
    return true;
  });
  ASSERT_EQ(data.size(), 3u);
  for (uint64_t bid : data) {
    std::vector<uint8_t> overwritten = image.blockData(bid);
    std::fill(overwritten.begin(), overwritten.end(), uint8_t{0});
    image.rewriteBlock(bid, overwritten);
  }
  ASSERT_TRUE(image.save(source.string()));

  for (int run = 0; run < 2; ++run) {
    SCOPED_TRACE(run);
    const RecoveryHarness harness = recover(source, scratch / ("out" + std::to_string(run) + ".pst"),
                                            VELTRA_OPT_KEEP_REPEATS);
    const std::map<std::string, std::string> reported = reportedFolders(harness);
    EXPECT_EQ(reported.at("In a nameless folder"), "Recovered_Folder1");
    const auto orphan = reported.lower_bound("Empty message with one attachment plan.txt");
    ASSERT_NE(orphan, reported.end());
    EXPECT_EQ(orphan->first.rfind("Empty message with one attachment plan.txt", 0), 0u) << orphan->first;
    EXPECT_EQ(orphan->second, "Recovered_Group1");
    std::set<std::string> groups;
    for (const auto& [path, nid] : folderPaths(foldersOf(scratch / ("out" + std::to_string(run) + ".pst")))) {
      if (path.find("Recovered_Group") != std::string::npos) groups.insert(path);
    }
    EXPECT_EQ(groups, std::set<std::string>{"Top of Outlook data file/Recovered_Group1"});
  }
}

}  // namespace
}  // namespace pelorin::test
