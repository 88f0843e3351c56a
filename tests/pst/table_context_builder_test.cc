/*
 * Checks the table contexts that TableContextBuilder lays out, in three ways. BuiltTc takes a
 * built node apart, from the heap header to the column descriptions, the row index and the row
 * matrix, so that tests can compare offsets, existence bits and single cells. The round-trip tests
 * pass the node to ltp::readTable and compare the property values that come back. The spill test
 * builds the same rows once in memory and once through a spill file and compares the two nodes
 * with all their subnodes. Every test covers both the ANSI and the Unicode layout.
 */
#include "engine/pst/table_context_builder.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <map>
#include <span>
#include <stdexcept>
#include <string>

#include "engine/ltp/table_context.h"
#include "tests/pst/heap_image.h"
#include "tests/pst/reader_node.h"
#include "tests/pst/sample_values.h"
#include "tests/support/corpus.h"

namespace veltra::pst {
namespace {

using namespace prop;
using testing::HeapImage;
using testing::hnidBytes;
using testing::prop;

// A built table context read back through the shared layouts.
struct BuiltTc {
  LayoutKind format;
  // Must stay declared before heap: members are initialized in declaration order, and heap is cut
  // from this node's data.
  NodeContent node;
  HeapImage heap;
  ltp::TcInfo info;
  std::vector<ltp::TcColumn> columns;
  std::vector<std::vector<uint8_t>> rows;  // row images in slot order
  std::map<uint32_t, uint32_t> rowIndex;   // row ID -> slot
  ltp::BthHeader rowIndexHeader;

