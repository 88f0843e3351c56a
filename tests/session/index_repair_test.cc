// Stores that lost node entries, recovered through RunRecovery. The items
// whose blocks survive must come back as they come back from the intact
// store: whole, in their own folder, with their attachments, recipients and
// named properties, placed from the folders' tables, the loose subnode
// trees and the name-to-ID map found by its content.
#include <filesystem>
#include <functional>
#include <map>
#include <string>

#include <gtest/gtest.h>

#include "engine/ltp/node_record_source.h"
#include "engine/ndb/layout.h"
#include "engine/prop/mapi_memory.h"
#include "engine/prop/text_conversion.h"
#include "tests/ltp/store_items.h"
#include "tests/support/corpus.h"
#include "tests/support/crafted_store.h"
#include "tests/support/exported_store.h"
#include "tests/support/item_match.h"
#include "tests/support/name_to_id_map.h"
#include "tests/support/recovery_harness.h"
#include "tests/support/store_writer.h"

namespace pelorin::test {
namespace {

namespace fs = std::filesystem;
namespace ndb = veltra::ndb;

constexpr int kMessagesPerFolder = 12;
constexpr uint64_t kFirstDelivery = 130'000'000'000'000'000;  // a FILETIME in 2012
const std::u16string kKeywords = u"Keywords";

std::vector<uint8_t> patternBytes(size_t size, uint8_t seed) {
  std::vector<uint8_t> bytes(size);
  for (size_t i = 0; i < size; ++i) bytes[i] = static_cast<uint8_t>(seed * 31 + i * 7);
  return bytes;
}

struct EvidenceStore {
  uint32_t archiveNid = 0;
};

// Two nested folders of messages that each hold a body long enough for a
// subnode, an attachment, recipients and a named property.
EvidenceStore writeEvidenceStore(const fs::path& path) {
  EvidenceStore written;
  std::string error;
  auto store = newStore(path.string(), true, "Evidence", &error);
  EXPECT_TRUE(store) << error;
  if (!store) return written;
  const uint16_t keywordsId = store->namedPropertyId({PS_PUBLIC_STRINGS, true, 0, kKeywords}, true);
  EXPECT_NE(keywordsId, 0);

  StoreWriter writer(true);
  PstFolder* projects = writer.folder(&store->ipmSubtree(), "Projects");
  PstFolder* archive = writer.folder(projects, "Archive");
  written.archiveNid = archive->nid();
  int number = 0;
  for (PstFolder* folder : {projects, archive}) {
    for (int i = 0; i < kMessagesPerFolder; ++i, ++number) {
      PropertyList more(true);
      more.time(PR_MESSAGE_DELIVERY_TIME, kFirstDelivery + uint64_t(number) * 36'000'000'000);
      more.text(keywordsId, u"tag " + widen(std::to_string(number)));
      const std::string body = "Report body " + std::to_string(number) + " " + std::string(5000, char('a' + number % 26));
      auto message = writer.message(folder, u"Report " + widen(std::to_string(number)), body, &more);
      writer.recipients(*message, {"alice" + std::to_string(number), "bob"});
      writer.attachBytes(*message, {"notes-" + std::to_string(number) + ".txt", patternBytes(700, uint8_t(number))});
      EXPECT_EQ(message->save(), S_OK);
    }
  }
  EXPECT_TRUE(store->close()) << store->lastError();
  return written;
}

bool holdsNid(const std::vector<ndb::NbtEntry>& entries, uint32_t nid) {
  for (const ndb::NbtEntry& entry : entries) {
    if (entry.nid == nid) return true;
  }
  return false;
}

bool onlyMessages(const std::vector<ndb::NbtEntry>& entries) {
  for (const ndb::NbtEntry& entry : entries) {
    if (ndb::nidType(entry.nid) != ndb::kNidTypeNormalMessage) return false;
  }
  return !entries.empty();
}


// The value of the named property "Keywords" of every message of `store`,
// read with the project's reader through the store's own name-to-ID map, by
// subject; messages without it map to "".
std::map<std::string, std::string> keywordsBySubject(const fs::path& store) {
  std::map<std::string, std::string> found;
  veltra::ltp::test::ScannedStore scanned(store);
  ndb::NdbReader& reader = *scanned.reader();
  reader.scanFile(17, 2);
  const NameToIdMap map = NameToIdMap::read(reader);
  uint16_t keywordsId = 0;
  for (uint32_t id = 0x8000; id <= 0xFFFF; ++id) {
    const auto name = map.nameOf(uint16_t(id));
    if (name && name->isString && name->name == kKeywords) keywordsId = uint16_t(id);
  }
  reader.nodeIndex().forEach([&](uint32_t nid, ndb::NodeMap::List& list) {
    if (ndb::nidType(nid) != ndb::kNidTypeNormalMessage || list.empty()) return;
    ndb::NodeRecord& node = *list.back();
    node.prepare(ndb::NodeEncoding::Unknown);
    std::string subject = veltra::ltp::sourceStringProperty(node, propId(PR_SUBJECT));
    if (subject.size() > 1 && subject[0] == '\x01') subject.erase(0, 2);  // the prefix marker
    found[subject] = keywordsId == 0 ? "" : veltra::ltp::sourceStringProperty(node, keywordsId);
  });
  return found;
}

class IndexRepairTest : public ::testing::Test {
 protected:
  void SetUp() override {
    source_ = scratch / "source.pst";
    written_ = writeEvidenceStore(source_);
  }

  // Recovers `source` into `output`; answers the harness's records.
  RecoveryHarness recover(const fs::path& source, const fs::path& output) {
    return recoverWithFirstStartOptions(source.string(), output.string());
  }

  fs::path damaged(const std::function<void(crafted::StoreImage&)>& damage) {
    const fs::path path = scratch / "damaged.pst";
    EXPECT_TRUE(crafted::writeDamagedCopy(source_.string(), path.string(), damage));
    return path;
  }

  ScratchDir scratch;
  fs::path source_;
  EvidenceStore written_;
};

TEST_F(IndexRepairTest, AnIntactStoreIsLeftAsItsIndexSaysIt) {
  const RecoveryHarness harness = recover(source_, scratch / "intact.pst");
  const auto counts = harness.runCounts();
  EXPECT_EQ(counts.at("nodes_placed_from_evidence"), 0u);
  EXPECT_EQ(counts.at("subnode_trees_reattached"), 0u);
  EXPECT_EQ(counts.at("name_maps_found_by_content"), 0u);
  EXPECT_EQ(counts.at("unmapped_named_values"), 0u);
}

// Whole leaf pages of the node B-tree zeroed: the items they named come
// back from the folders' tables and their loose subnode trees exactly as
// from the intact store, in the same folders.
TEST_F(IndexRepairTest, LostLeafPagesGiveTheSameStoreAsTheIntactOne) {
  PELORIN_REQUIRE_PROGRAM("pffexport");
  const uint32_t archive = written_.archiveNid;
  const struct {
    const char* name;
    std::function<bool(const std::vector<ndb::NbtEntry>&)> zero;
  } cases[] = {
      {"pages of message entries", onlyMessages},
      {"the page of the inner folder and its tables",
       [archive](const std::vector<ndb::NbtEntry>& entries) { return holdsNid(entries, archive); }},
  };
  recover(source_, scratch / "intact.pst");
  const ExportedStore expected = exportStore(scratch / "intact.pst", scratch / "intact-export");
  ASSERT_TRUE(expected.opened);
  ASSERT_EQ(expected.items.size(), size_t(2 * kMessagesPerFolder));
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    size_t zeroed = 0;
    const fs::path source = damaged([&](crafted::StoreImage& image) { zeroed = image.zeroNodeLeaves(c.zero); });
    ASSERT_GT(zeroed, 0u);
    const fs::path output = scratch / (std::string(c.name) + ".pst");
    const RecoveryHarness harness = recover(source, output);
    EXPECT_GT(harness.runCounts().at("nodes_placed_from_evidence"), 0u);

    const ExportedStore found = exportStore(output, scratch / (std::string(c.name) + "-export"));
    ASSERT_TRUE(found.opened);
    EXPECT_EQ(found.items.size(), expected.items.size());
    const std::vector<ItemMatch> matches = matchItems(expected.items, found.items, Comparison::ItemAndFolder);
    for (size_t k = 0; k < matches.size(); ++k) {
      std::string differing;
      for (const std::string& part : matches[k].differing) differing += " " + part;
      EXPECT_EQ(matches[k].outcome, ItemMatch::Whole) << describe(expected.items[k]) << " differs in" << differing;
    }
    EXPECT_EQ(keywordsBySubject(output), keywordsBySubject(scratch / "intact.pst"));
  }
}

// The name-to-ID map's entry names a block that is gone (or the entry is
// gone): the map is found by its content and every named property keeps its
// name. Without any copy of the map, named values are left out and
// counted, never written under another name.
TEST_F(IndexRepairTest, TheNameMapIsFoundByItsContentOrItsValuesAreLeftOut) {
  recover(source_, scratch / "intact.pst");
  const auto expected = keywordsBySubject(scratch / "intact.pst");
  ASSERT_EQ(expected.size(), size_t(2 * kMessagesPerFolder));
  ASSERT_EQ(expected.at("Report 5"), "tag 5");

  const fs::path stale = damaged([](crafted::StoreImage& image) {
    const uint64_t gone = image.unusedInternalBid() & ~uint64_t(2);
    image.editNodes([gone](ndb::NbtEntry& entry) {
      if (entry.nid != ndb::kNidNameToIdMap) return false;
      entry.bidData = gone;
      return true;
    });
  });
  const RecoveryHarness found = recover(stale, scratch / "stale.pst");
  EXPECT_EQ(found.runCounts().at("name_maps_found_by_content"), 1u);
  EXPECT_EQ(found.runCounts().at("unmapped_named_values"), 0u);
  EXPECT_EQ(keywordsBySubject(scratch / "stale.pst"), expected);

  const fs::path lost = damaged([](crafted::StoreImage& image) {
    const uint64_t gone = image.unusedInternalBid() & ~uint64_t(2);
    std::vector<uint64_t> mapBlocks;
    image.editNodes([&](ndb::NbtEntry& entry) {
      if (entry.nid != ndb::kNidNameToIdMap) return false;
      mapBlocks = {entry.bidData, entry.bidSub};
      entry.bidData = gone;
      entry.bidSub = 0;
      return true;
    });
    for (uint64_t bid : mapBlocks) {
      std::vector<uint8_t> data = image.blockData(bid);
      std::fill(data.begin(), data.end(), uint8_t{0});
      image.rewriteBlock(bid, data);
    }
  });
  const RecoveryHarness without = recover(lost, scratch / "lost.pst");
  EXPECT_EQ(without.runCounts().at("unmapped_named_values"), size_t(2 * kMessagesPerFolder));
  for (const auto& [subject, keywords] : keywordsBySubject(scratch / "lost.pst")) {
    EXPECT_EQ(keywords, "") << subject;
  }
}

}  // namespace
}  // namespace pelorin::test
