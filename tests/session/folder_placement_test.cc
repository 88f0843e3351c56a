// Folders whose own properties or nodes the damage took, recovered through
// RunRecovery: a folder keeps the name and container class its parent's
// hierarchy table still gives it, and a special folder lost whole with its
// parent's hierarchy table still receives its items, in the output's
// standard folder that the store's entry IDs name.
#include <algorithm>
#include <filesystem>
#include <functional>
#include <map>
#include <set>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "engine/ltp/node_record_source.h"
#include "engine/ltp/object_kind.h"
#include "engine/ndb/codec.h"
#include "engine/ndb/layout.h"
#include "tests/ltp/store_items.h"
#include "tests/support/corpus.h"
#include "tests/support/crafted_store.h"
#include "tests/support/recovery_harness.h"
#include "tests/support/store_writer.h"

namespace pelorin::test {
namespace {

namespace fs = std::filesystem;
namespace ndb = veltra::ndb;
namespace ltp = veltra::ltp;

constexpr int kMessagesPerFolder = 4;

// What a recovered store holds, read with the project's reader: the folder
// path (names below the top of the store, joined with '/') of each message
// by subject, and the container class of each folder path.
struct OutputTree {
  std::map<std::string, std::string> folders;   // message subject -> folder path
  std::map<std::string, std::string> classes;   // folder path -> container class

  std::string folderOf(const std::string& subject) const { return valueOr(folders, subject); }
  std::string classOf(const std::string& folder) const { return valueOr(classes, folder); }

 private:
  static std::string valueOr(const std::map<std::string, std::string>& map, const std::string& key) {
    const auto found = map.find(key);
    return found != map.end() ? found->second : "(none)";
  }
};

OutputTree readOutput(const fs::path& path) {
  struct Folder {
    std::string name, containerClass;
    uint32_t parent = 0;
  };
  std::map<uint32_t, Folder> folders;
  std::map<std::string, uint32_t> messages;
  ltp::test::ScannedStore store(path);
  EXPECT_NE(store.reader(), nullptr);
  if (store.reader() == nullptr) return {};
  ndb::NdbReader& reader = *store.reader();
  reader.scanFile(17, 2);
  reader.nodeIndex().forEach([&](uint32_t nid, ndb::NodeMap::List& list) {
    if (list.empty()) return;
    ndb::NodeRecord& node = *list.back();
    const bool message = ndb::nidType(nid) == ndb::kNidTypeNormalMessage;
    if (!message && ltp::mapiObjectTypeOfNid(nid) != ltp::ObjectType::Folder) return;
    node.prepare(ndb::NodeEncoding::Unknown);
    if (message) {
      messages[ltp::test::subjectOf(ltp::NodeRecordSource(node))] = node.nidParent;
    } else {
      folders[nid] = {ltp::sourceDisplayName(node), ltp::sourceStringProperty(node, propId(PR_CONTAINER_CLASS)),
                      node.nidParent};
    }
    node.releaseSubnodes();
  });
  // The path below the folder directly under the root (the IPM subtree).
  const auto pathOf = [&](uint32_t nid) {
    std::string names;
    for (int depth = 0; depth < 32; ++depth) {
      const auto found = folders.find(nid);
      if (found == folders.end() || found->second.parent == nid || found->second.parent == ndb::kNidRootFolder) break;
      names = found->second.name + (names.empty() ? "" : "/" + names);
      nid = found->second.parent;
    }
    return names;
  };
  OutputTree tree;
  for (const auto& [subject, parent] : messages) tree.folders[subject] = pathOf(parent);
  for (const auto& [nid, folder] : folders) tree.classes[pathOf(nid)] = folder.containerClass;
  return tree;
}

std::string subjectIn(const std::string& folder, int i) { return folder + " item " + std::to_string(i); }

void fill(StoreWriter& writer, PstFolder* folder, const std::string& name, const char16_t* messageClass) {
  for (int i = 0; i < kMessagesPerFolder; ++i) {
    PropertyList more(true);
    more.text(propId(PR_MESSAGE_CLASS), messageClass);
    auto message = writer.message(folder, widen(subjectIn(name, i)), "Body of " + subjectIn(name, i), &more);
    EXPECT_EQ(message->save(), S_OK);
  }
}

void setContainerClass(PstFolder& folder, const std::u16string& containerClass) {
  PropertyList list(true);
  list.text(propId(PR_CONTAINER_CLASS), containerClass);
  setAll(folder, list);
}

// The NID of a folder's table of `type` (hierarchy, contents, associated contents).
uint32_t tableOf(uint32_t folder, uint8_t type) { return (folder & ~0x1Fu) | type; }

// The node B-tree entry of `nid` as the image holds it.
ndb::NbtEntry entryOf(crafted::StoreImage& image, uint32_t nid) {
  ndb::NbtEntry found;
  image.editNodes([&](ndb::NbtEntry& entry) {
    if (entry.nid == nid) found = entry;
    return false;
  });
  EXPECT_EQ(found.nid, nid);
  return found;
}

// Overwrites a block with zeros: it still reads, but holds nothing.
void zeroBlock(crafted::StoreImage& image, uint64_t bid) {
  std::vector<uint8_t> data = image.blockData(bid);
  ASSERT_FALSE(data.empty());
  std::fill(data.begin(), data.end(), uint8_t{0});
  image.rewriteBlock(bid, data);
}

// Makes the entry of `nid` name a data block the file does not hold.
void loseDataBlock(crafted::StoreImage& image, uint32_t nid) {
  const uint64_t gone = image.unusedInternalBid() & ~uint64_t(2);
  image.editNodes([&](ndb::NbtEntry& entry) {
    if (entry.nid != nid) return false;
    entry.bidData = gone;
    return true;
  });
}

// Flips three bits (more than a repair undoes) in the letters of `name` as
// the folder's property context stores it, leaving its trailer as it was.
void garbleName(crafted::StoreImage& image, uint64_t bid, const std::u16string& name) {
  std::vector<uint8_t> data = image.blockData(bid);
  ndb::cryptPermute(data.data(), data.size(), false);
  std::vector<uint8_t> letters;
  for (char16_t unit : name) letters.insert(letters.end(), {uint8_t(unit), uint8_t(unit >> 8)});
  const auto at = std::search(data.begin(), data.end(), letters.begin(), letters.end());
  ASSERT_NE(at, data.end());
  const size_t first = size_t(at - data.begin());
  for (size_t letter : {2, 4, 6}) image.flipBit(bid, first + letter);
}

class FolderPlacement : public ::testing::Test {
 protected:
  RecoveryHarness recover(const fs::path& source, const fs::path& output) {
    return recoverWithFirstStartOptions(source.string(), output.string());
  }

