// What a recovered store must not show its user, through RunRecovery:
// hidden (associated) messages made visible, a second copy of a standard
// folder, or an item written twice by the lost-and-found sweeps.
#include <filesystem>
#include <map>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "engine/ltp/node_record_source.h"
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
// finds its attachment, which a live message holds byte for byte, and
// leaves it out (counted); with the option that keeps repeats it is written.
TEST_F(TidyStoreTest, AnOrphanAttachmentARecoveredMessageHoldsIsNotWrittenAgain) {
  const fs::path source = scratch / "source.pst";
  uint32_t deleted = 0;
  {
    std::string error;
    auto store = newStore(source.string(), true, "Repeats", &error);
    ASSERT_TRUE(store) << error;
    StoreWriter writer(true);
    PstFolder* folder = writer.folder(&store->ipmSubtree(), "Projects");
    for (const char16_t* subject : {u"Kept", u"Deleted"}) {
      auto message = writer.message(folder, subject, "Body");
      writer.attachBytes(*message, {"plan.txt", patternBytes(900, 7)});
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

  const RecoveryHarness tidy = recover(source, scratch / "tidy.pst");
  EXPECT_EQ(tidy.runCounts().at("repeats_left_out"), 1u);
  const RecoveryHarness everything = recover(source, scratch / "all.pst", VELTRA_OPT_KEEP_REPEATS);
  EXPECT_EQ(everything.runCounts().at("repeats_left_out"), 0u);
  EXPECT_EQ(everything.texts(VELTRA_CB_LOG_LINE).size(), tidy.texts(VELTRA_CB_LOG_LINE).size() + 1);
}

}  // namespace
}  // namespace pelorin::test
