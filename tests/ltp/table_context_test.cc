// Table contexts read from the row matrix: TCINFO checks, row matrices in
// the heap and in subnodes of several blocks, and the cells that become
// PT_ERROR without costing their row.
#include "engine/ltp/table_context.h"

#include <gtest/gtest.h>

#include <functional>

#include "engine/prop/mapi_memory.h"
#include "tests/ltp/fake_node.h"

namespace veltra::ltp {
namespace {

using prop::SPropValue;
using test::Bytes;
using test::FakeNode;
using test::TestHeap;

constexpr uint32_t kMatrixNid = 0x00A1;  // subnode holding the row matrix

// Columns: row ID (PT_LONG, at 0), display name (PT_UNICODE HNID, at 4),
// flag (PT_BOOLEAN, at 8); rows of 8 + 1 fixed bytes and a 1-byte CEB.
struct TableBuilder {
  TestHeap heap{kClientTableContext};
  std::vector<TcColumn> columns = {
      {0x67F20003, 0, 4, 0},
      {0x3001001F, 4, 4, 1},
      {0x0E1B000B, 8, 1, 2},
  };
  // End offsets within a row: cells of 4 bytes or more end at 8, 2-byte cells at 8 as there are
  // none, 1-byte cells at 9, and the CEB at 10, which is also the row size.
  uint16_t rgib[4] = {8, 8, 9, 10};
  // 0 means the table has no row matrix. Set it before calling node(), which copies it into the
  // TCINFO.
  uint32_t hnidRows = 0;
  size_t extraTcinfoBytes = 0;

