// Reading the sample stores, intact and damaged by pstdamage: every node
// whose node B-tree entry and blocks survive somewhere in the damaged file
// must be found again with the same data and subnodes, also where the file
// holds older copies of the node that the damage spared as well.
#include <algorithm>
#include <map>
#include <string>

#include <gtest/gtest.h>

#include "engine/base/recovery_options.h"
#include "engine/ndb/damaged_copies.h"
#include "engine/ndb/reader_choice.h"
#include "tests/ndb/ndb_test_support.h"
#include "tests/ndb/node_placement.h"
#include "tests/support/corpus.h"
#include "tests/support/damage_log.h"

namespace veltra::ndb {
namespace {

using testing::NodePlacement;
using testing::OpenReader;
using testing::nbtPagesOf;
using testing::placeNodes;

// A node's content as read: its data and, by NID, its subnodes' content.
struct Content {
  std::vector<uint8_t> data;
  std::map<uint32_t, Content> subnodes;
  bool operator==(const Content&) const = default;
};

Content contentOf(const NodeRecord& record) {
  Content content;
  record.readData(content.data);
  record.subnodes().forEach([&](uint32_t nid, const NodeMap::List& list) {
    if (!list.empty()) content.subnodes[nid] = contentOf(*list.back());
  });
  return content;
}

struct IntactNode {
  NodePlacement placement;
  Content content;
};

// The layout the automatic choice takes for the sample.
LayoutKind layoutChosen(const std::filesystem::path& path) {
  session::RecoverySession session;
  CFile64Ex file;
  EXPECT_TRUE(file.Open(path.string(), CFile64::kSourceMode));
  return chooseReader(session, file, base::kFormatAutomatic)->layout().kind;
}

std::map<uint32_t, IntactNode> readIntact(const std::filesystem::path& path, LayoutKind kind) {
  OpenReader open(path, kind);
  NdbReader& reader = *open.reader;
  const std::vector<uint64_t> nbtPages = nbtPagesOf(reader);
  EXPECT_GT(reader.scanFile(17, 2), 0u);
  std::map<uint32_t, IntactNode> nodes;
  for (auto& [nid, placement] : placeNodes(reader, nbtPages)) {
    NodeRecord& record = *reader.nodeIndex().find(nid);
    record.prepare(NodeEncoding::Unknown);
    // Blocks whose CRC fails in the sample itself (space a newer block
    // partly overwrote) are a last resort that a fast scan may step over.
    if (!partsFromDamagedCopies(record).empty()) continue;
    nodes[nid] = {std::move(placement), contentOf(record)};
  }
  return nodes;
}

class CorpusRecovery : public ::testing::TestWithParam<const char*> {};

TEST_P(CorpusRecovery, DamagedCopiesKeepEverySurvivingNode) {
  PELORIN_CORPUS_FILE(path, GetParam());
  const LayoutKind kind = layoutChosen(path);
  const std::map<uint32_t, IntactNode> intact = readIntact(path, kind);
  ASSERT_FALSE(intact.empty());
  // The store object and the root folder are always there.
  EXPECT_TRUE(intact.count(0x21));
  EXPECT_TRUE(intact.count(0x122));

  // The large sample gets the combined damages only, to keep the test quick.
  const bool large = std::filesystem::file_size(path) > (8u << 20);
  pelorin::test::ScratchDir dir;
  for (const pelorin::test::Damage& damage : pelorin::test::kDamages) {
    if (large && std::string(damage.name) != "half-pages" && std::string(damage.name) != "all") continue;
    for (bool fastScan : {false, true}) {
      SCOPED_TRACE(std::string(damage.name) + (fastScan ? " fast" : ""));
      const auto copy = dir / damage.name;
      const pelorin::test::DamageLog log = pelorin::test::runDamage(path, copy, damage.options);
      OpenReader open(copy, kind, fastScan);
      open.reader->scanFile(17, 2);
      size_t checked = 0;
      for (const auto& [nid, node] : intact) {
        if (!node.placement.survives(log)) continue;
        ++checked;
        NodeRecord* found = open.reader->nodeIndex().find(nid);
        ASSERT_NE(found, nullptr) << std::hex << "nid 0x" << nid;
        EXPECT_EQ(found->bidData, node.placement.bidData);
        EXPECT_EQ(found->bidSub, node.placement.bidSub);
        found->prepare(NodeEncoding::Unknown);
        EXPECT_TRUE(contentOf(*found) == node.content) << std::hex << "nid 0x" << nid;
      }
      EXPECT_GT(checked, 0u);
    }
  }
}

// Flipped bits in the free entry area of every NBT leaf page that has room:
// one in each is undone and the pages pass as repaired; three in each leave
// every such page failing its CRC, and the nodes it alone lists come back
// from it as they were.
TEST_P(CorpusRecovery, NodesOfLeafPagesWithFlippedBitsComeBack) {
  PELORIN_CORPUS_FILE(path, GetParam());
  const LayoutKind kind = layoutChosen(path);
  const std::map<uint32_t, IntactNode> intact = readIntact(path, kind);
  for (unsigned bits : {1u, 3u}) {
    SCOPED_TRACE(std::to_string(bits) + " bits per page");
    std::vector<uint8_t> bytes = pelorin::test::fileData(path);
    size_t flipped = 0;
    uint64_t damagedBefore = 0;  // pages a newer write partly overwrote in the sample itself
    {
      OpenReader open(path, kind);
      open.reader->scanFile(17, 2);
      damagedBefore = open.reader->scanSummary().damagedPages;
      const NdbLayout& layout = open.reader->layout();
      for (uint64_t at : nbtPagesOf(*open.reader)) {
        const PageTail tail = PageTail::read(layout, bytes.data() + at);
        if (tail.cLevel != 0 || tail.cEnt * layout.nbtEntrySize + bits >= layout.pageEntryArea) continue;
        for (unsigned k = 1; k <= bits; ++k) bytes[at + layout.pageEntryArea - k] ^= 0x20;
        ++flipped;
      }
    }
    ASSERT_GT(flipped, 0u);
    pelorin::test::ScratchDir dir;
    testing::writeFile(dir / "flipped", bytes);
    OpenReader open(dir / "flipped", kind);
    open.reader->scanFile(17, 2);
    const ScanSummary& summary = open.reader->scanSummary();
    EXPECT_EQ(summary.damagedPages, damagedBefore + (bits == 1 ? 0 : flipped));
    EXPECT_EQ(summary.repairedPages, bits == 1 ? flipped : 0u);
    if (bits == 3) {
      EXPECT_GT(summary.nodesFromDamagedPages, 0u);
    }
    for (const auto& [nid, node] : intact) {
      NodeRecord* found = open.reader->nodeIndex().find(nid);
      // An entry naming a subnode tree that the sample itself lacks is not
      // believed from a damaged page.
      const uint64_t bidSub = node.placement.bidSub;
      if (found == nullptr && bidSub != 0 && open.reader->blockIndex().find(bidSub) == nullptr) continue;
      ASSERT_NE(found, nullptr) << std::hex << "nid 0x" << nid;
      EXPECT_EQ(found->bidData, node.placement.bidData) << std::hex << "nid 0x" << nid;
      EXPECT_EQ(found->bidSub, node.placement.bidSub) << std::hex << "nid 0x" << nid;
      found->prepare(NodeEncoding::Unknown);
      EXPECT_TRUE(contentOf(*found) == node.content) << std::hex << "nid 0x" << nid;
    }
  }
}

INSTANTIATE_TEST_SUITE_P(Samples, CorpusRecovery,
                         ::testing::Values("enron.pst", "sample-unicode.ost", "mixed-items.pst", "contacts.pst",
                                           "dist-list.pst", "empty-outlook.pst", "passworded.pst",
                                           "odd-bulk.pst", "outlook2013-4k.ost"),
                         [](const auto& paramInfo) { return pelorin::test::corpusTestName(paramInfo.param); });

}  // namespace
}  // namespace veltra::ndb
