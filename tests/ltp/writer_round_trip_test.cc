// What the PST writer's property and table context builders lay out reads
// back value for value: the writer and this reader share the layouts but not
// the code that walks them, so each checks the other.
#include <gtest/gtest.h>

#include <cstring>

#include "engine/ltp/property_context.h"
#include "engine/ltp/table_context.h"
#include "engine/prop/mapi_memory.h"
#include "engine/pst/property_context_builder.h"
#include "engine/pst/table_context_builder.h"
#include "tests/ltp/fake_node.h"

namespace veltra::ltp {
namespace {

using prop::SPropValue;
using test::Bytes;
using test::FakeNode;

// The writer's node content cut into data blocks as the node database writer
// cuts it, with its subnodes.
FakeNode nodeOf(const pst::NodeContent& content, size_t blockSize) {
  std::vector<Bytes> blocks;
  // The last block may be shorter than the others, and empty content gives a node with no blocks.
  for (size_t at = 0; at < content.data.size(); at += blockSize) {
    const size_t end = std::min(content.data.size(), at + blockSize);
    blocks.emplace_back(content.data.begin() + static_cast<std::ptrdiff_t>(at),
                        content.data.begin() + static_cast<std::ptrdiff_t>(end));
  }
  FakeNode node(blocks);
  // The node has to report the size its blocks were cut by, as it differs between the two formats.
  node.blockDataSize = blockSize;
  // Subnodes are converted recursively, with the same block size at every depth.
  for (const pst::Subnode& sub : content.subnodes) node.addSubnode(sub.nid, nodeOf(sub.content, blockSize));
  return node;
}

// Zeroes the union first, so bytes a narrow type leaves unset are defined.
SPropValue value(uint16_t id, uint16_t type) {
  SPropValue v{};
  v.ulPropTag = prop::makeTag(id, type);
  return v;
}

// Compares what the values mean, not the raw union, since strings, binaries and arrays sit at
// different addresses on each side. The tags must match first because the type picks which member
// is read on both. An ASSERT here leaves only this helper; the caller's loop goes on.
void expectSameValue(const SPropValue& want, const SPropValue& got) {
  ASSERT_EQ(got.ulPropTag, want.ulPropTag);
  switch (prop::propType(want.ulPropTag)) {
    case prop::PT_STRING8:
      EXPECT_STREQ(got.Value.lpszA, want.Value.lpszA);
      break;
    case prop::PT_UNICODE:
      EXPECT_EQ(std::u16string(got.Value.lpszW), std::u16string(want.Value.lpszW));
      break;
    case prop::PT_BINARY:
      ASSERT_EQ(got.Value.bin.cb, want.Value.bin.cb);
      EXPECT_EQ(std::memcmp(got.Value.bin.lpb, want.Value.bin.lpb, want.Value.bin.cb), 0);
      break;
    case prop::PT_CLSID:
      EXPECT_EQ(std::memcmp(got.Value.lpguid, want.Value.lpguid, 16), 0);
      break;
    case prop::PT_MV_LONG:
      ASSERT_EQ(got.Value.MVl.cValues, want.Value.MVl.cValues);
      EXPECT_EQ(std::memcmp(got.Value.MVl.lpValues, want.Value.MVl.lpValues, 4 * want.Value.MVl.cValues), 0);
      break;
    case prop::PT_MV_UNICODE:
      ASSERT_EQ(got.Value.MVszW.cValues, want.Value.MVszW.cValues);
      for (uint32_t i = 0; i < want.Value.MVszW.cValues; ++i) {
        EXPECT_EQ(std::u16string(got.Value.MVszW.lpValues[i]), std::u16string(want.Value.MVszW.lpValues[i]));
      }
      break;
    case prop::PT_I2:
      EXPECT_EQ(got.Value.i, want.Value.i);
      break;
    case prop::PT_BOOLEAN:
      // Compares truth only, so any nonzero representation of true is accepted.
      EXPECT_EQ(got.Value.b != 0, want.Value.b != 0);
      break;
    case prop::PT_LONG:
    case prop::PT_R4:
      // PT_R4 is compared by its bits through `ul`, which makes it an exact match.
      EXPECT_EQ(got.Value.ul, want.Value.ul);
      break;
    default:
      // Takes the remaining types as 8 bytes, so PT_DOUBLE is compared by its bits. A type held by
      // pointer that is added to Sample needs its own case, or this would compare addresses.
      EXPECT_EQ(got.Value.li, want.Value.li);
  }
}

// The entries in `props` point into the other members, so a Sample must stay where it was built
// and outlive every use of them. A copy would still point into the original.
struct Sample {
  std::vector<SPropValue> props;
  std::u16string subject = u"Quarterly figures \u00e9t\u00e9";
  std::string className = "IPM.Note";
  std::vector<uint8_t> small = {1, 2, 3, 4, 5};
  std::vector<uint8_t> large = std::vector<uint8_t>(9000, 0x42);  // too big for the heap: a subnode
  prop::GUID guid{0x01020304, 0x0506, 0x0708, {9, 10, 11, 12, 13, 14, 15, 16}};
  int32_t longs[3] = {-1, 0, 7};
  char16_t a[2] = {u'a', 0};
  char16_t bc[3] = {u'b', u'c', 0};
  // Must come after `a` and `bc`, whose addresses it holds.
  char16_t* strings[2] = {a, bc};

