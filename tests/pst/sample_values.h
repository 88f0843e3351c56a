// Test fixture: one value of every property type a context stores, with the
// bytes a reader must find for it (in a PC record for the 4-byte inline
// types, behind a HNID for the rest).
#pragma once

#include <string>
#include <vector>

#include "engine/prop/property_value.h"

namespace veltra::pst::testing {

// Pairs property values with the exact bytes that a store must hold for them, so that tests can
// compare what a writer produced. everyTypeCases() builds the list: for each case a setter fills
// one member of a zeroed value, and the expected bytes are written out by hand, low byte first.
// Where inRecord is true, stored holds the four bytes of the record's value field; otherwise it
// holds the data kept outside the record. Copies of a case share the data that its value points
// to.
struct StoredCase {
  prop::SPropValue value;
  bool inRecord;
  std::vector<uint8_t> stored;
};

// Takes ints so that values above 127 and character literals can stand in one list without
// narrowing errors; each is cut to its low eight bits.
inline std::vector<uint8_t> bytes(std::initializer_list<int> list) {
  std::vector<uint8_t> out;
  for (int b : list) out.push_back(static_cast<uint8_t>(b));
  return out;
}

// Shares its name with the namespace prop. That works because a name before :: is looked up among
// namespaces and types only, so the function does not get in the way there.
inline prop::SPropValue prop(prop::ULONG tag) {
  prop::SPropValue v{};
  v.ulPropTag = tag;
  return v;
}

// The values point to static storage.
inline std::vector<StoredCase> everyTypeCases() {
  using namespace prop;
  // Static for a second reason too: the setters below capture nothing, and a lambda may use a
  // static local without capturing it.
  static char ansi[] = "Hello";
  static char16_t wide[] = u"Grüße Привет 日本";
  static uint8_t bin[] = {1, 2, 3, 0, 255};
  static uint8_t object[] = {0xA1, 0x08, 0, 0, 0xD2, 0x04, 0, 0};  // subnode 0x8A1, 1234 bytes
  static GUID guid = {0x01020304, 0x0506, 0x0708, {9, 10, 11, 12, 13, 14, 15, 16}};
  static int16_t shorts[] = {1, -2};
  static int32_t longs[] = {7, -1, 0x01020304};
  static float floats[] = {1.5f};
  static double doubles[] = {2.0, -0.5};
  static CURRENCY currencies[] = {{-10000}};
  static int64_t int64s[] = {0x0102030405060708};
  static FILETIME times[] = {{0x11223344, 0x55667788}};
  static GUID guids[] = {guid, guid};
  static char s0[] = "ab", s1[] = "", s2[] = "xyz";
  static char* strings8[] = {s0, s1, s2};
  static char16_t w0[] = u"Ω", w1[] = u"de";
  static char16_t* stringsW[] = {w0, w1};
  static uint8_t b0[] = {9, 8, 7};
  static SBinary binaries[] = {{3, b0}, {0, nullptr}};

  std::vector<StoredCase> cases;
  // The setter is auto because each lambda has a type of its own.
  auto add = [&](ULONG tag, auto setter, bool inRecord, std::vector<uint8_t> stored) {
    SPropValue v = prop(tag);
    setter(v.Value);
    cases.push_back({v, inRecord, std::move(stored)});
  };
  // -2 fills two bytes as FE FF; the other two bytes of the field are zero, not a continued sign.
  add(makeTag(0x6601, PT_I2), [](PV& v) { v.i = -2; }, true, bytes({0xFE, 0xFF, 0, 0}));
  add(makeTag(0x6602, PT_LONG), [](PV& v) { v.l = 0x01020304; }, true, bytes({4, 3, 2, 1}));
  add(makeTag(0x6603, PT_R4), [](PV& v) { v.flt = 1.0f; }, true, bytes({0, 0, 0x80, 0x3F}));
  // Any nonzero boolean is stored as 1, so 7 does not survive as 7.
  add(makeTag(0x6604, PT_BOOLEAN), [](PV& v) { v.b = 7; }, true, bytes({1, 0, 0, 0}));
  // Eight bytes do not fit the 4-byte field, so from here on the data lies outside the record.
  add(makeTag(0x6605, PT_DOUBLE), [](PV& v) { v.dbl = 1.0; }, false, bytes({0, 0, 0, 0, 0, 0, 0xF0, 0x3F}));
  add(makeTag(0x6606, PT_CURRENCY), [](PV& v) { v.cur.int64 = 258; }, false, bytes({2, 1, 0, 0, 0, 0, 0, 0}));
  add(makeTag(0x6607, PT_APPTIME), [](PV& v) { v.at = 2.0; }, false, bytes({0, 0, 0, 0, 0, 0, 0, 0x40}));
  add(makeTag(0x6608, PT_I8), [](PV& v) { v.li = -1; }, false, std::vector<uint8_t>(8, 0xFF));
  add(makeTag(0x6609, PT_SYSTIME), [](PV& v) { v.ft = {0x04030201, 0x08070605}; }, false,
      bytes({1, 2, 3, 4, 5, 6, 7, 8}));
  add(makeTag(0x660A, PT_OBJECT), [](PV& v) { v.bin = {8, object}; }, false,
      bytes({0xA1, 0x08, 0, 0, 0xD2, 0x04, 0, 0}));
  // The first three GUID fields are stored low byte first, the last eight bytes in their given
  // order.
  add(makeTag(0x660B, PT_CLSID), [](PV& v) { v.lpguid = &guid; }, false,
      bytes({4, 3, 2, 1, 6, 5, 8, 7, 9, 10, 11, 12, 13, 14, 15, 16}));
  // Five bytes for five letters: the terminating zero is not stored.
  add(makeTag(0x660C, PT_STRING8), [](PV& v) { v.lpszA = ansi; }, false, bytes({'H', 'e', 'l', 'l', 'o'}));
  std::vector<uint8_t> wideBytes;
  // The u16string ends before the terminator, so none is expected here either.
  for (char16_t c : std::u16string(wide)) wideBytes.insert(wideBytes.end(), {uint8_t(c & 0xFF), uint8_t(c >> 8)});
  add(makeTag(0x660D, PT_UNICODE), [](PV& v) { v.lpszW = wide; }, false, wideBytes);
  add(makeTag(0x660E, PT_BINARY), [](PV& v) { v.bin = {5, bin}; }, false, bytes({1, 2, 3, 0, 255}));
  add(makeTag(0x660F, PT_BINARY), [](PV& v) { v.bin = {0, nullptr}; }, false, {});
  // A null text pointer is stored like empty text, with no bytes.
  add(makeTag(0x6610, PT_UNICODE), [](PV& v) { v.lpszW = nullptr; }, false, {});
  // Elements of fixed size follow each other without a count; two 2-byte values give four bytes.
  add(makeTag(0x6611, PT_MV_I2), [](PV& v) { v.MVi = {2, shorts}; }, false, bytes({1, 0, 0xFE, 0xFF}));
  add(makeTag(0x6612, PT_MV_LONG), [](PV& v) { v.MVl = {3, longs}; }, false,
      bytes({7, 0, 0, 0, 0xFF, 0xFF, 0xFF, 0xFF, 4, 3, 2, 1}));
  add(makeTag(0x6613, PT_MV_R4), [](PV& v) { v.MVflt = {1, floats}; }, false, bytes({0, 0, 0xC0, 0x3F}));
  add(makeTag(0x6614, PT_MV_DOUBLE), [](PV& v) { v.MVdbl = {2, doubles}; }, false,
      bytes({0, 0, 0, 0, 0, 0, 0, 0x40, 0, 0, 0, 0, 0, 0, 0xE0, 0xBF}));
  // -10000 is FFFFFFFFFFFFD8F0 in 64 bits, hence F0 D8 first.
  add(makeTag(0x6615, PT_MV_CURRENCY), [](PV& v) { v.MVcur = {1, currencies}; }, false,
      bytes({0xF0, 0xD8, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF}));
  add(makeTag(0x6616, PT_MV_APPTIME), [](PV& v) { v.MVat = {1, doubles}; }, false,
      bytes({0, 0, 0, 0, 0, 0, 0, 0x40}));
  add(makeTag(0x6617, PT_MV_I8), [](PV& v) { v.MVli = {1, int64s}; }, false, bytes({8, 7, 6, 5, 4, 3, 2, 1}));
  add(makeTag(0x6618, PT_MV_SYSTIME), [](PV& v) { v.MVft = {1, times}; }, false,
      bytes({0x44, 0x33, 0x22, 0x11, 0x88, 0x77, 0x66, 0x55}));
  std::vector<uint8_t> twoGuids = bytes({4, 3, 2, 1, 6, 5, 8, 7, 9, 10, 11, 12, 13, 14, 15, 16});
  twoGuids.insert(twoGuids.end(), twoGuids.begin(), twoGuids.end());
  add(makeTag(0x6619, PT_MV_CLSID), [](PV& v) { v.MVguid = {2, guids}; }, false, twoGuids);
  // Elements of varying size need a count and one offset each, measured from the start of the
  // data. The header takes 4 + 3 * 4 = 16 bytes, so "ab" starts at 16; the empty string and "xyz"
  // both start at 18. An element ends where the next one starts, the last at the end of the data.
  add(makeTag(0x661A, PT_MV_STRING8), [](PV& v) { v.MVszA = {3, strings8}; }, false,
      bytes({3, 0, 0, 0, 16, 0, 0, 0, 18, 0, 0, 0, 18, 0, 0, 0, 'a', 'b', 'x', 'y', 'z'}));
  // Here the header is 4 + 2 * 4 = 12 bytes; the omega takes two, so "de" starts at 14.
  add(makeTag(0x661B, PT_MV_UNICODE), [](PV& v) { v.MVszW = {2, stringsW}; }, false,
      bytes({2, 0, 0, 0, 12, 0, 0, 0, 14, 0, 0, 0, 0xA9, 0x03, 'd', 0, 'e', 0}));
  // The second value is empty: its offset 15 equals the total length.
  add(makeTag(0x661C, PT_MV_BINARY), [](PV& v) { v.MVbin = {2, binaries}; }, false,
      bytes({2, 0, 0, 0, 12, 0, 0, 0, 15, 0, 0, 0, 9, 8, 7}));
  // With no elements, this form still stores its count of zero in four bytes, while the fixed-size
  // form in the next case stores nothing.
  add(makeTag(0x661D, PT_MV_BINARY), [](PV& v) { v.MVbin = {0, nullptr}; }, false, bytes({0, 0, 0, 0}));
  add(makeTag(0x661E, PT_MV_LONG), [](PV& v) { v.MVl = {0, nullptr}; }, false, {});
  // The multi-value instance bit is not part of the stored type.
  add(makeTag(0x661F, PT_MV_LONG | MV_INSTANCE), [](PV& v) { v.MVl = {1, longs}; }, false,
      bytes({7, 0, 0, 0}));

  return cases;
}

}  // namespace veltra::pst::testing