  fs::path damaged(const fs::path& source, const std::string& name,
                   const std::function<void(crafted::StoreImage&)>& damage) {
    const fs::path path = scratch / (name + ".pst");
    EXPECT_TRUE(crafted::writeDamagedCopy(source.string(), path.string(), damage));
    return path;
  }

  ScratchDir scratch;
};

// "Projects" (a task folder) and its subfolder "Archive" below the IPM
// subtree; the folder's node entry survives while its own properties are
// lost or its name reads with flipped bits, and the node B-tree vouches for
// every node. The name and class come
// from the row of its parent's hierarchy table, the indexed one or, where
// the entry of that table names a lost block, the loose copy of it.
TEST_F(FolderPlacement, AFolderThatLostItsPropertiesIsNamedFromItsParentsRow) {
  const fs::path source = scratch / "named.pst";
  uint32_t projectsNid = 0, subtreeNid = 0;
  {
    std::string error;
    auto store = newStore(source.string(), true, "Named", &error);
    ASSERT_TRUE(store) << error;
    StoreWriter writer(true);
    subtreeNid = store->ipmSubtree().nid();
    PstFolder* projects = writer.folder(&store->ipmSubtree(), "Projects");
    setContainerClass(*projects, u"IPF.Task");
    projectsNid = projects->nid();
    fill(writer, projects, "Projects", u"IPM.Task");
    fill(writer, writer.folder(projects, "Archive"), "Archive", u"IPM.Note");
    ASSERT_TRUE(store->close()) << store->lastError();
  }
  const struct {
    const char* name;
    std::function<void(crafted::StoreImage&)> damage;
  } cases[] = {
      {"its property context zeroed",
       [&](crafted::StoreImage& image) { zeroBlock(image, entryOf(image, projectsNid).bidData); }},
      {"its entry naming a lost block", [&](crafted::StoreImage& image) { loseDataBlock(image, projectsNid); }},
      {"its name read with flipped bits",
       [&](crafted::StoreImage& image) { garbleName(image, entryOf(image, projectsNid).bidData, u"Projects"); }},
      {"the parent's table only loose",
       [&](crafted::StoreImage& image) {
         loseDataBlock(image, projectsNid);
         loseDataBlock(image, tableOf(subtreeNid, ndb::kNidTypeHierarchyTable));
       }},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    const fs::path output = scratch / (std::string(c.name) + "-out.pst");
    recover(damaged(source, c.name, c.damage), output);
    const OutputTree tree = readOutput(output);
    for (int i = 0; i < kMessagesPerFolder; ++i) {
      EXPECT_EQ(tree.folderOf(subjectIn("Projects", i)), "Projects");
      EXPECT_EQ(tree.folderOf(subjectIn("Archive", i)), "Projects/Archive");
    }
    EXPECT_EQ(tree.classOf("Projects"), "IPF.Task");
  }
}

// Sent Items (which the store object names) and Calendar (which the root
// folder names) lost whole: their node entries, property contexts and
// contents tables, with the hierarchy table of the IPM subtree above them.
// Their messages' entries still name them as parent: the messages come back
// in the output's Sent Items and in a new "Calendar" of the appointment
// class. An entry ID read from a block whose CRC fails binds nothing: the
// Calendar's messages then go to a lost-and-found folder, never into a
// folder of another name.
TEST_F(FolderPlacement, ASpecialFolderLostWholeReceivesItsItemsInTheStandardFolder) {
  const fs::path source = scratch / "special.pst";
  uint32_t subtreeNid = 0, sentNid = 0, calendarNid = 0;
  std::vector<uint8_t> calendarEntryId;
  {
    std::string error;
    auto store = newStore(source.string(), true, "Special", &error);
    ASSERT_TRUE(store) << error;
    StoreWriter writer(true);
    subtreeNid = store->ipmSubtree().nid();
    PstFolder* sent = store->standardFolder(StandardFolder::SentItems, false);
    PstFolder* calendar = store->standardFolder(StandardFolder::Calendar, true);
    ASSERT_NE(sent, nullptr);
    ASSERT_NE(calendar, nullptr);
    sentNid = sent->nid();
    calendarNid = calendar->nid();
    calendarEntryId = calendar->entryId();
    fill(writer, sent, "Sent", u"IPM.Note");
    fill(writer, calendar, "Calendar", u"IPM.Appointment");
    fill(writer, writer.folder(&store->ipmSubtree(), "Projects"), "Projects", u"IPM.Note");
    ASSERT_TRUE(store->close()) << store->lastError();
  }
  const auto loseFolders = [&](crafted::StoreImage& image) {
    std::set<uint32_t> gone;
    for (uint32_t folder : {sentNid, calendarNid}) {
      gone.insert(folder);
      gone.insert(tableOf(folder, ndb::kNidTypeHierarchyTable));
      gone.insert(tableOf(folder, ndb::kNidTypeContentsTable));
      gone.insert(tableOf(folder, ndb::kNidTypeAssocContentsTable));
    }
    for (uint32_t nid : {sentNid, calendarNid, tableOf(subtreeNid, ndb::kNidTypeHierarchyTable)}) {
      zeroBlock(image, entryOf(image, nid).bidData);
    }
    EXPECT_EQ(image.removeNodes([&](const ndb::NbtEntry& entry) { return gone.count(entry.nid) != 0; }), gone.size());
  };
  // Bits of bytes of the provider UID in the root folder's entry ID of the
  // Calendar: the entry ID still names the Calendar, the block's CRC fails.
  // One bit the CRC names and the repair undoes; three are more than it
  // undoes, and the root folder comes from a damaged copy.
  const auto damageRoot = [&](crafted::StoreImage& image, unsigned bits) {
    const uint64_t root = entryOf(image, ndb::kNidRootFolder).bidData;
    std::vector<uint8_t> plain = image.blockData(root);
    ndb::cryptPermute(plain.data(), plain.size(), false);
    const auto at = std::search(plain.begin(), plain.end(), calendarEntryId.begin(), calendarEntryId.end());
    ASSERT_NE(at, plain.end());
    for (unsigned k = 0; k < bits; ++k) image.flipBit(root, size_t(at - plain.begin()) + 8 + 2 * k);
  };
  const struct {
    const char* name;
    unsigned flippedBits;
    bool rootDamaged;
  } cases[] = {{"the root folder intact", 0, false},
               {"the root folder repaired from its checksum", 1, false},
               {"the root folder from a damaged copy", 3, true}};
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    const fs::path output = scratch / (std::string(c.name) + "-out.pst");
    recover(damaged(source, c.name,
                    [&](crafted::StoreImage& image) {
                      loseFolders(image);
                      damageRoot(image, c.flippedBits);
                    }),
            output);
    const OutputTree tree = readOutput(output);
    for (int i = 0; i < kMessagesPerFolder; ++i) {
      EXPECT_EQ(tree.folderOf(subjectIn("Sent", i)), "Sent Items");
      EXPECT_EQ(tree.folderOf(subjectIn("Projects", i)), "Projects");
      const std::string calendarItem = tree.folderOf(subjectIn("Calendar", i));
      if (c.rootDamaged) {
        EXPECT_EQ(calendarItem.rfind("Recovered_Group", 0), 0u) << calendarItem;
      } else {
        EXPECT_EQ(calendarItem, "Calendar");
      }
    }
    EXPECT_EQ(tree.classOf("Calendar"), c.rootDamaged ? "(none)" : "IPF.Appointment");
  }
}

}  // namespace
}  // namespace pelorin::test