  // Covers inline, heap-held and subnode values. The entries are not in ID order, 0x0037 coming
  // before 0x001A, so the builder also has to cope with unsorted input. The negative numbers would
  // show a lost sign or a wrong widening.
  Sample() {
    SPropValue v = value(0x0037, prop::PT_UNICODE);
    v.Value.lpszW = subject.data();
    props.push_back(v);
    v = value(0x001A, prop::PT_STRING8);
    v.Value.lpszA = className.data();
    props.push_back(v);
    v = value(0x0E07, prop::PT_LONG);
    v.Value.l = 0x11;
    props.push_back(v);
    v = value(0x0E1B, prop::PT_BOOLEAN);
    v.Value.b = 1;
    props.push_back(v);
    v = value(0x3A4D, prop::PT_I2);
    v.Value.i = -2;
    props.push_back(v);
    v = value(0x0039, prop::PT_SYSTIME);
    v.Value.li = 0x01D0000012345678;
    props.push_back(v);
    v = value(0x0E19, prop::PT_I8);
    v.Value.li = -5;
    props.push_back(v);
    v = value(0x6002, prop::PT_DOUBLE);
    v.Value.dbl = 2.5;
    props.push_back(v);
    v = value(0x0FFF, prop::PT_BINARY);
    v.Value.bin = {static_cast<prop::ULONG>(small.size()), small.data()};
    props.push_back(v);
    v = value(0x1009, prop::PT_BINARY);
    v.Value.bin = {static_cast<prop::ULONG>(large.size()), large.data()};
    props.push_back(v);
    v = value(0x3A52, prop::PT_CLSID);
    v.Value.lpguid = &guid;
    props.push_back(v);
    v = value(0x6003, prop::PT_MV_LONG);
    v.Value.MVl = {3, longs};
    props.push_back(v);
    v = value(0x3A58, prop::PT_MV_UNICODE);
    v.Value.MVszW = {2, strings};
    props.push_back(v);
  }
  // Matches the whole tag, type included, and gives null when the sample has no such property.
  const SPropValue* find(prop::ULONG tag) const {
    for (const SPropValue& p : props) {
      if (p.ulPropTag == tag) return &p;
    }
    return nullptr;
  }
};

TEST(WriterRoundTrip, PropertyContextReadsBackEveryValue) {
  const Sample sample;
  // Both formats are checked because they differ in the data bytes a block holds: 8176 for Unicode
  // and 8180 for ANSI.
  for (ndb::LayoutKind format : {ndb::LayoutKind::Unicode, ndb::LayoutKind::Ansi}) {
    pst::SubnodeNidAllocator nids;
    const pst::NodeContent content = pst::buildPropertyContext(sample.props.data(), sample.props.size(), format, nids);
    const FakeNode node = nodeOf(content, format == ndb::LayoutKind::Unicode ? 8176 : 8180);
    uint32_t count = 0;
    SPropValue* raw = nullptr;
    ASSERT_TRUE(readAllProperties(node, count, raw));
    prop::MapiBuffer<SPropValue> props(raw);
    // With equal counts, and each tag read found in the sample, an added or lost property shows up
    // here or in the loop.
    ASSERT_EQ(count, sample.props.size());
    for (uint32_t i = 0; i < count; ++i) {
      // Looks up by tag since the reader returns the properties in the order of the stored
      // context, not in that of the sample.
      const SPropValue* want = sample.find(props[i].ulPropTag);
      ASSERT_NE(want, nullptr) << std::hex << props[i].ulPropTag;
      expectSameValue(*want, props[i]);
    }
    // Reads the subject once more through the string path, which turns each U+00E9 into the UTF-8
    // bytes C3 A9.
    EXPECT_EQ(sourceStringProperty(node, 0x0037), "Quarterly figures \xC3\xA9t\xC3\xA9");
  }
}

TEST(WriterRoundTrip, TableContextReadsBackEveryRow) {
  const Sample sample;
  const std::vector<prop::ULONG> tags = {0x0037001F, 0x0E070003, 0x0E1B000B, 0x00390040, 0x0FFF0102};
  for (ndb::LayoutKind format : {ndb::LayoutKind::Unicode, ndb::LayoutKind::Ansi}) {
    pst::TableContextBuilder builder(format, tags);
    const int rowCount = 700;  // enough rows to put the row matrix in a subnode of several blocks
    for (int r = 0; r < rowCount; ++r) {
      std::vector<SPropValue> row;
      for (prop::ULONG tag : tags) row.push_back(*sample.find(tag));
      // Index 1 is the column 0x0E070003. Holding the row number, it identifies each row when read
      // back, so the check does not depend on row order.
      row[1].Value.l = r;
      // Odd rows pass 5 - 1 = 4 values, which leaves out the last tag, 0x0FFF0102. Row IDs step by
      // 32, so they stay distinct and keep the same low five bits, the node type.
      builder.setRow(static_cast<uint32_t>(0x200024 + 32 * r), row.data(), row.size() - (r % 2));
    }
    pst::SubnodeNidAllocator nids;
    const FakeNode node = nodeOf(builder.build(nids), format == ndb::LayoutKind::Unicode ? 8176 : 8180);
    std::vector<prop::ULONG> columns;
    std::vector<SPropValue*> rows;
    ASSERT_TRUE(readTable(node, columns, rows));
    ASSERT_EQ(rows.size(), static_cast<size_t>(rowCount));
    std::vector<bool> seen(rowCount);
    for (SPropValue* row : rows) {
      // Finds the row number by its tag because the columns read back need not be in the order of
      // `tags`.
      int number = -1;
      for (size_t c = 0; c < columns.size(); ++c) {
        if (columns[c] == 0x0E070003) number = row[c].Value.l;
      }
      // Both bounds must hold before `number` indexes `seen`. It stays -1 when the column is
      // missing.
      ASSERT_GE(number, 0);
      ASSERT_LT(number, rowCount);
      seen[number] = true;
      for (size_t c = 0; c < columns.size(); ++c) {
        const SPropValue* want = sample.find(columns[c]);
        // Skips columns the sample knows nothing of, and the number column, whose value was
        // replaced for each row.
        if (want == nullptr || columns[c] == 0x0E070003) continue;
        if (columns[c] == 0x0FFF0102 && number % 2) {
          EXPECT_EQ(row[c].ulPropTag, 0x0FFF000Au);  // absent from odd rows
          continue;
        }
        expectSameValue(*want, row[c]);
      }
    }
    // There are exactly 700 rows, so 700 different numbers seen mean that each row came back once
    // and none twice.
    EXPECT_EQ(std::count(seen.begin(), seen.end(), true), rowCount);
    // The rows are raw allocations owned by the caller, so each format's set is freed before the
    // next round.
    freeRows(rows);
  }
}

}  // namespace
}  // namespace veltra::ltp
