/*
 * Builds property contexts from arrays of SPropValue and checks them in two ways. The first suite
 * takes the result apart: BuiltPc opens the heap, walks the BTH and keeps its records, so types,
 * in-record values, heap items and subnode numbers can be compared with fixed expectations. The
 * second suite hands the result to ltp::readAllProperties through a ContentNode and compares the
 * decoded values by property id. Both run in the ANSI and the Unicode layout. An SPropValue only
 * points to its strings and binaries, so the buffers of a test have to stay alive and unmoved
 * until the comparison is over.
 */
#include "engine/pst/property_context_builder.h"

#include <gtest/gtest.h>

#include <cstring>
#include <map>
#include <string>

#include "engine/ltp/property_context.h"
#include "engine/prop/mapi_memory.h"

#include "tests/pst/heap_image.h"
#include "tests/pst/reader_node.h"
#include "tests/pst/sample_values.h"

namespace veltra::pst {
namespace {

using namespace prop;
using testing::HeapImage;
using testing::hnidBytes;
using testing::prop;

class PropertyContextBuilderTest : public ::testing::TestWithParam<LayoutKind> {};

// One built context opened for inspection. The order of the members matters: heap is initialised
// from node.data, and members are initialised in the order they are declared, so node has to come
// first.
struct BuiltPc {
  NodeContent node;
  HeapImage heap;
  ltp::BthHeader bth;
  std::vector<ltp::PcRecord> records;