  // Follows the references in the order they are stored: the heap header names the table
  // description, which names the row index and the row matrix. The checks are EXPECTs because
  // gtest's ASSERT macros cannot be used in a constructor, so reading goes on after a failure.
  BuiltTc(const TableContextBuilder& builder, LayoutKind f, SubnodeNidAllocator&& nids = {})
      : format(f), node(builder.build(nids)), heap(node.data, f) {
    EXPECT_EQ(heap.header.bClientSig, ltp::kClientTableContext);
    const std::vector<uint8_t> tcinfo = heap.item(heap.header.hidUserRoot);
    EXPECT_GE(tcinfo.size(), ltp::TcInfo::kHeaderSize);
    info = ltp::TcInfo::read(tcinfo.data());
    EXPECT_EQ(info.bType, ltp::kClientTableContext);
    EXPECT_EQ(tcinfo.size(), ltp::TcInfo::kHeaderSize + ltp::TcColumn::kSize * info.cCols);
    for (size_t i = 0; i < info.cCols; ++i) {
      columns.push_back(ltp::TcColumn::read(tcinfo.data() + ltp::TcInfo::kHeaderSize + 8 * i));
    }
    EXPECT_EQ(info.hidIndex, 0u);

    ltp::BthHeader& bth = rowIndexHeader;
    // A record is the 4-byte row ID followed by the row's slot, 4 bytes wide in Unicode and 2 in
    // ANSI, so 8 or 6 bytes in all. bthRecords fails the test unless keys strictly ascend, so a
    // repeated row ID cannot vanish unnoticed in the map.
    for (const auto& r : heap.bthRecords(info.hidRowIndex, &bth)) {
      rowIndex[ltp::loadU32(r.data())] = f == LayoutKind::Unicode ? ltp::loadU32(r.data() + 4) : ltp::loadU16(r.data() + 4);
    }
    EXPECT_EQ(bth.cbKey, 4);
    EXPECT_EQ(bth.cbEnt, ltp::rowIndexDataSize(f == LayoutKind::Unicode));

    // The end of the existence bitmap is also the end of the row, hence the row size.
    const size_t rowSize = info.rgib[ltp::TCI_bm];
    if (info.hnidRows == 0) return;
    // The rows are in a subnode, each block holding whole rows from its start.
    EXPECT_EQ(info.hnidRows & 0x1F, ltp::kNidTypeLtp);
    {
      const std::vector<uint8_t> data = hnidBytes(heap, node, info.hnidRows);
      const auto blocks = testing::cutBlocks(data, f);
      for (size_t b = 0; b < blocks.size(); ++b) {
        // A row never crosses a block boundary; what is left at the end of a full block is zero.
        // With 45-byte rows, a block of 8176 bytes holds 181 rows and 31 zero bytes. The last
        // block may be shorter and has no such padding to check.
        if (b + 1 < blocks.size()) {
          EXPECT_EQ(blocks[b].size() / rowSize, maxDataBlockSize(f) / rowSize);
          EXPECT_EQ(std::count(blocks[b].begin() + (blocks[b].size() / rowSize) * rowSize, blocks[b].end(), 0),
                    static_cast<long>(blocks[b].size() % rowSize));
        }
        addRows({blocks[b].begin(), blocks[b].begin() + (blocks[b].size() / rowSize) * rowSize}, rowSize);
      }
    }
  }
  // Appends to the rows of earlier blocks, so a row's position in the vector is its slot in the
  // whole matrix. At 181 rows a block, slot 200 is row 19 of the second block, counted from 0.
  void addRows(const std::vector<uint8_t>& bytes, size_t rowSize) {
    EXPECT_EQ(bytes.size() % rowSize, 0u);
    for (size_t at = 0; at + rowSize <= bytes.size(); at += rowSize) {
      rows.emplace_back(bytes.begin() + at, bytes.begin() + at + rowSize);
    }
  }
  // An unknown tag fails the test, yet the method must still return a reference, so it falls back
  // to the first column; columns must not be empty.
  const ltp::TcColumn& column(ULONG tag) const {
    for (const auto& c : columns) {
      if (c.tag == tag) return c;
    }
    ADD_FAILURE() << "no column " << std::hex << tag;
    return columns.front();
  }
  // The bitmap starts where the 1-byte cells end, and the column's iBit picks the bit in it.
  bool exists(const std::vector<uint8_t>& row, ULONG tag) const {
    return ltp::cellExists(row.data() + info.rgib[ltp::TCI_1b], column(tag).iBit);
  }
  std::vector<uint8_t> cell(const std::vector<uint8_t>& row, ULONG tag) const {
    const ltp::TcColumn& c = column(tag);
    return {row.begin() + c.ibData, row.begin() + c.ibData + c.cbData};
  }
  // For columns at least 4 bytes wide: four bytes are loaded from the copied cell. The copy lives
  // until the load is done.
  uint32_t cell32(const std::vector<uint8_t>& row, ULONG tag) const { return ltp::loadU32(cell(row, tag).data()); }
  // The cell holds a HNID that leads to a heap allocation or a subnode. HNID 0 gives no bytes, for
  // an absent cell as for an empty value; exists() tells the two apart.
  std::vector<uint8_t> variableCell(const std::vector<uint8_t>& row, ULONG tag) const {
    return hnidBytes(heap, node, cell32(row, tag));
  }
  // Goes from the row index to the slot, then checks that the row found there carries the same row
  // ID in its own cell, so index and matrix must agree. An ID missing from the index throws from
  // at().
  const std::vector<uint8_t>& rowById(uint32_t rowId) const {
    EXPECT_EQ(rowIndex.count(rowId), 1u) << rowId;
    const std::vector<uint8_t>& row = rows.at(rowIndex.at(rowId));
    EXPECT_EQ(cell32(row, ltp::kTagLtpRowId), rowId);
    return row;
  }
};

class TableContextBuilderTest : public ::testing::TestWithParam<LayoutKind> {};

// Together these columns cover each fixed cell width, 8, 4, 2 and 1 bytes, and the variable-size
// types, whose cells are 4-byte HNIDs.
const ULONG kSubject = makeTag(0x0037, PT_UNICODE);
const ULONG kDelivery = makeTag(0x0E06, PT_SYSTIME);
const ULONG kFlags = makeTag(0x0E07, PT_LONG);
const ULONG kHasAttach = makeTag(0x0E1B, PT_BOOLEAN);
const ULONG kImportance16 = makeTag(0x0017, PT_I2);
const ULONG kSearchKey = makeTag(0x300B, PT_BINARY);
const ULONG kRatio = makeTag(0x6700, PT_DOUBLE);
const ULONG kKeywords = makeTag(0x6701, PT_MV_STRING8);

TEST_P(TableContextBuilderTest, ColumnsAreSortedByTagAndRowsGroupedBySize) {
  // Repeats, types no cell holds and the builder's own columns are dropped.
  TableContextBuilder builder(GetParam(), {kSubject, kHasAttach, kDelivery, kFlags, kImportance16, kSearchKey,
                                           kRatio, kKeywords, kFlags, makeTag(0x0E13, PT_OBJECT),
                                           makeTag(0x0E14, PT_ERROR), ltp::kTagLtpRowVersion});
  BuiltTc tc(builder, GetParam());
  // Twelve tags go in. The repeated kFlags, the object, the error and the row version are dropped,
  // which leaves eight; the builder's own row ID and row version make ten.
  ASSERT_EQ(tc.info.cCols, 10);
  for (size_t i = 1; i < tc.columns.size(); ++i) EXPECT_LT(tc.columns[i - 1].tag, tc.columns[i].tag);

  // The builder's own two columns take the first 8 bytes and the first two bits of each row,
  // although their tags are not the lowest.
  EXPECT_EQ(tc.column(ltp::kTagLtpRowId).ibData, 0);
  EXPECT_EQ(tc.column(ltp::kTagLtpRowId).iBit, 0);
  EXPECT_EQ(tc.column(ltp::kTagLtpRowVersion).ibData, 4);
  EXPECT_EQ(tc.column(ltp::kTagLtpRowVersion).iBit, 1);
  // 8-byte cells from 8, then 4-byte (HNIDs too), then 2, then 1, then CEB.
  const std::map<ULONG, std::pair<int, int>> layout = {
      {kDelivery, {8, 8}},   {kRatio, {16, 8}},  {kSubject, {24, 4}},      {kFlags, {28, 4}},
      {kSearchKey, {32, 4}}, {kKeywords, {36, 4}}, {kImportance16, {40, 2}}, {kHasAttach, {42, 1}}};
  for (const auto& [tag, where] : layout) {
    EXPECT_EQ(tc.column(tag).ibData, where.first) << std::hex << tag;
    EXPECT_EQ(tc.column(tag).cbData, where.second) << std::hex << tag;
  }
  // Each entry is the end of a group: 8 bytes of own columns, two 8-byte and four 4-byte cells end
  // at 40, the 2-byte cell at 42, the 1-byte cell at 43. Ten columns need ten bits, so 2 bytes of
  // bitmap, and the row ends at 45.
  EXPECT_EQ(tc.info.rgib[ltp::TCI_4b], 40);
  EXPECT_EQ(tc.info.rgib[ltp::TCI_2b], 42);
  EXPECT_EQ(tc.info.rgib[ltp::TCI_1b], 43);
  EXPECT_EQ(tc.info.rgib[ltp::TCI_bm], 45);
  // Every column has its own CEB bit.
  std::vector<bool> bits(tc.columns.size());
  for (const auto& c : tc.columns) {
    // Ten bits that are all below 10 and never repeat must be exactly 0 to 9, so the bitmap has no
    // gaps.
    ASSERT_LT(c.iBit, bits.size());
    EXPECT_FALSE(bits[c.iBit]);
    bits[c.iBit] = true;
  }
  // No rows: no matrix, an empty row index.
  EXPECT_EQ(tc.info.hnidRows, 0u);
  EXPECT_TRUE(tc.rowIndex.empty());
  EXPECT_TRUE(tc.node.subnodes.empty());
}

TEST_P(TableContextBuilderTest, RowsHoldTheirCellsAndExistenceBits) {
  TableContextBuilder builder(GetParam(), {kSubject, kDelivery, kFlags, kHasAttach, kImportance16, kSearchKey});
  static char16_t subject[] = u"Grüße";
  static uint8_t key[] = {1, 2, 3};
  // The last three properties must leave no trace: one has no column, one has the subject's ID but
  // the 8-bit text type, and one tries to set the row ID.
  std::vector<SPropValue> full = {prop(kSubject), prop(kDelivery), prop(kFlags), prop(kHasAttach),
                                  prop(kImportance16), prop(kSearchKey), prop(makeTag(0x0E08, PT_LONG)),
                                  prop(makeTag(0x0037, PT_STRING8)), prop(ltp::kTagLtpRowId)};
  full[0].Value.lpszW = subject;
  full[1].Value.ft = {0x01020304, 0x05060708};
  full[2].Value.l = 0x11;
  full[3].Value.b = 1;
  full[4].Value.i = -3;
  full[5].Value.bin = {3, key};
  full[6].Value.l = 99;  // not a column
  full[8].Value.l = 77;  // the builder sets the row ID itself
  builder.setRow(0x200024, full.data(), full.size());
  std::vector<SPropValue> partial = {prop(kFlags), prop(kSearchKey)};
  partial[0].Value.l = 0x22;
  partial[1].Value.bin = {0, nullptr};
  builder.setRow(0x200044, partial.data(), partial.size());
  EXPECT_EQ(builder.rowCount(), 2u);

  BuiltTc tc(builder, GetParam());
  ASSERT_EQ(tc.rows.size(), 2u);
  ASSERT_EQ(tc.rowIndex.size(), 2u);
  const auto& a = tc.rowById(0x200024);
  for (ULONG tag : {kSubject, kDelivery, kFlags, kHasAttach, kImportance16, kSearchKey, ltp::kTagLtpRowId,
                    ltp::kTagLtpRowVersion}) {
    EXPECT_TRUE(tc.exists(a, tag)) << std::hex << tag;
  }
  // Text is stored as UTF-16, low byte first and without its terminator: five characters make ten
  // bytes.
  EXPECT_EQ(tc.variableCell(a, kSubject),
            std::vector<uint8_t>({'G', 0, 'r', 0, 0xFC, 0, 0xDF, 0, 'e', 0}));
  // The low half of the time comes first, each half with its low byte first. The importance of -3
  // below is 0xFFFD and so is stored as FD FF.
  EXPECT_EQ(tc.cell(a, kDelivery), std::vector<uint8_t>({4, 3, 2, 1, 8, 7, 6, 5}));
  EXPECT_EQ(tc.cell32(a, kFlags), 0x11u);
  EXPECT_EQ(tc.cell(a, kHasAttach), std::vector<uint8_t>({1}));
  EXPECT_EQ(tc.cell(a, kImportance16), std::vector<uint8_t>({0xFD, 0xFF}));
  EXPECT_EQ(tc.variableCell(a, kSearchKey), std::vector<uint8_t>({1, 2, 3}));

  const auto& b = tc.rowById(0x200044);
  EXPECT_FALSE(tc.exists(b, kSubject));
  EXPECT_EQ(tc.cell32(b, kSubject), 0u);  // absent cells are zero
  EXPECT_EQ(tc.cell(b, kDelivery), std::vector<uint8_t>(8, 0));
  EXPECT_FALSE(tc.exists(b, kDelivery));
  EXPECT_FALSE(tc.exists(b, kHasAttach));
  EXPECT_TRUE(tc.exists(b, kFlags));
  EXPECT_EQ(tc.cell32(b, kFlags), 0x22u);
  // The search key was set with zero bytes and the subject was not set at all. Both cells hold 0,
  // so the existence bit alone separates an empty value from a missing one.
  EXPECT_TRUE(tc.exists(b, kSearchKey));
  EXPECT_EQ(tc.cell32(b, kSearchKey), 0u);  // empty values have HNID 0
  EXPECT_NE(tc.cell32(a, ltp::kTagLtpRowVersion), tc.cell32(b, ltp::kTagLtpRowVersion));
}

TEST_P(TableContextBuilderTest, RowsCanBeReplacedAndRemoved) {
  TableContextBuilder builder(GetParam(), {kFlags});
  for (uint32_t id = 1; id <= 5; ++id) {
    SPropValue v = prop(kFlags);
    v.Value.l = static_cast<int32_t>(id);
    builder.setRow(id << 5, &v, 1);
  }
  // Setting a row ID that is already there replaces the row. After the removals, one of them
  // repeated without effect, rows 1, 3 and 4 of the five remain.
  SPropValue v = prop(kFlags);
  v.Value.l = 300;
  builder.setRow(3 << 5, &v, 1);
  builder.removeRow(2 << 5);
  builder.removeRow(2 << 5);
  builder.removeRow(5 << 5);
  EXPECT_EQ(builder.rowCount(), 3u);
  EXPECT_TRUE(builder.hasRow(3 << 5));
  EXPECT_FALSE(builder.hasRow(2 << 5));

  BuiltTc tc(builder, GetParam());
  ASSERT_EQ(tc.rows.size(), 3u);
  ASSERT_EQ(tc.rowIndex.size(), 3u);
  EXPECT_EQ(tc.cell32(tc.rowById(1 << 5), kFlags), 1u);
  EXPECT_EQ(tc.cell32(tc.rowById(3 << 5), kFlags), 300u);
  EXPECT_EQ(tc.cell32(tc.rowById(4 << 5), kFlags), 4u);
}

// Thousands of rows: the matrix moves into a subnode of several blocks, each
// holding whole rows; the row index needs an index level; large cells go to
// subnodes of their own.
TEST_P(TableContextBuilderTest, ManyRowsSpanSeveralMatrixBlocks) {
  const LayoutKind format = GetParam();
  TableContextBuilder builder(format, {kSubject, kFlags, kDelivery, kHasAttach, kSearchKey});
  std::vector<std::u16string> subjects;
  for (int i = 0; i < 3000; ++i) {
    subjects.push_back(u"Message " + std::u16string(static_cast<size_t>(i % 40), u'x'));
  }
  // Larger than the heap's largest allocation of 3580 bytes, so this value has to go to a subnode.
  std::vector<uint8_t> bigKey(5000, 0x5A);
  for (uint32_t i = 0; i < 3000; ++i) {
    std::vector<SPropValue> row = {prop(kSubject), prop(kFlags), prop(kDelivery)};
    row[0].Value.lpszW = subjects[i].data();
    row[1].Value.l = static_cast<int32_t>(i);
    row[2].Value.ft = {i, ~i};
    if (i == 1234) {
      row.push_back(prop(kSearchKey));
      row.back().Value.bin = {static_cast<ULONG>(bigKey.size()), bigKey.data()};
    }
    // Row IDs out of order: the row index must still be sorted.
    builder.setRow(((i * 2654435761u) % 100000 + 1) << 5 | 0x04, row.data(), row.size());
  }
  BuiltTc tc(builder, format);
  // The full count also shows that no two computed row IDs collided, since a repeated ID would
  // have replaced an earlier row.
  ASSERT_EQ(tc.rows.size(), 3000u);
  ASSERT_EQ(tc.rowIndex.size(), 3000u);
  EXPECT_FALSE(ltp::hnidIsHid(tc.info.hnidRows));
  EXPECT_EQ(tc.info.hnidRows & 0x1F, ltp::kNidTypeLtp);
  // A leaf of at most 3580 bytes holds 447 Unicode records of 8 bytes or 596 ANSI records of 6. So
  // 3000 rows need at least 7 or 6 leaves, and one index level is enough to reach them.
  EXPECT_EQ(tc.rowIndexHeader.bIdxLevels, 1);
  const size_t rowSize = tc.info.rgib[ltp::TCI_bm];
  // A row here is 30 bytes: 28 for the 8-byte and 4-byte cells, 1 for the boolean and 1 for seven
  // existence bits. That makes 90000 bytes, far more than three blocks.
  EXPECT_GT(3000 * rowSize, 3 * maxDataBlockSize(format));
  EXPECT_GT(tc.heap.blocks.size(), 1u);
  for (uint32_t i = 0; i < 3000; ++i) {
    // Must repeat the formula used when the row was set. For i = 1 it gives 35762 << 5 | 4 =
    // 1144388, for i = 2 the smaller 4227 << 5 | 4 = 135268, because the product wraps at 32 bits.
    const auto& row = tc.rowById(((i * 2654435761u) % 100000 + 1) << 5 | 0x04);
    EXPECT_EQ(tc.cell32(row, kFlags), i);
    std::vector<uint8_t> subject;
    for (char16_t c : subjects[i]) subject.insert(subject.end(), {static_cast<uint8_t>(c), 0});
    EXPECT_EQ(tc.variableCell(row, kSubject), subject) << i;
    EXPECT_EQ(tc.exists(row, kSearchKey), i == 1234);
    if (i == 1234) {
      EXPECT_EQ(tc.variableCell(row, kSearchKey), bigKey);
    }
  }
}

// The ANSI row index has 2 bytes for a row's slot.
TEST(TableContextBuilderLimits, AnsiTableHoldsAtMost65536Rows) {
  for (LayoutKind format : {LayoutKind::Ansi, LayoutKind::Unicode}) {
    TableContextBuilder builder(format, {});
    // Rows without properties are valid: they hold just the builder's own two columns.
    for (uint32_t id = 1; id <= 65536; ++id) builder.setRow(id << 5, nullptr, 0);
    SubnodeNidAllocator nids;
    EXPECT_NO_THROW(builder.build(nids));
    builder.setRow(65537 << 5, nullptr, 0);
    if (format == LayoutKind::Ansi) {
      // 65536 rows use slots 0 to 65535; one more needs slot 65536, which does not fit in 2 bytes.
      // The limit shows when the table is built, not when the row is set.
      EXPECT_THROW(builder.build(nids), std::length_error);
    } else {
      BuiltTc tc(builder, format);
      EXPECT_EQ(tc.rowIndex.size(), 65537u);
      EXPECT_EQ(tc.rowIndex.rbegin()->first, 65537u << 5);
      EXPECT_EQ(tc.rows.size(), 65537u);
    }
  }
}

INSTANTIATE_TEST_SUITE_P(Layouts, TableContextBuilderTest, ::testing::Values(LayoutKind::Ansi, LayoutKind::Unicode));

}  // namespace
}  // namespace veltra::pst