  // CEB bits count from the top: 0xE0 marks columns 0 to 2 as present and 0xA0 leaves out column
  // 1. The row is cut or padded to the current row size, so change `rgib` before building rows.
  Bytes row(uint32_t id, uint32_t nameHnid, uint8_t flag, uint8_t ceb = 0xE0) const {
    Bytes r = test::cat({test::u32(id), test::u32(nameHnid), Bytes{flag}, Bytes{ceb}});
    r.resize(rgib[TCI_bm], 0);
    return r;
  }
  // Call this last. It freezes columns, offsets and `hnidRows` into the TCINFO and makes that the
  // user root, so heap rows must already have their HID. A subnode matrix is added to the returned
  // node instead. No row index is set, so rows can be found only by walking the matrix.
  FakeNode node() {
    Bytes tcinfo(TcInfo::kHeaderSize + TcColumn::kSize * columns.size() + extraTcinfoBytes, 0);
    TcInfo info;
    info.cCols = static_cast<uint8_t>(columns.size());
    std::copy(std::begin(rgib), std::end(rgib), info.rgib);
    info.hnidRows = hnidRows;
    info.write(tcinfo.data());
    for (size_t i = 0; i < columns.size(); ++i) columns[i].write(tcinfo.data() + TcInfo::kHeaderSize + 8 * i);
    heap.setUserRoot(heap.add(tcinfo));
    return heap.node();
  }
};

// Frees the rows in its destructor, so a failed ASSERT does not leak them. A copy would free them
// twice, which is why read() fills a Table by reference.
struct Table {
  bool ok = false;
  std::vector<prop::ULONG> columns;
  std::vector<SPropValue*> rows;
  ~Table() { freeRows(rows); }
};

void read(const NodeSource& node, Table& t) { t.ok = readTable(node, t.columns, t.rows); }

TEST(ReadTable, TcinfoSizeMustMatchTheColumnCount) {
  struct Case {
    size_t columns;
    size_t extra;
    bool ok;
  };
  // A single column is refused even though its size matches. Up to 7 spare bytes are tolerated
  // because they make no whole 8-byte descriptor, while 8 would amount to one more column than the
  // count says.
  const Case cases[] = {{1, 0, false}, {2, 0, true}, {2, 7, true}, {2, 8, false}, {3, 0, true}};
  for (const Case& c : cases) {
    TableBuilder b;
    b.columns.resize(c.columns, {0x00010003, 0, 4, 0});
    b.extraTcinfoBytes = c.extra;
    Table t;
    read(b.node(), t);
    EXPECT_EQ(t.ok, c.ok) << c.columns << " columns, " << c.extra << " extra bytes";
    // A refused table must not leave a partly filled column list behind.
    EXPECT_EQ(t.columns.size(), c.ok ? c.columns : 0u);
  }
}

TEST(ReadTable, NotATableContext) {
  TestHeap pc(kClientPropertyContext);
  // The root item is as large as a two-column TCINFO, but the heap's client signature names
  // another kind of context.
  pc.setUserRoot(pc.add(Bytes(38, 0)));
  Table t;
  read(pc.node(), t);
  EXPECT_FALSE(t.ok);
  Table none;
  read(FakeNode(), none);
  EXPECT_FALSE(none.ok);
}

TEST(ReadTable, NoRowMatrixGivesColumnsOnly) {
  TableBuilder b;
  Table t;
  read(b.node(), t);
  EXPECT_TRUE(t.ok);
  EXPECT_EQ(t.columns, (std::vector<prop::ULONG>{0x67F20003, 0x3001001F, 0x0E1B000B}));
  EXPECT_TRUE(t.rows.empty());
}

TEST(ReadTable, RowsInTheHeapWithCellsDecodedEachOnItsOwn) {
  TableBuilder b;
  const uint32_t name = b.heap.add(test::utf16(u"Ann"));
  // The second row lacks its name (CEB bit 1 clear); the third is a slot
  // the row index would not name.
  b.hnidRows = b.heap.add(test::cat({b.row(7, name, 1), b.row(8, name, 0, 0xA0), b.row(9, 0, 1)}));
  Table t;
  read(b.node(), t);
  ASSERT_TRUE(t.ok);
  ASSERT_EQ(t.rows.size(), 3u);
  EXPECT_EQ(t.rows[0][0].Value.l, 7);
  EXPECT_EQ(std::u16string(t.rows[0][1].Value.lpszW), u"Ann");
  EXPECT_EQ(t.rows[0][2].Value.b, 1);
  // An absent cell still takes its place in the row, with the column's ID and type PT_ERROR.
  EXPECT_EQ(t.rows[1][1].ulPropTag, 0x3001000Au);
  EXPECT_EQ(t.rows[1][1].Value.err, prop::MAPI_E_BAD_VALUE);
  EXPECT_EQ(t.rows[1][2].Value.b, 0);
  // The CEB bit is set and the HNID is 0, so this name is present and empty, not an error.
  EXPECT_EQ(t.rows[2][1].Value.lpszW[0], 0);
}

// Each block has 2 * 10 + 7 = 27 bytes and holds 27 / 10 = 2 rows. Rows never cross blocks, so the
// tail is skipped. Walking the joined bytes would start the third row at 20, inside the 0xFF
// filler.
TEST(ReadTable, RowMatrixInSubnodeBlocksIgnoresTailBytes) {
  TableBuilder b;
  b.hnidRows = kMatrixNid;
  FakeNode node = b.node();
  std::vector<Bytes> blocks;
  for (uint32_t block = 0; block < 3; ++block) {
    blocks.push_back(test::cat({b.row(block * 2, 0, 0), b.row(block * 2 + 1, 0, 0), Bytes(7, 0xFF)}));
  }
  node.addSubnode(kMatrixNid, FakeNode(blocks));
  Table t;
  read(node, t);
  ASSERT_TRUE(t.ok);
  ASSERT_EQ(t.rows.size(), 6u);
  for (int i = 0; i < 6; ++i) EXPECT_EQ(t.rows[i][0].Value.l, i);
}

TEST(ReadTable, UnreadableMatrixBlockCostsOnlyItsRows) {
  TableBuilder b;
  b.hnidRows = kMatrixNid;
  FakeNode node = b.node();
  node.addSubnode(kMatrixNid, FakeNode(std::vector<std::optional<Bytes>>{b.row(1, 0, 0), std::nullopt, b.row(3, 0, 0)}));
  Table t;
  read(node, t);
  ASSERT_EQ(t.rows.size(), 2u);
  // The second row returned comes from the third block: reading continues past the gap and leaves
  // no placeholder for the lost row.
  EXPECT_EQ(t.rows[1][0].Value.l, 3);
}

// A missing matrix is not a failure, so callers still get the columns.
TEST(ReadTable, MissingMatrixSubnodeGivesNoRows) {
  TableBuilder b;
  b.hnidRows = kMatrixNid;
  Table t;
  read(b.node(), t);
  EXPECT_TRUE(t.ok);
  EXPECT_EQ(t.columns.size(), 3u);
  EXPECT_TRUE(t.rows.empty());
}

TEST(ReadTable, ColumnsThatCannotBeDecodedFailInEveryRow) {
  struct Case {
    const char* what;
    std::function<void(TableBuilder&)> change;
    std::vector<bool> failing;  // per column
  };
  // With three columns the CEB takes one byte after offset 9, so a row end of 11 does not fit and
  // no cell can be relied on. A flag at offset 9 would end at 10, past the fixed area, and so be
  // read from the CEB. Valid iBit values for three columns are 0 to 2.
  const Case cases[] = {
      {"intact", [](TableBuilder&) {}, {false, false, false}},
      {"CEB end not after the CEB", [](TableBuilder& b) { b.rgib[TCI_bm] = 11; }, {true, true, true}},
      {"PT_LONG column of size 8", [](TableBuilder& b) { b.columns[0].cbData = 8; }, {true, false, false}},
      {"PT_OBJECT column", [](TableBuilder& b) { b.columns[2] = {0x0E12000D, 8, 0, 2}; }, {false, false, true}},
      {"PT_NULL column", [](TableBuilder& b) { b.columns[2] = {0x0E120001, 8, 1, 2}; }, {false, false, true}},
      {"cell past the fixed area", [](TableBuilder& b) { b.columns[2].ibData = 9; }, {false, false, true}},
      {"iBit beyond the columns", [](TableBuilder& b) { b.columns[1].iBit = 3; }, {false, true, false}},
  };
  for (const Case& c : cases) {
    TableBuilder b;
    c.change(b);
    // 0xF0 also sets bit 3, so the column with iBit 3 fails because of its range and not because
    // its bit is clear. The rows are built after `change` so that they follow the altered row
    // size.
    b.hnidRows = b.heap.add(test::cat({b.row(1, 0, 1, 0xF0), b.row(2, 0, 1, 0xF0)}));
    Table t;
    read(b.node(), t);
    ASSERT_TRUE(t.ok) << c.what;
    ASSERT_EQ(t.rows.size(), 2u) << c.what;
    for (const SPropValue* row : t.rows) {
      for (size_t i = 0; i < 3; ++i) {
        const bool failed = prop::propType(row[i].ulPropTag) == prop::PT_ERROR;
        EXPECT_EQ(failed, c.failing[i]) << c.what << ", column " << i;
        // The ID must survive in failed cells too, so that a row stays aligned with the column
        // list.
        EXPECT_EQ(prop::propId(row[i].ulPropTag), prop::propId(b.columns[i].tag)) << c.what;
        if (failed) {
          EXPECT_EQ(row[i].Value.err, prop::MAPI_E_BAD_VALUE);
        }
      }
    }
  }
}

TEST(ReadTable, RowSizeZeroGivesNoRows) {
  TableBuilder b;
  // A row size of 0 would make the number of rows per block a division by zero, so it must be
  // caught before the 40 bytes are split.
  b.rgib[TCI_bm] = 0;
  b.hnidRows = b.heap.add(Bytes(40, 1));
  Table t;
  read(b.node(), t);
  EXPECT_TRUE(t.ok);
  EXPECT_TRUE(t.rows.empty());
}

}  // namespace
}  // namespace veltra::ltp
