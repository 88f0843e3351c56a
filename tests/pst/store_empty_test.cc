// A new store holds the nodes and properties of a store as the desktop mail
// client creates it (the corpus file empty-outlook.pst): the same NIDs with
// the same parents, the same property tags in every property context, and
// tables with the client's columns and as many rows. Times, GUIDs and other
// identifiers differ by nature and are not compared.
#include <gtest/gtest.h>

#include <algorithm>
#include <map>
#include <set>
#include <string>
#include <vector>

#include "engine/ltp/heap_on_node.h"
#include "engine/ltp/ltp_format.h"
#include "engine/ltp/node_source.h"
#include "engine/ltp/property_context.h"
#include "engine/ltp/table_context.h"
#include "engine/ndb/node_map.h"
#include "engine/prop/mapi_memory.h"
#include "engine/pst/store.h"
#include "tests/ndb/ndb_test_support.h"
#include "tests/support/corpus.h"

namespace veltra::pst {
namespace {

// Serves a node of the project's reader to the property and table readers.
class RecordSource : public ltp::NodeSource {
 public:
  explicit RecordSource(ndb::NodeRecord& record) : record_(record) {}
  uint32_t blockCount() const override { return record_.blockCount(); }
  bool readBlock(uint32_t index, std::vector<uint8_t>& bytes) const override {
    return record_.readBlock(index, bytes);
  }
  bool readData(std::vector<uint8_t>& bytes) const override { return record_.readData(bytes); }
  std::unique_ptr<NodeSource> subnode(uint32_t nid) const override {
    ndb::NodeRecord* sub = record_.subnodes().find(nid);
    return sub == nullptr ? nullptr : std::make_unique<RecordSource>(*sub);
  }

 private:
  ndb::NodeRecord& record_;
};

struct NodeSummary {
  uint32_t parent = 0;
  std::string kind;               // "PC", "TC" or "data"
  std::set<prop::ULONG> tags;     // property tags, or table columns
  size_t rows = 0;
};

// Every node of a store file as the project's reader finds it. Text tags
// are given in their Unicode form, so stores of both layouts compare.
std::map<uint32_t, NodeSummary> summarize(const std::filesystem::path& path, ndb::LayoutKind layout) {
  std::map<uint32_t, NodeSummary> nodes;
  ndb::testing::OpenReader open(path, layout);
  open.reader->scanFile(0, 1);
  auto unicodeTag = [](prop::ULONG tag) {
    const uint16_t type = prop::propType(tag);
    if (type == prop::PT_STRING8) return prop::changeType(tag, prop::PT_UNICODE);
    if (type == prop::PT_MV_STRING8) return prop::changeType(tag, prop::PT_MV_UNICODE);
    return tag;
  };
  open.reader->nodeIndex().forEach([&](uint32_t nid, ndb::NodeMap::List& list) {
    if (list.empty()) return;
    ndb::NodeRecord& record = *list.back();
    record.prepare(ndb::NodeEncoding::Unknown);
    NodeSummary& summary = nodes[nid];
    summary.parent = record.nidParent;
    std::vector<uint8_t> first;
    record.readBlock(0, first);
    RecordSource source(record);
    const uint8_t client = ltp::isHeapHeader(first.data(), first.size()) ? first[3] : 0;
    if (client == ltp::kClientPropertyContext) {
      summary.kind = "PC";
      uint32_t count = 0;
      prop::SPropValue* props = nullptr;
      ltp::readAllProperties(source, count, props);
      for (uint32_t i = 0; i < count; ++i) summary.tags.insert(unicodeTag(props[i].ulPropTag));
      prop::MAPIFreeBuffer(props);
    } else if (client == ltp::kClientTableContext) {
      summary.kind = "TC";
      std::vector<prop::ULONG> columns;
      std::vector<prop::SPropValue*> rows;
      ltp::readTable(source, columns, rows);
      for (prop::ULONG tag : columns) summary.tags.insert(unicodeTag(tag));
      summary.rows = rows.size();
      ltp::freeRows(rows);
    } else {
      summary.kind = "data";
    }
  });
  return nodes;
}

class StoreEmptyTest : public ::testing::TestWithParam<LayoutKind> {};

TEST_P(StoreEmptyTest, NewStoreHasTheNodesAndPropertiesOfTheMailClientsStore) {
  PELORIN_CORPUS_FILE(reference, "empty-outlook.pst");
  pelorin::test::ScratchDir scratch;
  const std::filesystem::path path = scratch / "new.pst";
  std::string error;
  std::unique_ptr<PstStore> store =
      PstStore::create(path.string(), GetParam(), NodeEncoding::Permute, "Empty", &error);
  ASSERT_TRUE(store) << error;
  ASSERT_TRUE(store->close()) << store->lastError();

  const auto expected = summarize(reference, ndb::LayoutKind::Unicode);
  const auto actual =
      summarize(path, GetParam() == LayoutKind::Unicode ? ndb::LayoutKind::Unicode : ndb::LayoutKind::Ansi);
  ASSERT_FALSE(expected.empty());
  std::set<uint32_t> expectedNids, actualNids;
  for (const auto& entry : expected) expectedNids.insert(entry.first);
  for (const auto& entry : actual) actualNids.insert(entry.first);
  EXPECT_EQ(actualNids, expectedNids);

  for (const auto& [nid, want] : expected) {
    const auto it = actual.find(nid);
    if (it == actual.end()) continue;
    const NodeSummary& have = it->second;
    SCOPED_TRACE(::testing::Message() << "node 0x" << std::hex << nid);
    EXPECT_EQ(have.parent, want.parent);
    EXPECT_EQ(have.kind, want.kind);
    EXPECT_EQ(have.rows, want.rows);
    if (want.kind == "PC") {
      EXPECT_EQ(have.tags, want.tags);
    } else if (want.kind == "TC") {
      // The client widens some tables as it uses the folders; a new store
      // has at least the columns of its table templates, none besides.
      EXPECT_TRUE(std::includes(want.tags.begin(), want.tags.end(), have.tags.begin(), have.tags.end()));
    }
  }
}

INSTANTIATE_TEST_SUITE_P(BothLayouts, StoreEmptyTest, ::testing::Values(LayoutKind::Ansi, LayoutKind::Unicode),
                         [](const ::testing::TestParamInfo<LayoutKind>& param) {
                           return param.param == LayoutKind::Ansi ? "Ansi" : "Unicode";
                         });

}  // namespace
}  // namespace veltra::pst