namespace veltra::pst {
namespace {

using namespace prop;
using testing::prop;

// Round trip through the project's reader of table contexts: a column of
// every type a cell holds, rows missing a different column each, enough rows
// for a row matrix of several blocks, and a cell value too large for the heap.
class TableContextRoundTrip : public ::testing::TestWithParam<LayoutKind> {};

TEST_P(TableContextRoundTrip, EveryCellTypeReadsBack) {
  const std::vector<testing::StoredCase> cases = testing::everyTypeCases();
  std::vector<SPropValue> values;
  std::vector<ULONG> columns;
  for (const testing::StoredCase& c : cases) {
    // A table keeps no object column, so leaving one in the list would break the column count
    // expected below.
    if (propType(c.value.ulPropTag) == PT_OBJECT) continue;
    values.push_back(c.value);
    columns.push_back(c.value.ulPropTag);
  }
  const ULONG numberTag = makeTag(0x7100, PT_LONG);
  columns.push_back(numberTag);
  TableContextBuilder builder(GetParam(), columns);
  std::vector<uint8_t> large(6000, 0x33);
  const int rowCount = 600;
  for (int r = 0; r < rowCount; ++r) {
    std::vector<SPropValue> row;
    for (size_t c = 0; c < values.size(); ++c) {
      // Row r leaves out value r modulo the number of values, so the gap moves through all
      // columns. With 30 values, for example, row 77 would lack value 17.
      if (c != static_cast<size_t>(r) % values.size()) row.push_back(values[c]);
    }
    row.push_back(prop(numberTag));
    row.back().Value.l = r;
    // This adds the binary property again with 6000 bytes, too many for the heap, and the check
    // below expects the later value to win. Row 77 must not be one that leaves out this column, or
    // the check would expect a missing cell; that depends on how many values there are.
    if (r == 77) {
      row.push_back(prop(makeTag(0x660E, PT_BINARY)));
      row.back().Value.bin = {static_cast<ULONG>(large.size()), large.data()};
    }
    builder.setRow(static_cast<uint32_t>((r + 1) << 5 | 4), row.data(), row.size());
  }
  SubnodeNidAllocator nids;
  const NodeContent content = builder.build(nids);
  const testing::ContentNode node(content, GetParam());
  std::vector<ULONG> readColumns;
  std::vector<SPropValue*> rows;
  ASSERT_TRUE(ltp::readTable(node, readColumns, rows));
  EXPECT_EQ(readColumns.size(), columns.size() + 2);
  ASSERT_EQ(rows.size(), static_cast<size_t>(rowCount));
  // Rows are recognized by their number cell, not by their order. With the count checked above and
  // no number seen twice, each row comes back exactly once.
  std::vector<bool> seen(rowCount);
  for (const SPropValue* row : rows) {
    std::map<ULONG, const SPropValue*> cells;
    // Keyed by property ID with the type cleared, so a lookup does not depend on the type the
    // reader gives. Two columns with the same ID would collide here.
    for (size_t c = 0; c < readColumns.size(); ++c) cells[changeType(readColumns[c], 0)] = &row[c];
    const SPropValue* number = cells.at(changeType(numberTag, 0));
    ASSERT_EQ(number->ulPropTag, numberTag);
    const int r = number->Value.l;
    ASSERT_TRUE(r >= 0 && r < rowCount && !seen[r]);
    seen[r] = true;
    EXPECT_EQ(cells.at(changeType(ltp::kTagLtpRowId, 0))->Value.ul, static_cast<ULONG>((r + 1) << 5 | 4));
    for (size_t c = 0; c < values.size(); ++c) {
      SCOPED_TRACE(::testing::Message() << "row " << r << " tag " << std::hex << values[c].ulPropTag);
      const SPropValue* got = cells.at(changeType(values[c].ulPropTag, 0));
      if (c == static_cast<size_t>(r) % values.size()) {
        // The reader reports a missing cell as a property with the same ID, type PT_ERROR and an
        // error code as its value.
        EXPECT_EQ(got->ulPropTag, changeType(values[c].ulPropTag, PT_ERROR));
        EXPECT_EQ(got->Value.err, MAPI_E_BAD_VALUE);
      } else if (r == 77 && values[c].ulPropTag == makeTag(0x660E, PT_BINARY)) {
        EXPECT_EQ(testing::binary(got->Value.bin), large);
      } else {
        testing::expectSameValue(values[c], *got);
      }
    }
  }
  ltp::freeRows(rows);
}

TEST_P(TableContextRoundTrip, EmptyTableReadsBackItsColumns) {
  TableContextBuilder builder(GetParam(), {makeTag(0x0037, PT_UNICODE), makeTag(0x0E07, PT_LONG)});
  SubnodeNidAllocator nids;
  const NodeContent content = builder.build(nids);
  const testing::ContentNode node(content, GetParam());
  std::vector<ULONG> columns;
  std::vector<SPropValue*> rows;
  ASSERT_TRUE(ltp::readTable(node, columns, rows));
  // Columns come back in ascending tag order, which puts the builder's own two last here although
  // their cells come first in a row.
  EXPECT_EQ(columns, (std::vector<ULONG>{makeTag(0x0037, PT_UNICODE), makeTag(0x0E07, PT_LONG),
                                          ltp::kTagLtpRowId, ltp::kTagLtpRowVersion}));
  EXPECT_TRUE(rows.empty());
}

INSTANTIATE_TEST_SUITE_P(Layouts, TableContextRoundTrip, ::testing::Values(LayoutKind::Ansi, LayoutKind::Unicode));

}  // namespace
}  // namespace veltra::pst