  BuiltPc(const std::vector<SPropValue>& props, LayoutKind format)
      : node(build(props, format)), heap(node.data, format) {
    EXPECT_EQ(heap.header.bClientSig, ltp::kClientPropertyContext);
    // One walk from the user root yields the raw records and also fills in the BTH header that is
    // checked below.
    for (const auto& r : heap.bthRecords(heap.header.hidUserRoot, &bth)) {
      records.push_back(ltp::PcRecord::read(r.data()));
    }
    EXPECT_EQ(bth.cbKey, ltp::kPcKeySize);
    EXPECT_EQ(bth.cbEnt, ltp::kPcDataSize);
  }
  static NodeContent build(const std::vector<SPropValue>& props, LayoutKind format) {
    SubnodeNidAllocator nids;
    return buildPropertyContext(props.data(), props.size(), format, nids);
  }
  // Returns null for an id without a record. The pointer leads into records, so it is valid only
  // as long as this object.
  const ltp::PcRecord* find(uint16_t id) const {
    for (const auto& r : records) {
      if (r.wPropId == id) return &r;
    }
    return nullptr;
  }
  // Only for records whose dwValueHnid is a reference, to a heap item or a subnode; an in-record
  // value would be misread as one.
  std::vector<uint8_t> valueBytes(const ltp::PcRecord& r) const { return hnidBytes(heap, node, r.dwValueHnid); }
};

TEST_P(PropertyContextBuilderTest, EmptyContextHasAnEmptyTree) {
  BuiltPc pc({}, GetParam());
  EXPECT_TRUE(pc.records.empty());
  // With no records there is no leaf to point to, so the root is 0 and the tree has no index
  // levels.
  EXPECT_EQ(pc.bth.hidRoot, 0u);
  EXPECT_EQ(pc.bth.bIdxLevels, 0);
  EXPECT_TRUE(pc.node.subnodes.empty());
}

// Every stored form: in the record, or behind a HNID, byte for byte.
TEST_P(PropertyContextBuilderTest, StoresEveryTypeInItsForm) {
  const std::vector<testing::StoredCase> cases = testing::everyTypeCases();
  std::vector<SPropValue> values;
  for (const testing::StoredCase& c : cases) values.push_back(c.value);
  BuiltPc pc(values, GetParam());
  // Asserted so that a value the builder dropped, or two cases sharing an id, stops the test
  // before the lookups.
  ASSERT_EQ(pc.records.size(), cases.size());
  EXPECT_TRUE(pc.node.subnodes.empty());
  for (const testing::StoredCase& c : cases) {
    SCOPED_TRACE(::testing::Message() << std::hex << c.value.ulPropTag);
    const ltp::PcRecord* r = pc.find(propId(c.value.ulPropTag));
    ASSERT_NE(r, nullptr);
    // The multi-value instance bit belongs to the tag in memory and is not stored.
    EXPECT_EQ(r->wPropType, propType(c.value.ulPropTag) & ~MV_INSTANCE);
    if (c.inRecord) {
      uint8_t inRecord[4];
      // Turns the field back into its four bytes, so that a short value is compared together with
      // its padding.
      ltp::storeU32(inRecord, r->dwValueHnid);
      EXPECT_EQ(std::vector<uint8_t>(inRecord, inRecord + 4), c.stored);
    } else if (c.stored.empty()) {
      // An empty value gets no heap item; its reference is 0.
      EXPECT_EQ(r->dwValueHnid, 0u);
    } else {
      EXPECT_TRUE(ltp::hnidIsHid(r->dwValueHnid));
      EXPECT_EQ(pc.valueBytes(*r), c.stored);
    }
  }
}

TEST_P(PropertyContextBuilderTest, SkipsErrorAndNullValuesAndKeepsTheLastValueOfAnId) {
  std::vector<SPropValue> values = {prop(makeTag(0x3001, PT_ERROR)), prop(makeTag(0x3002, PT_NULL)),
                                    prop(makeTag(0x3003, PT_LONG)), prop(makeTag(0x3003, PT_I2)),
                                    prop(makeTag(0x3004, PT_UNSPECIFIED)), prop(makeTag(0x3005, 0x0999)),
                                    prop(makeTag(0x3006, PT_OBJECT))};  // no 8-byte object record
  values[2].Value.l = 5;
  values[3].Value.i = 6;
  BuiltPc pc(values, GetParam());
  // Seven values leave one record. Id 0x3003 comes twice, first as PT_LONG 5 and then as PT_I2 6;
  // the later one replaces type and value together.
  ASSERT_EQ(pc.records.size(), 1u);
  EXPECT_EQ(pc.records[0].wPropId, 0x3003);
  EXPECT_EQ(pc.records[0].wPropType, PT_I2);
  EXPECT_EQ(pc.records[0].dwValueHnid, 6u);
}

// The heap takes values up to 3580 bytes; larger ones go to subnodes of type
// NID_TYPE_LTP, numbered by the allocator.
TEST_P(PropertyContextBuilderTest, ValuesBeyond3580BytesGoToSubnodes) {
  // One value exactly at the limit, one a single byte past it, and one that needs many data
  // blocks.
  std::vector<uint8_t> exact(3580, 0xAB), over(3581, 0xCD), big(100000);
  for (size_t i = 0; i < big.size(); ++i) big[i] = static_cast<uint8_t>(i * 13);
  std::vector<SPropValue> values = {prop(makeTag(0x1000, PT_BINARY)), prop(makeTag(0x1001, PT_BINARY)),
                                    prop(makeTag(0x1002, PT_BINARY))};
  values[0].Value.bin = {3580, exact.data()};
  values[1].Value.bin = {3581, over.data()};
  values[2].Value.bin = {static_cast<ULONG>(big.size()), big.data()};
  SubnodeNidAllocator nids;
  // Takes index 1, so the builder must use 2 and 3. With type 0x1F the references become 0x5F for
  // the second value and 0x7F for the third.
  nids.next(ltp::kNidTypeLtp);  // one taken before: the builder goes on from there
  NodeContent node = buildPropertyContext(values.data(), values.size(), GetParam(), nids);
  HeapImage heap(node.data, GetParam());
  const auto records = heap.bthRecords(heap.header.hidUserRoot);
  ASSERT_EQ(records.size(), 3u);
  // Records come sorted by property id, so they line up with values 0x1000 to 0x1002.
  const ltp::PcRecord r0 = ltp::PcRecord::read(records[0].data());
  const ltp::PcRecord r1 = ltp::PcRecord::read(records[1].data());
  const ltp::PcRecord r2 = ltp::PcRecord::read(records[2].data());
  // A HID has its low five bits clear, while the type bits of a subnode nid are not 0; that is how
  // a reader tells the two kinds of reference apart.
  EXPECT_TRUE(ltp::hnidIsHid(r0.dwValueHnid));
  EXPECT_EQ(heap.item(r0.dwValueHnid), exact);
  EXPECT_EQ(r1.dwValueHnid, (2u << 5) | ltp::kNidTypeLtp);
  EXPECT_EQ(r2.dwValueHnid, (3u << 5) | ltp::kNidTypeLtp);
  ASSERT_EQ(node.subnodes.size(), 2u);
  EXPECT_EQ(hnidBytes(heap, node, r1.dwValueHnid), over);
  EXPECT_EQ(hnidBytes(heap, node, r2.dwValueHnid), big);
  EXPECT_TRUE(node.subnodes[0].content.subnodes.empty());
}

// Thousands of properties: a BTH with an index level over a heap of several
// blocks.
TEST_P(PropertyContextBuilderTest, ThousandsOfPropertiesNeedAnIndexLevel) {
  std::vector<std::string> strings;
  std::vector<SPropValue> values;
  // A separate loop, finished before any pointer is taken: a growing vector moves its strings, and
  // the characters of short ones can move with them.
  for (uint16_t i = 0; i < 3000; ++i) strings.push_back("value " + std::to_string(i));
  for (uint16_t i = 0; i < 3000; ++i) {
    // Out of order on purpose: records must come out sorted.
    const uint16_t id = static_cast<uint16_t>(0x8000 + (i * 7919) % 3000);
    SPropValue v = prop(makeTag(id, i % 2 == 0 ? PT_LONG : PT_STRING8));
    if (i % 2 == 0) {
      // The value is the id itself, and a string carries the offset of its id, so each record can
      // be checked without a second table.
      v.Value.l = id;
    } else {
      v.Value.lpszA = strings[id - 0x8000].data();
    }
    values.push_back(v);
  }
  BuiltPc pc(values, GetParam());
  // A record takes 8 bytes, so a heap item of at most 3580 bytes holds 447. The 3000 records need
  // at least seven leaves, and one index level to reach them.
  EXPECT_EQ(pc.bth.bIdxLevels, 1);
  EXPECT_GT(pc.heap.blocks.size(), 1u);
  ASSERT_EQ(pc.records.size(), 3000u);
  for (const ltp::PcRecord& r : pc.records) {
    if (r.wPropType == PT_LONG) {
      EXPECT_EQ(r.dwValueHnid, r.wPropId);
    } else {
      const std::vector<uint8_t> s = pc.valueBytes(r);
      EXPECT_EQ(std::string(s.begin(), s.end()), strings[r.wPropId - 0x8000]);
    }
  }
}

INSTANTIATE_TEST_SUITE_P(Layouts, PropertyContextBuilderTest,
                         ::testing::Values(LayoutKind::Ansi, LayoutKind::Unicode));

}  // namespace
}  // namespace veltra::pst

