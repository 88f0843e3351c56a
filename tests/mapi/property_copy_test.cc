// Deep copies of property values: every type, with its strings, binaries and
// arrays, lands in blocks chained to one parent and survives the original.
#include "engine/mapi/property_copy.h"

#include <cstring>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "engine/mapi/interfaces.h"
#include "engine/mapi/memory_table.h"

namespace veltra::mapi {
namespace {

// Builds one value for each kind of storage: plain pointers, counted binaries and arrays whose
// elements point on to further data. Most of the sources are then overwritten, so a pointer shared
// with the copy would show as a changed value.
TEST(PropertyCopy, CopiesEveryTypeDeeply) {
  // The literal is split before the "e" because a hex escape takes all the hex digits that follow:
  // "\xDFe" would be one escape instead of two characters.
  std::string text8 = "Gr\xFC\xDF" "e";
  std::u16string text16 = u"\u041F\u0440\u0438\u0432\u0435\u0442 \u4F60\u597D";
  // Begins with a zero byte, so a copy that went by a terminator instead of the count would lose
  // the content.
  std::vector<uint8_t> bytes = {0, 1, 2, 0xFF};
  GUID guid = {0x12345678, 0x9ABC, 0xDEF0, {1, 2, 3, 4, 5, 6, 7, 8}};
  std::vector<int32_t> longs = {1, -2, 3};
  std::vector<char*> texts8 = {text8.data(), text8.data()};
  std::vector<char16_t*> texts16 = {text16.data()};
  // The second element is empty with a null pointer. The copy must keep it as an element with
  // count 0.
  std::vector<SBinary> binaries = {{4, bytes.data()}, {0, nullptr}};
  std::vector<GUID> guids = {guid, guid};

  std::vector<SPropValue> source(8);
  source[0].ulPropTag = makeTag(0x6001, PT_STRING8);
  source[0].Value.lpszA = text8.data();
  source[1].ulPropTag = makeTag(0x6002, PT_UNICODE);
  source[1].Value.lpszW = text16.data();
  source[2].ulPropTag = makeTag(0x6003, PT_BINARY);
  source[2].Value.bin = {4, bytes.data()};
  source[3].ulPropTag = makeTag(0x6004, PT_CLSID);
  source[3].Value.lpguid = &guid;
  source[4].ulPropTag = makeTag(0x6005, PT_MV_LONG);
  source[4].Value.MVl = {3, longs.data()};
  source[5].ulPropTag = makeTag(0x6006, PT_MV_STRING8);
  source[5].Value.MVszA = {2, texts8.data()};
  source[6].ulPropTag = makeTag(0x6007, PT_MV_UNICODE | MV_INSTANCE);
  source[6].Value.MVszW = {1, texts16.data()};
  source[7].ulPropTag = makeTag(0x6008, PT_MV_BINARY);
  source[7].Value.MVbin = {2, binaries.data()};

  SPropValue* copy = nullptr;
  ASSERT_EQ(copyPropertyArray(source.data(), source.size(), &copy), S_OK);
  // Wipe the originals: the copy must not point into them.
  std::string expected8 = text8;
  std::u16string expected16 = text16;
  std::memset(text8.data(), 'x', text8.size());
  std::fill(text16.begin(), text16.end(), u'x');
  std::fill(bytes.begin(), bytes.end(), 0xAA);
  guid.Data1 = 0;

  EXPECT_EQ(std::string(copy[0].Value.lpszA), expected8);
  EXPECT_EQ(std::u16string(copy[1].Value.lpszW), expected16);
  EXPECT_EQ(std::vector<uint8_t>(copy[2].Value.bin.lpb, copy[2].Value.bin.lpb + 4),
            (std::vector<uint8_t>{0, 1, 2, 0xFF}));
  EXPECT_EQ(copy[3].Value.lpguid->Data1, 0x12345678u);
  EXPECT_EQ(copy[4].Value.MVl.lpValues[1], -2);
  // `longs` is not overwritten above, so a comparison of the addresses shows that the array was
  // copied.
  EXPECT_NE(copy[4].Value.MVl.lpValues, longs.data());
  EXPECT_EQ(std::string(copy[5].Value.MVszA.lpValues[1]), expected8);
  EXPECT_EQ(std::u16string(copy[6].Value.MVszW.lpValues[0]), expected16);
  EXPECT_EQ(copy[7].Value.MVbin.lpValues[0].lpb[3], 0xFF);
  EXPECT_EQ(copy[7].Value.MVbin.lpValues[1].cb, 0u);
  MAPIFreeBuffer(copy);  // frees every chained block (checked by the sanitizer build)
}

SPropValue longValue(ULONG tag, int32_t value) {
  SPropValue v{};
  v.ulPropTag = tag;
  v.Value.l = value;
  return v;
}

TEST(PropertyCopy, TextLengthEndsAtTheFirstTerminatorWhereverItFalls) {
  // The terminator at every place of the eight-unit rounds, a text allocated
  // to its exact size so that a read past it shows under the address sanitizer.
  for (size_t length = 0; length < 20; ++length) {
    // U+00E9 has a zero upper byte, so a search that looked at bytes instead of whole units would
    // stop too early. Lengths 0 to 19 cover two full rounds of eight and a rest of up to three
    // units.
    std::vector<char16_t> text(length + 1, u'\u00E9');
    text[length] = 0;
    EXPECT_EQ(unicodeLength(text.data()), length);
  }
  const char16_t early[] = {u'a', 0, u'b', 0};
  EXPECT_EQ(unicodeLength(early), 1u);
}

TEST(MemoryTable, ColumnsCursorAndMissingValues) {
  ComPtr<MemoryTable> table(new MemoryTable());
  for (int32_t row = 0; row < 5; ++row) {
    // Row 3 is added with one value instead of two and so has no property 0x6002. The others hold
    // the row number and ten times that number.
    SPropValue values[2] = {longValue(makeTag(0x6001, PT_LONG), row), longValue(makeTag(0x6002, PT_LONG), row * 10)};
    ASSERT_EQ(table->addRow(values, row == 3 ? 1 : 2), S_OK);
  }
  ULONG count = 0;
  ASSERT_EQ(table->GetRowCount(0, &count), S_OK);
  EXPECT_EQ(count, 5u);

  struct {
    ULONG cValues;
    // The reverse of the order in which the values were added, and the first tag leaves the type
    // open.
    ULONG aulPropTag[2];
  } columns = {2, {makeTag(0x6002, PT_UNSPECIFIED), makeTag(0x6001, PT_LONG)}};
  ASSERT_EQ(table->SetColumns(reinterpret_cast<SPropTagArray*>(&columns), 0), S_OK);
  LONG sought = 0;
  ASSERT_EQ(table->SeekRow(BOOKMARK_BEGINNING, 2, &sought), S_OK);
  EXPECT_EQ(sought, 2);

  SRowSet* rows = nullptr;
  ASSERT_EQ(table->QueryRows(10, 0, &rows), S_OK);
  // Ten rows are asked for, but from row 2 on only rows 2, 3 and 4 are left. Row 2 comes first,
  // with 20 and then 2.
  ASSERT_EQ(rows->cRows, 3u);
  EXPECT_EQ(rows->aRow[0].lpProps[0].ulPropTag, makeTag(0x6002, PT_LONG));
  EXPECT_EQ(rows->aRow[0].lpProps[0].Value.l, 20);
  EXPECT_EQ(rows->aRow[0].lpProps[1].Value.l, 2);
  // Row 3 lacks this column. It keeps its place in the row as an error value, so the column
  // positions stay the same in each row.
  EXPECT_EQ(rows->aRow[1].lpProps[0].ulPropTag, makeTag(0x6002, PT_ERROR));
  EXPECT_EQ(rows->aRow[1].lpProps[0].Value.err, MAPI_E_NOT_FOUND);
  FreeProws(rows);

  // The last query left the cursor at the end. Reading on is no error and gives an empty set,
  // which is freed like any other.
  ASSERT_EQ(table->QueryRows(10, 0, &rows), S_OK);
  EXPECT_EQ(rows->cRows, 0u);
  FreeProws(rows);
  ASSERT_EQ(table->SeekRow(BOOKMARK_END, -7, &sought), S_OK);
  // Seven rows back from the end of a table of five stops at the beginning, and the distance
  // really moved is reported.
  EXPECT_EQ(sought, -5);
  FreeProws(nullptr);
}

}  // namespace
}  // namespace veltra::mapi