namespace veltra::pst {
namespace {

using namespace prop;
using testing::prop;

// The node with every streamed data read into its bytes.
NodeContent materialized(const NodeContent& content) {
  NodeContent out;
  out.data = content.data;
  if (content.stream.read) {
    EXPECT_TRUE(content.data.empty());
    out.data.resize(content.stream.size);
    // In pieces of odd sizes, not only block by block as the writer reads.
    for (size_t at = 0; at < out.data.size(); at += 3001) {
      // The call takes no position, so each one must go on where the one before ended. The third
      // piece starts at byte 6002 and runs past the end of an 8176-byte block; the last is cut to
      // what remains.
      content.stream.read(std::span<uint8_t>(out.data.data() + at, std::min<size_t>(3001, out.data.size() - at)));
    }
  }
  for (const Subnode& subnode : content.subnodes) out.subnodes.push_back({subnode.nid, materialized(subnode.content)});
  return out;
}

void expectSameContent(const NodeContent& a, const NodeContent& b, const std::string& where) {
  EXPECT_TRUE(a.data == b.data) << where << ": data of " << a.data.size() << " and " << b.data.size() << " bytes";
  // An ASSERT, because the loop indexes both lists by the same position and would otherwise run
  // past the shorter one.
  ASSERT_EQ(a.subnodes.size(), b.subnodes.size()) << where;
  for (size_t i = 0; i < a.subnodes.size(); ++i) {
    EXPECT_EQ(a.subnodes[i].nid, b.subnodes[i].nid) << where;
    expectSameContent(a.subnodes[i].content, b.subnodes[i].content, where + "/" + std::to_string(a.subnodes[i].nid));
  }
}

class SpilledTableTest : public ::testing::TestWithParam<LayoutKind> {};

// A table whose rows wait in a spill file builds the node a table kept in
// memory builds: a heap of hundreds of blocks (bitmap blocks among them,
// whose headers take later blocks' fill levels), rows set again and removed,
// row IDs out of order, cells too large for the heap.
TEST_P(SpilledTableTest, BuildsTheNodeATableInMemoryBuilds) {
  const LayoutKind format = GetParam();
  const std::vector<ULONG> columns = {kSubject, kFlags, kDelivery, kSearchKey};
  pelorin::test::ScratchDir dir;
  // Declared before the builders that are given its address, so it is destroyed after them, and
  // after dir, so it goes before its directory does.
  base::SpillFile spill(dir.path().string());
  TableContextBuilder inMemory(format, columns);
  TableContextBuilder spilled(format, columns, &spill);
  // Another table's records between this one's in the file.
  TableContextBuilder neighbour(format, columns, &spill);

  std::vector<uint8_t> bigKey(5000, 0x5A);
  auto set = [&](uint32_t i, uint32_t version) {
    // Subjects have 48 to 207 characters. Version 1 changes the length as well as the flags: for i
    // = 7 there are 139 letters at first and 140 when the row is set again.
    std::u16string subject = u"Message " + std::u16string(40 + (i * 37 + version) % 160, u'a' + char16_t(i % 26));
    std::vector<SPropValue> row = {prop(kSubject), prop(kFlags), prop(kDelivery)};
    row[0].Value.lpszW = subject.data();
    row[1].Value.l = static_cast<int32_t>(i + version);
    row[2].Value.ft = {i, ~i};
    // True for rows 17, 5017 and 10017. The last is a multiple of 7, so a cell too large for the
    // heap is also set a second time.
    if (i % 5000 == 17) {
      row.push_back(prop(kSearchKey));
      row.back().Value.bin = {static_cast<ULONG>(bigKey.size()), bigKey.data()};
    }
    const uint32_t rowId = ((i * 2654435761u) % 1000000 + 1) << 5 | 0x04;
    inMemory.setRow(rowId, row.data(), row.size());
    spilled.setRow(rowId, row.data(), row.size());
    neighbour.setRow(rowId, row.data(), 1);
  };
  for (uint32_t i = 0; i < 12000; ++i) set(i, 0);
  for (uint32_t i = 0; i < 12000; i += 7) set(i, 1);
  // Removes twelve rows, 0 to 11011. As 1001 is a multiple of 7, each of them has been set twice
  // before it goes.
  for (uint32_t i = 0; i < 12000; i += 1001) {
    const uint32_t rowId = ((i * 2654435761u) % 1000000 + 1) << 5 | 0x04;
    inMemory.removeRow(rowId);
    spilled.removeRow(rowId);
  }
  EXPECT_EQ(spilled.rowCount(), inMemory.rowCount());
  EXPECT_EQ(spilled.rowIds(), inMemory.rowIds());

  // Each build gets a fresh allocator. With a shared one the second table's subnodes would get
  // other NIDs, and the comparison includes NIDs.
  SubnodeNidAllocator memoryNids;
  SubnodeNidAllocator spilledNids;
  const NodeContent expected = inMemory.build(memoryNids);
  const NodeContent streamed = spilled.build(spilledNids);
  EXPECT_TRUE(streamed.data.empty());
  // The subjects alone take about 3 MB against roughly 1.1 MB here. Fewer rows or shorter subjects
  // could bring the heap below this bound.
  EXPECT_GT(streamed.stream.size, 137 * maxDataBlockSize(format));
  // Only the spilled node goes through materialized; the comparison looks at data and not at
  // streams, so the table in memory must deliver its bytes directly.
  expectSameContent(materialized(streamed), expected, "table");
}

INSTANTIATE_TEST_SUITE_P(Layouts, SpilledTableTest, ::testing::Values(LayoutKind::Ansi, LayoutKind::Unicode));

}  // namespace
}  // namespace veltra::pst