namespace veltra::pst {
namespace {

using namespace prop;
using testing::prop;

// Round trips through the project's reader of property contexts.
class PropertyContextRoundTrip : public ::testing::TestWithParam<LayoutKind> {
 protected:
  // Builds, reads back with readAllProperties and compares value for value.
  void expectReadsBack(const std::vector<SPropValue>& written) {
    SubnodeNidAllocator nids;
    const NodeContent content = buildPropertyContext(written.data(), written.size(), GetParam(), nids);
    // The node refers to content without copying it, so content has to stay in scope as long as
    // node.
    const testing::ContentNode node(content, GetParam());
    uint32_t count = 0;
    SPropValue* raw = nullptr;
    ASSERT_TRUE(ltp::readAllProperties(node, count, raw));
    MapiBuffer<SPropValue> read(raw);
    // Holds only if the caller passes distinct ids and no types that the builder skips.
    ASSERT_EQ(count, written.size());
    std::map<uint16_t, const SPropValue*> byId;
    for (const SPropValue& v : written) byId[propId(v.ulPropTag)] = &v;
    for (uint32_t i = 0; i < count; ++i) {
      // Matched by id, since records are stored in id order and not in the order written.
      const auto want = byId.find(propId(read[i].ulPropTag));
      ASSERT_NE(want, byId.end()) << std::hex << read[i].ulPropTag;
      testing::expectSameValue(*want->second, read[i]);
    }
  }
};

TEST_P(PropertyContextRoundTrip, EveryTypeAndSizeReadsBack) {
  std::vector<SPropValue> values;
  for (const testing::StoredCase& c : testing::everyTypeCases()) values.push_back(c.value);
  // Values at and past the heap's limit, of every variable kind.
  std::vector<uint8_t> b3580(3580, 1), b3581(3581, 2), b20k(20 << 10, 3);
  // 3000 UTF-16 units are 6000 bytes and the 4000 narrow characters 4000 bytes, so both pass the
  // heap's limit of 3580.
  std::u16string longWide(3000, u'ж');
  std::string longNarrow(4000, 'n');
  std::vector<std::u16string> manyWide(400, u"Zeile mit Text");
  // Filled once manyWide is complete, because the pointers lead into its strings.
  std::vector<char16_t*> manyWidePointers;
  for (auto& s : manyWide) manyWidePointers.push_back(s.data());
  // 600 values of 8 bytes make 4800, past the limit for a fixed-size element type too.
  std::vector<int64_t> manyI8(600, -7);
  // The setter runs on the value just appended, and the reference ends with the call; one kept
  // across a later push_back could dangle when the vector grows.
  const auto add = [&](ULONG tag, auto setter) {
    values.push_back(prop(tag));
    setter(values.back().Value);
  };
  add(makeTag(0x7001, PT_BINARY), [&](PV& v) { v.bin = {3580, b3580.data()}; });
  add(makeTag(0x7002, PT_BINARY), [&](PV& v) { v.bin = {3581, b3581.data()}; });
  // 20480 bytes need three data blocks, so this subnode is read through a data tree or block list
  // and not as a single block.
  add(makeTag(0x7003, PT_BINARY), [&](PV& v) { v.bin = {static_cast<ULONG>(b20k.size()), b20k.data()}; });
  add(makeTag(0x7004, PT_UNICODE), [&](PV& v) { v.lpszW = longWide.data(); });
  add(makeTag(0x7005, PT_STRING8), [&](PV& v) { v.lpszA = longNarrow.data(); });
  add(makeTag(0x7006, PT_MV_UNICODE), [&](PV& v) {
    v.MVszW = {static_cast<ULONG>(manyWidePointers.size()), manyWidePointers.data()};
  });
  add(makeTag(0x7007, PT_MV_I8), [&](PV& v) { v.MVli = {static_cast<ULONG>(manyI8.size()), manyI8.data()}; });
  expectReadsBack(values);
}

TEST_P(PropertyContextRoundTrip, EmptyContextReadsBackEmpty) {
  SubnodeNidAllocator nids;
  const NodeContent content = buildPropertyContext(nullptr, 0, GetParam(), nids);
  const testing::ContentNode node(content, GetParam());
  // Starts at 1 so that the 0 checked below has to come from the reader.
  uint32_t count = 1;
  SPropValue* raw = nullptr;
  EXPECT_TRUE(ltp::readAllProperties(node, count, raw));
  EXPECT_EQ(count, 0u);
  MapiBuffer<SPropValue> read(raw);
}

TEST_P(PropertyContextRoundTrip, ThousandsOfPropertiesOverSeveralHeapBlocksReadBack) {
  std::vector<std::string> texts;
  // The strings that get used are 1 to 89 characters long, so heap items of many sizes share the
  // blocks. Texts are complete before pointers to them are taken.
  for (int i = 0; i < 2500; ++i) texts.push_back(std::string(static_cast<size_t>(i % 90), 'a' + i % 26));
  std::vector<SPropValue> values;
  for (uint16_t i = 0; i < 2500; ++i) {
    values.push_back(prop(makeTag(static_cast<uint16_t>(0x8000 + i), i % 3 == 0 ? PT_SYSTIME : PT_STRING8)));
    if (i % 3 == 0) {
      // Both halves of the time depend on i, so swapped or lost halves would not go unnoticed.
      values.back().Value.ft = {i, 0x01D00000u + i};
    } else {
      values.back().Value.lpszA = texts[i].data();
    }
  }
  expectReadsBack(values);
}

INSTANTIATE_TEST_SUITE_P(Layouts, PropertyContextRoundTrip, ::testing::Values(LayoutKind::Ansi, LayoutKind::Unicode));

}  // namespace
}  // namespace veltra::pst
