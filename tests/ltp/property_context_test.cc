// Property contexts read into MAPI values: every value form in records and in
// table cells, values held in the heap and in subnodes, and the PT_ERROR
// entries that damaged records and values become.
#include "engine/ltp/property_context.h"

#include <gtest/gtest.h>

#include <cstring>

#include "engine/prop/mapi_memory.h"
#include "tests/ltp/fake_node.h"

namespace veltra::ltp {
namespace {

using prop::MapiBuffer;
using prop::SPropValue;
using test::Bytes;
using test::FakeNode;
using test::PcBuilder;

constexpr uint32_t kSubnode = 0x8061;  // a NID with type bits set

// Keeps `ok` apart from `count` because a context that cannot be reached reads as true with no
// properties. The MapiBuffer owns the whole array, so values taken from it last only as long as
// this struct.
struct Properties {
  uint32_t count = 0;
  MapiBuffer<SPropValue> props;
  bool ok = false;
};

// Takes the array through a raw out-pointer and hands it to `props` at once, so it is freed even
// when an assertion ends the test early. Callers pass temporary nodes and look at strings
// afterwards, so the values read must not point into the node.
Properties readAll(const NodeSource& node) {
  Properties p;
  SPropValue* props = nullptr;
  p.ok = readAllProperties(node, p.count, props);
  p.props.reset(props);
  return p;
}

// Decodes one value of `type` stored as the record value `value` of a PC
// whose heap also holds `item` (its HID replaces kItem in value) and whose
// subnode kSubnode holds `sub`.
constexpr uint32_t kItem = 0xFFFFFFFF;

// Keeps the whole array alive while a test looks at its first entry. Both operators index entry 0
// unchecked and so need a count of at least 1.
struct Decoded {
  Properties all;
  const SPropValue& operator*() const { return all.props[0]; }
  const SPropValue* operator->() const { return &all.props[0]; }
};

// Builds a context with a single record, property ID 0x6001, and reads it back. `item` goes into
// the heap even when empty, but the record refers to it only when `value` is kItem. An expected
// value of 0xFFFFFFFF can therefore not be tested through this helper.
Decoded decodeRecord(uint16_t type, uint32_t value, const Bytes& item = {}, const Bytes* sub = nullptr) {
  PcBuilder pc;
  const uint32_t hid = pc.item(item);
  pc.add(0x6001, type, value == kItem ? hid : value);
  FakeNode node = pc.node();
  // Without `sub` the node has no kSubnode, which is how a case refers to a subnode that is
  // missing.
  if (sub != nullptr) node.addDataSubnode(kSubnode, *sub);
  Decoded d{readAll(node)};
  EXPECT_TRUE(d.all.ok);
  EXPECT_EQ(d.all.count, 1u);
  return d;
}

// An error entry replaces only the type half of the tag. The ID stays, so a caller still learns
// which property was lost: ID 0x3002 becomes tag 0x3002000A.
void expectError(const SPropValue& prop, uint16_t id, prop::HRESULT err) {
  EXPECT_EQ(prop.ulPropTag, prop::makeTag(id, prop::PT_ERROR));
  EXPECT_EQ(prop.Value.err, err);
}

// Values of up to 4 bytes sit in the record itself, while 8-byte values are reached through a HID
// in the record.
TEST(DecodeValue, InlineAndHeapHeldScalars) {
  const Bytes eight = test::u64(0x1122334455667788ull);
  struct Case {
    uint16_t type;
    uint32_t value;
    Bytes item;
    uint64_t expected;  // compared over the value's own width
    size_t width;
  };
  // PT_I2 keeps the low half of 0xABCD8001, which is 0x8001. PT_SYSTIME has 10 bytes to read from
  // and ignores the last two. PT_OBJECT takes two 32-bit halves, the NID 0x8041 low and the size
  // 5000 (0x1388) high. The MV_INSTANCE flag stays in the tag but does not change how the value is
  // decoded.
  const Case cases[] = {
      {prop::PT_I2, 0xABCD8001, {}, 0x8001, 2},
      {prop::PT_LONG, 0x89ABCDEF, {}, 0x89ABCDEF, 4},
      {prop::PT_R4, 0x3FC00000, {}, 0x3FC00000, 4},
      {prop::PT_BOOLEAN, 0x00000201, {}, 0x0001, 2},  // the first byte widened
      {prop::PT_DOUBLE, kItem, eight, 0x1122334455667788ull, 8},
      {prop::PT_CURRENCY, kItem, eight, 0x1122334455667788ull, 8},
      {prop::PT_APPTIME, kItem, eight, 0x1122334455667788ull, 8},
      {prop::PT_I8, kItem, eight, 0x1122334455667788ull, 8},
      {prop::PT_SYSTIME, kItem, test::cat({eight, Bytes{1, 2}}), 0x1122334455667788ull, 8},
      {prop::PT_OBJECT, kItem, test::cat({test::u32(0x8041), test::u32(5000)}), 0x0000138800008041ull, 8},
      {prop::PT_LONG | prop::MV_INSTANCE, 7, {}, 7, 4},
  };
  for (const Case& c : cases) {
    const Decoded d = decodeRecord(c.type, c.value, c.item);
    EXPECT_EQ(d->ulPropTag, prop::makeTag(0x6001, c.type)) << c.type;
    // Only `width` bytes are copied over a zeroed integer, so union bytes the type does not define
    // cannot affect the comparison. Putting them at the low end relies on little-endian order.
    uint64_t got = 0;
    std::memcpy(&got, &d->Value, c.width);
    EXPECT_EQ(got, c.expected) << std::hex << c.type;
  }
}

// Each damaged value still yields its one entry: decodeRecord expects a count of 1, so a dropped
// record would fail there before the error is compared.
TEST(DecodeValue, DamagedOrUnknownValuesBecomeBadValueErrors) {
  struct Case {
    const char* what;
    uint16_t type;
    uint32_t value;
    Bytes item;
  };
  // Three counted values need a header of 4 + 3 * 4 = 16 bytes, but that item has only 12. With
  // the count 0xFFFFFFFF, a header size worked out in 32 bits would wrap to 0 and seem to fit the
  // 8 bytes present, so the check has to hold for sizes beyond 32 bits.
  const Case cases[] = {
      {"PT_SYSTIME with a 7-byte allocation", prop::PT_SYSTIME, kItem, Bytes(7, 1)},
      {"PT_DOUBLE with hidIndex 0", prop::PT_DOUBLE, 0, {}},
      {"PT_I8 with a HID past the heap", prop::PT_I8, makeHid(0, 40), {}},
      {"PT_CLSID with 15 bytes", prop::PT_CLSID, kItem, Bytes(15, 1)},
      {"PT_UNSPECIFIED", prop::PT_UNSPECIFIED, 0, {}},
      {"PT_ERROR", prop::PT_ERROR, 0, {}},
      {"unknown type 0x0049", 0x0049, 0, {}},
      {"PT_SVREID", prop::PT_SVREID, kItem, Bytes(8, 1)},
      {"PT_STRING8 in an unreadable allocation", prop::PT_STRING8, makeHid(3, 1), {}},
      {"PT_BINARY in a missing subnode", prop::PT_BINARY, kSubnode, {}},
      {"PT_MV_STRING8 from HNID 0", prop::PT_MV_STRING8, 0, {}},
      {"PT_MV_UNICODE from HNID 0", prop::PT_MV_UNICODE, 0, {}},
      {"PT_MV_BINARY from HNID 0", prop::PT_MV_BINARY, 0, {}},
      {"PT_MV_BINARY of 3 bytes", prop::PT_MV_BINARY, kItem, Bytes(3, 0)},
      {"PT_MV_STRING8 whose count outruns the offsets", prop::PT_MV_STRING8, kItem,
       test::cat({test::u32(3), test::u32(16), test::u32(16)})},
      {"PT_MV_UNICODE with a huge count", prop::PT_MV_UNICODE, kItem, test::cat({test::u32(0xFFFFFFFF), test::u32(8)})},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    const Decoded d = decodeRecord(c.type, c.value, c.item);
    expectError(*d, 0x6001, prop::MAPI_E_BAD_VALUE);
  }
}

// The GUID is held by pointer, and decodeRecord's node is gone by the time of the comparison, so
// the bytes must live in memory that belongs to the property array. The 17th byte, 0xEE, lies past
// the GUID and is ignored.
TEST(DecodeValue, ClsidIsCopiedIntoTheArray) {
  Bytes guid(16);
  // Sixteen different bytes make a shifted or partial copy show up.
  for (size_t i = 0; i < 16; ++i) guid[i] = static_cast<uint8_t>(i + 1);
  const Decoded d = decodeRecord(prop::PT_CLSID, kItem, test::cat({guid, Bytes{0xEE}}));
  ASSERT_NE(d->Value.lpguid, nullptr);
  EXPECT_EQ(std::memcmp(d->Value.lpguid, guid.data(), 16), 0);
}

// The HNID in the record decides where a value is read from, not its size: the same short UTF-16
// text is read once from the heap and once from a subnode.
TEST(DecodeValue, StringsAndBinariesFromHeapAndSubnodes) {
  const Bytes latin = test::text("Hello");
  const Bytes wide = test::utf16(u"H\u00e9llo");
  const Bytes big(20000, 0x5A);  // more than one block: read through the subnode's whole data

  // The stored bytes carry no terminator, so EXPECT_STREQ also checks that the reader appended
  // one.
  const Decoded s8 = decodeRecord(prop::PT_STRING8, kItem, latin);
  EXPECT_STREQ(s8->Value.lpszA, "Hello");

  const Decoded w = decodeRecord(prop::PT_UNICODE, kItem, wide);
  EXPECT_EQ(std::u16string(w->Value.lpszW), u"H\u00e9llo");

  const Decoded b = decodeRecord(prop::PT_BINARY, kSubnode, {}, &big);
  // Has to stop the test on a mismatch, because the next line builds its copy from the count the
  // reader returned.
  ASSERT_EQ(b->Value.bin.cb, big.size());
  EXPECT_EQ(Bytes(b->Value.bin.lpb, b->Value.bin.lpb + b->Value.bin.cb), big);

  const Decoded ws = decodeRecord(prop::PT_UNICODE, kSubnode, {}, &wide);
  EXPECT_EQ(std::u16string(ws->Value.lpszW), u"H\u00e9llo");
}

// The first block is full, so the byte at index kBlockDataSize is the first one of the second
// block. Finding 2 there shows that the blocks are joined without a gap or an overlap.
TEST(DecodeValue, SubnodeSpanningBlocksKeepsItsBlockPlacement) {
  PcBuilder pc;
  pc.add(0x1000, prop::PT_BINARY, kSubnode);
  FakeNode node = pc.node();
  node.addSubnode(kSubnode, FakeNode(std::vector<Bytes>{Bytes(test::kBlockDataSize, 1), Bytes(100, 2)}));
  const Properties p = readAll(node);
  ASSERT_EQ(p.count, 1u);
  ASSERT_EQ(p.props[0].Value.bin.cb, test::kBlockDataSize + 100);
  EXPECT_EQ(p.props[0].Value.bin.lpb[test::kBlockDataSize], 2);
}

// A value whose subnode misses a block would read with a run of zeros in
// its place: it is lost, not misread.
TEST(DecodeValue, SubnodeMissingABlockIsAnError) {
  // A missing block placed after a full one leaves the position of the later bytes known, so the
  // loss cannot pass for a shorter value.
  const Bytes full(test::kBlockDataSize, 1);
  // An empty optional stands for a block that cannot be read. In the multi-valued case the count 1
  // and the offset 8 are both readable in the first block, yet the value is still refused because
  // its bytes begin where the missing block would be.
  const struct {
    const char* name;
    uint16_t type;
    std::vector<std::optional<Bytes>> blocks;
  } cases[] = {
      {"first of two", prop::PT_BINARY, {std::nullopt, Bytes(100, 2)}},
      {"middle of three", prop::PT_BINARY, {full, std::nullopt, Bytes(100, 2)}},
      {"text", prop::PT_UNICODE, {full, std::nullopt, Bytes(100, 2)}},
      {"multi-valued", prop::PT_MV_BINARY, {test::cat({test::u32(1), test::u32(8)}), std::nullopt, Bytes(10, 3)}},
  };
  for (const auto& c : cases) {
    PcBuilder pc;
    pc.add(0x1000, c.type, kSubnode);
    FakeNode node = pc.node();
    node.addSubnode(kSubnode, FakeNode(c.blocks));
    // The context's own heap is intact here. Only the value is lost, so its record must still be
    // counted.
    const Properties p = readAll(node);
    ASSERT_EQ(p.count, 1u) << c.name;
    expectError(p.props[0], 0x1000, prop::MAPI_E_BAD_VALUE);
  }
}

// Five bytes hold two whole UTF-16 units. The lone 'C' must not be paired with a byte beyond the
// value to make a third.
TEST(DecodeValue, UnicodeOfOddLengthLosesItsLastByteToTheTerminator) {
  const Decoded d = decodeRecord(prop::PT_UNICODE, kItem, {'A', 0, 'B', 0, 'C'});
  EXPECT_EQ(std::u16string(d->Value.lpszW), u"AB");
}

// HNID 0 means an empty value for these types, and each has its own form of empty: strings point
// at a terminator, while binaries and fixed-size multi-values have a count of 0 and a null
// pointer. Scalars held in the heap and multi-values with an offset table treat HNID 0 as an error
// instead, as the damaged cases above check.
TEST(DecodeValue, HnidZeroGivesEmptyValues) {
  const Decoded s8 = decodeRecord(prop::PT_STRING8, 0);
  EXPECT_STREQ(s8->Value.lpszA, "");
  const Decoded w = decodeRecord(prop::PT_UNICODE, 0);
  EXPECT_EQ(w->Value.lpszW[0], 0);
  const Decoded b = decodeRecord(prop::PT_BINARY, 0);
  EXPECT_EQ(b->Value.bin.cb, 0u);
  EXPECT_EQ(b->Value.bin.lpb, nullptr);
  for (uint16_t type : {prop::PT_MV_I2, prop::PT_MV_LONG, prop::PT_MV_R4, prop::PT_MV_DOUBLE, prop::PT_MV_CURRENCY,
                        prop::PT_MV_APPTIME, prop::PT_MV_I8, prop::PT_MV_SYSTIME, prop::PT_MV_CLSID}) {
    const Decoded mv = decodeRecord(type, 0);
    EXPECT_EQ(mv->ulPropTag, prop::makeTag(0x6001, type));
    // MVl is read for every type in the list. This works because the multi-value members of the
    // union share one layout, a count followed by a pointer.
    EXPECT_EQ(mv->Value.MVl.cValues, 0u);
    EXPECT_EQ(mv->Value.MVl.lpValues, nullptr);
  }
}

// The count is the item size divided by the element size, rounded down. For PT_MV_CLSID, 3 * 16 +
// 1 = 49 bytes give three values and the last byte is dropped.
TEST(DecodeValue, FixedSizeMultiValuesTakeWholeElements) {
  struct Case {
    uint16_t type;
    size_t element;
  };
  const Case cases[] = {{prop::PT_MV_I2, 2},       {prop::PT_MV_LONG, 4},    {prop::PT_MV_R4, 4},
                        {prop::PT_MV_DOUBLE, 8},   {prop::PT_MV_CURRENCY, 8}, {prop::PT_MV_APPTIME, 8},
                        {prop::PT_MV_I8, 8},       {prop::PT_MV_SYSTIME, 8}, {prop::PT_MV_CLSID, 16}};
  for (const Case& c : cases) {
    Bytes item(3 * c.element + 1);
    // Rising byte values make an element read from the wrong offset differ from the item.
    for (size_t i = 0; i < item.size(); ++i) item[i] = static_cast<uint8_t>(i);
    const Decoded d = decodeRecord(c.type, kItem, item);
    ASSERT_EQ(d->Value.MVl.cValues, 3u) << c.type;
    EXPECT_EQ(std::memcmp(d->Value.MVl.lpValues, item.data(), 3 * c.element), 0) << c.type;
    // Fewer bytes than one element: no values, success.
    const Decoded small = decodeRecord(c.type, kItem, Bytes(c.element - 1, 1));
    // A short item is no error here, unlike for a scalar: 7 bytes are an empty PT_MV_SYSTIME but a
    // bad PT_SYSTIME.
    EXPECT_EQ(small->ulPropTag, prop::makeTag(0x6001, c.type));
    EXPECT_EQ(small->Value.MVl.cValues, 0u);
    EXPECT_EQ(small->Value.MVl.lpValues, nullptr);
  }
}

// Value i runs from offset i to offset i + 1, and the last one to the end of the item. Offsets
// count bytes from the start of the item, header included. One bad offset spoils only the values
// it bounds, never the whole property.
TEST(DecodeValue, CountedOffsetsMultiValues) {
  // Four values: "ab", one whose end runs backwards (null), one whose end
  // lies past the bytes (cut to "b") and a last one starting past the end.
  const Bytes item = test::cat({test::u32(4), test::u32(20), test::u32(22), test::u32(21), test::u32(90), test::text("ab")});
  // The header takes 4 + 4 * 4 = 20 bytes and the item ends at 22. The ranges are 20 to 22, then
  // 22 to 21, which is backwards, then 21 to 90, cut at 22, and finally 90 to the end, which is
  // empty.
  const Decoded s = decodeRecord(prop::PT_MV_STRING8, kItem, item);
  ASSERT_EQ(s->Value.MVszA.cValues, 4u);
  EXPECT_STREQ(s->Value.MVszA.lpValues[0], "ab");
  EXPECT_EQ(s->Value.MVszA.lpValues[1], nullptr);
  EXPECT_STREQ(s->Value.MVszA.lpValues[2], "b");
  EXPECT_STREQ(s->Value.MVszA.lpValues[3], "");

  // The same bytes read as binaries differ in the last value: a start past the end gives a string
  // that is empty but not null, whereas a binary gets a null pointer with a size of 0.
  const Decoded b = decodeRecord(prop::PT_MV_BINARY, kItem, item);
  ASSERT_EQ(b->Value.MVbin.cValues, 4u);
  EXPECT_EQ(b->Value.MVbin.lpValues[0].cb, 2u);
  EXPECT_EQ(b->Value.MVbin.lpValues[0].lpb[1], 'b');
  EXPECT_EQ(b->Value.MVbin.lpValues[1].lpb, nullptr);
  EXPECT_EQ(b->Value.MVbin.lpValues[2].cb, 1u);
  EXPECT_EQ(b->Value.MVbin.lpValues[3].cb, 0u);
  EXPECT_EQ(b->Value.MVbin.lpValues[3].lpb, nullptr);

  // Offsets stay in bytes for wide text too: 12 to 16 is four bytes, the two units "xy", and "z"
  // starts at 16.
  const Bytes wide = test::cat({test::u32(2), test::u32(12), test::u32(16), test::utf16(u"xyz")});
  const Decoded w = decodeRecord(prop::PT_MV_UNICODE, kItem, wide);
  ASSERT_EQ(w->Value.MVszW.cValues, 2u);
  EXPECT_EQ(std::u16string(w->Value.MVszW.lpValues[0]), u"xy");
  EXPECT_EQ(std::u16string(w->Value.MVszW.lpValues[1]), u"z");

  // A stored count of 0 is a valid empty value and keeps its type, while HNID 0 for the same type
  // is an error.
  const Decoded none = decodeRecord(prop::PT_MV_STRING8, kItem, test::u32(0));
  EXPECT_EQ(none->ulPropTag, prop::makeTag(0x6001, prop::PT_MV_STRING8));
  EXPECT_EQ(none->Value.MVszA.cValues, 0u);
}

// In cell mode the bytes passed in are the cell itself, so an 8-byte time is taken from them
// directly instead of through a HID. Failure is reported by the return value.
TEST(DecodeValue, CellModeTakesFixedValuesFromTheRow) {
  PcBuilder pc;
  const uint32_t hid = pc.item(test::text("cell"));
  FakeNode node = pc.node();
  void* block = nullptr;
  ASSERT_EQ(prop::MAPIAllocateBuffer(sizeof(SPropValue), &block), prop::S_OK);
  // The entry decoded into is the start of `block`, and decodeValue is given both. The owner frees
  // the allocation however the test ends.
  MapiBuffer<SPropValue> owner(static_cast<SPropValue*>(block));
  SPropValue& prop = owner[0];

  const Bytes eight = test::u64(0x0102030405060708ull);
  // The tag must be set before each call, since it is the only thing that tells decodeValue the
  // type.
  prop.ulPropTag = prop::makeTag(1, prop::PT_SYSTIME);
  EXPECT_TRUE(decodeValue(node, true, eight.data(), 8, block, prop));
  EXPECT_EQ(static_cast<uint64_t>(prop.Value.li), 0x0102030405060708ull);
  EXPECT_FALSE(decodeValue(node, true, eight.data(), 7, block, prop));

  prop.ulPropTag = prop::makeTag(1, prop::PT_OBJECT);
  // Eight bytes would be enough for the NID and size pair, but PT_OBJECT is refused as a cell
  // whatever the width.
  EXPECT_FALSE(decodeValue(node, true, eight.data(), 8, block, prop));

  // A string cell holds a 4-byte HNID that is resolved through the node, so three bytes cannot
  // name a value.
  const Bytes ref = test::u32(hid);
  prop.ulPropTag = prop::makeTag(1, prop::PT_STRING8);
  EXPECT_TRUE(decodeValue(node, true, ref.data(), 4, block, prop));
  EXPECT_STREQ(prop.Value.lpszA, "cell");
  EXPECT_FALSE(decodeValue(node, true, ref.data(), 3, block, prop));
}

// The two bad values sit after good ones, and entry i must still belong to record i. Neither fails
// the call as a whole.
TEST(ReadAllProperties, DamagedRecordsKeepTheirPlace) {
  PcBuilder pc;
  const uint32_t name = pc.item(test::utf16(u"Inbox"));
  pc.add(0x0E07, prop::PT_LONG, 9)
      .add(0x3001, prop::PT_UNICODE, name)
      .add(0x3002, prop::PT_UNICODE, kSubnode)  // no such subnode
      .add(0x3003, prop::PT_SYSTIME, makeHid(0, 60));
  const Properties p = readAll(pc.node());
  ASSERT_TRUE(p.ok);
  ASSERT_EQ(p.count, 4u);
  EXPECT_EQ(p.props[0].Value.l, 9);
  EXPECT_EQ(std::u16string(p.props[1].Value.lpszW), u"Inbox");
  expectError(p.props[2], 0x3002, prop::MAPI_E_BAD_VALUE);
  expectError(p.props[3], 0x3003, prop::MAPI_E_BAD_VALUE);
}

// Keys and data of 4 bytes each also add up to 8 bytes, the size of a property record, but a
// property context splits them into 2 and 6. The check must therefore look at both sizes and not
// at their sum.
TEST(ReadAllProperties, RecordsOfTheWrongSizeAreCorruptData) {
  test::TestHeap heap(kClientPropertyContext);
  const Bytes records = test::cat({test::u32(0x00010003), test::u32(1), test::u32(0x00020003), test::u32(2),
                                   test::u32(0x00030003), test::u32(3)});
  // The calls nest from the inside out because each structure stores the HID of the one below it:
  // records first, then the tree header, then the user root.
  heap.setUserRoot(heap.add(test::bthHeader(4, 4, 0, heap.add(records))));
  const Properties p = readAll(heap.node());
  ASSERT_TRUE(p.ok);
  ASSERT_EQ(p.count, 3u);
  for (uint32_t i = 0; i < p.count; ++i) {
    // The property ID is 0 here, since a record of the wrong shape gives no ID that could be kept.
    EXPECT_EQ(p.props[i].ulPropTag, prop::PT_ERROR);
    EXPECT_EQ(p.props[i].Value.err, prop::MAPI_E_CORRUPT_DATA);
  }
}

TEST(ReadAllProperties, TableContextGivesOneNoSupportEntryPerRowIndexRecord) {
  test::TestHeap heap(kClientTableContext);
  const Bytes rows = test::cat({test::u32(1), test::u32(0), test::u32(2), test::u32(1)});
  // 38 bytes are the 22-byte TCINFO header and two 8-byte column descriptors. Byte 1 holds the
  // column count and offset 10 the HID of the row index, whose two records give the expected
  // count.
  Bytes tcinfo(38, 0);
  tcinfo[1] = 2;
  storeU32(tcinfo.data() + 10, heap.add(test::bthHeader(4, 4, 0, heap.add(rows))));
  heap.setUserRoot(heap.add(tcinfo));
  const Properties p = readAll(heap.node());
  ASSERT_TRUE(p.ok);
  ASSERT_EQ(p.count, 2u);
  EXPECT_EQ(p.props[1].ulPropTag, prop::PT_ERROR);
  EXPECT_EQ(p.props[1].Value.err, prop::MAPI_E_NO_SUPPORT);
}

// The result alone does not show that anything was read: callers have to look at the count, and
// the array is null when there is none.
TEST(ReadAllProperties, UnreachableContextGivesTrueAndNothing) {
  FakeNode missing(std::vector<std::optional<Bytes>>{std::nullopt});
  const Properties p = readAll(missing);
  EXPECT_TRUE(p.ok);
  EXPECT_EQ(p.count, 0u);
  EXPECT_EQ(p.props.get(), nullptr);
  const Properties empty = readAll(PcBuilder().node());
  EXPECT_TRUE(empty.ok);
  EXPECT_EQ(empty.count, 0u);
}

// On success the caller owns the entry and frees it before the next call overwrites the pointer.
// On failure the pointer comes back null.
TEST(ReadProperty, ExactTagOnly) {
  PcBuilder pc;
  const uint32_t subject = pc.item(test::utf16(u"Hi"));
  pc.add(0x0037, prop::PT_UNICODE, subject).add(0x0039, prop::PT_SYSTIME, makeHid(0, 50)).add(0x0E08, prop::PT_LONG, 77);
  FakeNode node = pc.node();

  SPropValue* prop = nullptr;
  ASSERT_TRUE(readProperty(node, 0x0E080003, prop));
  EXPECT_EQ(prop->Value.l, 77);
  prop::MAPIFreeBuffer(prop);

  ASSERT_TRUE(readProperty(node, 0x0037001F, prop));
  EXPECT_EQ(std::u16string(prop->Value.lpszW), u"Hi");
  prop::MAPIFreeBuffer(prop);

  // `prop` still holds the address freed just above, so the null check shows that a failed call
  // clears it instead of leaving it dangling.
  EXPECT_FALSE(readProperty(node, 0x0037001E, prop));  // stored as Unicode
  EXPECT_EQ(prop, nullptr);
  EXPECT_FALSE(readProperty(node, 0x00390040, prop));  // damaged HID: the error entry is not returned
  EXPECT_EQ(prop, nullptr);

  // Property ID 0 is turned down before the node is touched, which the unchanged read counter
  // proves.
  const size_t reads = node.blockReads;
  EXPECT_FALSE(readProperty(node, 0x00000001, prop));
  EXPECT_EQ(node.blockReads, reads);
}

// Each block builds its own node, so a code page property from one case cannot affect the next.
TEST(SourceStringProperty, EightBitThenUnicodeAsUtf8) {
  {
    PcBuilder pc;
    // 0xE9 is U+00E9 in Windows-1252, which UTF-8 writes as C3 A9.
    pc.add(0x3001, prop::PT_STRING8, pc.item({'C', 'a', 'f', 0xE9}));
    EXPECT_EQ(sourceDisplayName(pc.node()), "Caf\xC3\xA9");  // Windows-1252 by default
  }
  {
    PcBuilder pc;
    // In code page 1251 the bytes C0 and E1 are U+0410 and U+0431. Windows-1252 would turn them
    // into accented Latin letters.
    pc.add(0x3001, prop::PT_STRING8, pc.item({0xC0, 0xE1})).add(0x3FFD, prop::PT_LONG, 1251);
    EXPECT_EQ(sourceDisplayName(pc.node()), "\xD0\x90\xD0\xB1");  // Cyrillic code page named by the node
  }
  {
    // Labelled US-ASCII, read as Windows-1252 as the writer reads it: the en dash stays.
    PcBuilder pc;
    pc.add(0x3001, prop::PT_STRING8, pc.item({'a', 0x96, 'z'})).add(0x3FDE, prop::PT_LONG, 20127);
    EXPECT_EQ(sourceDisplayName(pc.node()), "a\xE2\x80\x93z");
  }
  {
    // A code page of 0 names none.
    PcBuilder pc;
    // With 0x3FDE set to 0 the search goes on to 0x3FFD, so 0xE9 is read in 1251 as U+0439, or D0
    // B9. Stopping at the 0 would give the C3 A9 of the first case.
    pc.add(0x3001, prop::PT_STRING8, pc.item({'C', 'a', 'f', 0xE9})).add(0x3FDE, prop::PT_LONG, 0).add(0x3FFD, prop::PT_LONG, 1251);
    EXPECT_EQ(sourceDisplayName(pc.node()), "Caf\xD0\xB9");
  }
  {
    PcBuilder pc;
    // The last character is a surrogate pair in UTF-16. It must become one 4-byte sequence, not
    // two of 3 bytes.
    pc.add(0x3001, prop::PT_UNICODE, pc.item(test::utf16(u"\u65e5\u672c \U0001F600")));
    EXPECT_EQ(sourceDisplayName(pc.node()), "\xE6\x97\xA5\xE6\x9C\xAC \xF0\x9F\x98\x80");
  }
  {
    PcBuilder pc;
    // The display name comes from 0x3001 alone. A node with only a subject gives an empty name and
    // not the subject.
    pc.add(0x0037, prop::PT_UNICODE, pc.item(test::utf16(u"x")));
    EXPECT_EQ(sourceDisplayName(pc.node()), "");
    EXPECT_EQ(sourceStringProperty(pc.node(), 0x0037), "x");
  }
  {
    test::TestHeap heap(kClientTableContext);
    EXPECT_EQ(sourceDisplayName(heap.node()), "");
  }
}

TEST(BinaryValue, CopiesOnlyBinaries) {
  uint8_t data[3] = {1, 2, 3};
  SPropValue prop{};
  prop.ulPropTag = prop::makeTag(0x0FFF, prop::PT_BINARY);
  prop.Value.bin = {3, data};
  // Starts with a byte in it so that appending instead of replacing would show.
  Bytes bytes{9};
  binaryValue(prop, bytes);
  EXPECT_EQ(bytes, (Bytes{1, 2, 3}));
  // Only the tag changes and the union still holds the binary, so the type alone decides. For
  // other types the output is cleared, not left as it was.
  prop.ulPropTag = prop::makeTag(0x0FFF, prop::PT_MV_BINARY);
  binaryValue(prop, bytes);
  EXPECT_TRUE(bytes.empty());
}

}  // namespace
}  // namespace veltra::ltp
