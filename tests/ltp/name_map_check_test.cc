// The name-to-ID map's entries checked against its hash buckets: the samples'
// maps repeat their entries there, and a flipped bit in one entry or in one
// name drops that entry and keeps all others.
#include <gtest/gtest.h>

#include <algorithm>

#include "engine/ltp/name_map_check.h"
#include "engine/ltp/node_record_source.h"
#include "engine/ltp/object_kind.h"
#include "engine/ndb/layout.h"
#include "engine/prop/mapi_memory.h"
#include "tests/ltp/store_items.h"
#include "tests/support/corpus.h"

namespace veltra::ltp {
namespace {

constexpr size_t kRecordSize = 8;

// The map's values as read from the sample, owned.
struct SampleMap {
  explicit SampleMap(const std::filesystem::path& path) : store(path) {
    ndb::NdbReader& reader = *store.reader();
    reader.scanFile(17, 2);
    ndb::NodeRecord* node = reader.nodeIndex().find(ndb::kNidNameToIdMap);
    if (node == nullptr) return;
    node->prepare(ndb::NodeEncoding::Unknown);
    readAllProperties(*node, count, props);
  }
  ~SampleMap() { prop::MAPIFreeBuffer(props); }

  // The bytes of the stream with this tag (null when absent).
  prop::SBinary* stream(prop::ULONG tag) {
    for (uint32_t i = 0; i < count; ++i) {
      if (props[i].ulPropTag == tag) return &props[i].Value.bin;
    }
    return nullptr;
  }

  test::ScannedStore store;
  uint32_t count = 0;
  prop::SPropValue* props = nullptr;
};

class NameMapBuckets : public ::testing::TestWithParam<const char*> {};

// The bytes of `records` without the record at `at`.
std::vector<uint8_t> without(const std::vector<uint8_t>& records, size_t at) {
  std::vector<uint8_t> rest(records.begin(), records.begin() + std::ptrdiff_t(at));
  rest.insert(rest.end(), records.begin() + std::ptrdiff_t(at + kRecordSize), records.end());
  return rest;
}

TEST_P(NameMapBuckets, RepeatTheEntriesAndDropOnlyAFlippedOne) {
  PELORIN_CORPUS_FILE(path, GetParam());
  SampleMap map(path);
  prop::SBinary* entries = map.stream(kNameMapEntryStream);
  prop::SBinary* strings = map.stream(kNameMapStringStream);
  ASSERT_NE(entries, nullptr);
  ASSERT_NE(strings, nullptr);
  ASSERT_GT(entries->cb, 2 * kRecordSize);
  // Writers leave the odd entry out of the buckets (contacts.pst: two of 284).
  const std::vector<uint8_t> repeated = entriesRepeatedInBuckets(map.count, map.props);
  EXPECT_GE(repeated.size() * 100, size_t(entries->cb) * 99);
  ASSERT_TRUE(std::equal(repeated.begin(), repeated.begin() + kRecordSize, entries->lpb));

  // A flipped bit in the property index of the first entry.
  entries->lpb[6] ^= 0x04;
  EXPECT_EQ(entriesRepeatedInBuckets(map.count, map.props), without(repeated, 0));
  entries->lpb[6] ^= 0x04;

  // A flipped bit in the first string name drops the entry naming it.
  for (size_t at = 0; at < repeated.size(); at += kRecordSize) {
    if ((repeated[at + 4] & 1) == 0) continue;
    strings->lpb[ndb::loadU32(&repeated[at]) + 4] ^= 0x01;
    EXPECT_EQ(entriesRepeatedInBuckets(map.count, map.props), without(repeated, at));
    break;
  }
}

INSTANTIATE_TEST_SUITE_P(Samples, NameMapBuckets,
                         ::testing::Values("enron.pst", "sample-unicode.ost", "contacts.pst", "outlook2013-4k.ost"),
                         [](const auto& paramInfo) { return pelorin::test::corpusTestName(paramInfo.param); });

}  // namespace
}  // namespace veltra::ltp
