// Heaps read from a block whose CRC fails: the strict test every heap a
// writer made passes, and which values a property context with one flipped
// bit still gives, by where the bit lies.
#include <gtest/gtest.h>

#include <algorithm>
#include <functional>

#include "engine/ltp/damaged_heap.h"
#include "engine/ltp/heap_on_node.h"
#include "engine/ltp/ltp_format.h"
#include "engine/ltp/node_record_source.h"
#include "engine/ltp/property_context.h"
#include "tests/ltp/fake_node.h"
#include "tests/ltp/store_items.h"
#include "tests/support/corpus.h"

namespace veltra::ltp {
namespace {

using test::Bytes;
using test::FakeNode;

class DamagedHeapOfSample : public ::testing::TestWithParam<const char*> {};

// The test must never refuse what a writer wrote: every property and table
// context of every sample passes it.
TEST_P(DamagedHeapOfSample, EveryIntactContextPasses) {
  PELORIN_CORPUS_FILE(path, GetParam());
  test::ScannedStore store(path);
  ASSERT_NE(store.reader(), nullptr);
  ndb::NdbReader& reader = *store.reader();
  reader.scanFile(17, 2);
  size_t checked = 0;
  reader.nodeIndex().forEach([&](uint32_t nid, ndb::NodeMap::List& list) {
    if (list.empty()) return;
    ndb::NodeRecord& node = *list.back();
    node.prepare(ndb::NodeEncoding::Unknown);
    const NodeRecordSource source(node);
    const HeapClient client = heapClient(source);
    if (client != HeapClient::Other) {
      ++checked;
      const DamagedHeapVerdict verdict = judgeDamagedHeap(source);
      EXPECT_TRUE(verdict.structureSound) << std::hex << "nid 0x" << nid;
      EXPECT_TRUE(verdict.refusedProperties.empty()) << std::hex << "nid 0x" << nid;
    }
    node.releaseSubnodes();
  });
  EXPECT_GT(checked, 5u);
}

INSTANTIATE_TEST_SUITE_P(Samples, DamagedHeapOfSample,
                         ::testing::Values("enron.pst", "sample-unicode.ost", "mixed-items.pst", "contacts.pst",
                                           "outlook2013-4k.ost"),
                         [](const auto& paramInfo) { return pelorin::test::corpusTestName(paramInfo.param); });

// A node whose single block comes from a damaged copy.
class DamagedNode : public FakeNode {
 public:
  using FakeNode::FakeNode;
  bool blockDamaged(uint32_t) const override { return true; }
};

// A property context of four values: a string and a time in the heap, two
// longs in their records.
Bytes contextBlock() {
  test::PcBuilder pc;
  const uint32_t text = pc.item(test::utf16(u"hi"));
  const uint32_t time = pc.item(test::u64(0x0807060504030201));
  pc.add(0x0037, 0x001F, text).add(0x0039, 0x0040, time).add(0x0E07, 0x0003, 0x11).add(0x0E08, 0x0003, 0x22);
  return *pc.node().blocks()[0];
}

struct FlipCase {
  const char* name;
  // Where the flip lands, found in the block.
  std::function<size_t(const Bytes&)> at;
  uint8_t mask;
  std::vector<uint16_t> kept;  // the property IDs read, in order
};

// Offset of the first occurrence of `pattern`.
size_t find(const Bytes& block, const Bytes& pattern) {
  return size_t(std::search(block.begin(), block.end(), pattern.begin(), pattern.end()) - block.begin());
}

class FlippedContext : public ::testing::TestWithParam<FlipCase> {};

// The structure fails: nothing is read; one record fails: all but its value.
TEST_P(FlippedContext, GivesEveryValueWhoseRecordHolds) {
  const FlipCase& c = GetParam();
  Bytes block = contextBlock();
  const DamagedHeapVerdict intact = judgeDamagedHeap(FakeNode(std::vector<Bytes>{block}));
  ASSERT_TRUE(intact.structureSound && intact.refusedProperties.empty());
  const size_t at = c.at(block);
  ASSERT_LT(at, block.size());
  block[at] ^= c.mask;
  const DamagedNode node(std::vector<Bytes>{block});
  uint32_t count = 0;
  prop::SPropValue* props = nullptr;
  ASSERT_TRUE(readAllProperties(node, count, props));
  std::vector<uint16_t> read;
  for (uint32_t i = 0; i < count; ++i) {
    read.push_back(uint16_t(prop::propId(props[i].ulPropTag)));
    // A flip outside the time value leaves it as it was.
    if (props[i].ulPropTag == prop::makeTag(0x0039, 0x0040) && std::string(c.name) != "InATimeValue") {
      EXPECT_EQ(props[i].Value.ft.dwLowDateTime, 0x04030201u);
    }
  }
  EXPECT_EQ(read, c.kept);
  prop::SPropValue* one = nullptr;
  EXPECT_EQ(readProperty(node, prop::makeTag(0x0037, 0x001F), one),
            std::find(c.kept.begin(), c.kept.end(), 0x0037) != c.kept.end());
  prop::MAPIFreeBuffer(one);
  prop::MAPIFreeBuffer(props);
}

const std::vector<uint16_t> kAll{0x0037, 0x0039, 0x0E07, 0x0E08};

INSTANTIATE_TEST_SUITE_P(
    Cases, FlippedContext,
    ::testing::Values(
        FlipCase{"InAStringValue", [](const Bytes& b) { return find(b, {'h', 0, 'i', 0}); }, 0x01, kAll},
        FlipCase{"InATimeValue", [](const Bytes& b) { return find(b, {1, 2, 3, 4}) + 2; }, 0x40, kAll},
        FlipCase{"InAnInlineValue", [](const Bytes& b) { return find(b, {0x07, 0x0E, 0x03, 0x00}) + 4; }, 0x02, kAll},
        // Out of order with the next key, which of the two the flip hit is unknown.
        FlipCase{"KeyOutOfOrder", [](const Bytes& b) { return find(b, {0x37, 0x00, 0x1F, 0x00}) + 1; }, 0x01,
                 {0x0E07, 0x0E08}},
        FlipCase{"KeyOutOfOrderBetweenTwo", [](const Bytes& b) { return find(b, {0x39, 0x00, 0x40, 0x00}) + 1; },
                 0x20, {0x0037, 0x0E07, 0x0E08}},
        FlipCase{"UnknownType", [](const Bytes& b) { return find(b, {0x39, 0x00, 0x40, 0x00}) + 3; }, 0x20,
                 {0x0037, 0x0E07, 0x0E08}},
        // The size may be wrong instead, through a flipped boundary the
        // allocation shares with its neighbour: that value goes too.
        FlipCase{"TypeOfAnotherSize", [](const Bytes& b) { return find(b, {0x37, 0x00, 0x1F, 0x00}) + 2; }, 0x5F,
                 {0x0E07, 0x0E08}},
        FlipCase{"AllocationBoundary", [](const Bytes& b) { return size_t(loadU16(b.data())) + 6; }, 0x04,
                 {0x0E07, 0x0E08}},
        FlipCase{"PageMapOutOfOrder", [](const Bytes& b) { return size_t(loadU16(b.data())) + 5; }, 0x10, {}},
        // The one allocation nothing names is one byte from the HID that
        // names none: the value is read from it.
        FlipCase{"ValueHidNamingNoAllocation", [](const Bytes& b) { return find(b, {0x39, 0x00, 0x40, 0x00}) + 6; },
                 0x01, kAll},
        // Both records naming one allocation are refused: which one the flip hit is unknown.
        FlipCase{"ValueHidNamingAnotherValue",
                 [](const Bytes& b) { return find(b, {0x39, 0x00, 0x40, 0x00}) + 4; }, 0x60, {0x0E07, 0x0E08}},
        FlipCase{"ClientSignature", [](const Bytes&) { return size_t(3); }, 0x40, {}}),
    [](const auto& testCase) { return std::string(testCase.param.name); });

// A stretch of records overwritten alike (a zeroed sector decodes to one
// repeated byte) is no flipped bit: the values the records beside it name
// may lie in the stretch too, and none is read.
TEST(DamagedContext, OverwrittenRecordsRefuseTheWholeHeap) {
  test::PcBuilder pc;
  for (uint16_t id = 0x0E01; id <= 0x0E08; ++id) pc.add(id, 0x0003, id);
  Bytes block = *pc.node().blocks()[0];
  for (size_t first = find(block, {0x03, 0x0E, 0x03, 0x00}), at = first; at < first + 4 * PcRecord::kSize; ++at) {
    block[at] = 0x47;
  }
  uint32_t count = 0;
  prop::SPropValue* props = nullptr;
  ASSERT_TRUE(readAllProperties(FakeNode(std::vector<Bytes>{block}), count, props));
  EXPECT_EQ(count, 8u) << "an intact block is read as it is";
  prop::MAPIFreeBuffer(props);
  ASSERT_TRUE(readAllProperties(DamagedNode(std::vector<Bytes>{block}), count, props));
  EXPECT_EQ(count, 0u);
  prop::MAPIFreeBuffer(props);
}

}  // namespace
}  // namespace veltra::ltp
