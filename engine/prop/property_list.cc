/*
 * Appends property values one by one, with the pointers in them aimed at storage the list holds
 * itself. An adder copies the string, bytes or array into a deque and then points a new entry of
 * values_ at the copy. The deques matter because push_back leaves their existing elements in
 * place, whereas the entries of values_ may move as it grows. Adding the same tag twice gives two
 * entries.
 */
#include "engine/prop/property_list.h"

namespace veltra::prop {
namespace {

// Windows-1252 for the characters it shares with Latin-1; Windows-1251 for
// ASCII and the basic Cyrillic letters.
char toCodePage(char16_t c, uint32_t codePage) {
  if (c < 0x80) return static_cast<char>(c);
  if (codePage == 1251) {
    // The 64 letters are in the same order in both sets: U+0410 becomes 0xC0 and U+044F becomes
    // 0xFF.
    if (c >= 0x0410 && c <= 0x044F) return static_cast<char>(0xC0 + (c - 0x0410));
    if (c == 0x0401) return static_cast<char>(0xA8);
    if (c == 0x0451) return static_cast<char>(0xB8);
    return '?';
  }
  // Code pages other than 1251 end up here; in this range byte and character number agree, so
  // U+00E9 becomes 0xE9.
  if (c >= 0xA0 && c <= 0xFF) return static_cast<char>(c);
  return '?';
}

}  // namespace

std::string PropertyList::eightBit(const std::u16string& text) const {
  std::string out;
  out.reserve(text.size());
  // Conversion works per UTF-16 unit, so a surrogate pair becomes two question marks.
  for (char16_t c : text) out.push_back(toCodePage(c, codePage_));
  return out;
}

// The returned reference lasts only until the next add, which may reallocate values_; callers fill
// it at once.
SPropValue& PropertyList::add(ULONG tag) {
  SPropValue value{};
  value.ulPropTag = tag;
  values_.push_back(value);
  return values_.back();
}

PropertyList& PropertyList::text(uint16_t id, const std::u16string& value) {
  if (unicode_) return unicodeText(makeTag(id, PT_UNICODE), value);
  return string8(makeTag(id, PT_STRING8), eightBit(value));
}

PropertyList& PropertyList::string8(ULONG tag, const std::string& bytes) {
  strings8_.push_back(bytes);
  // Short strings may keep their characters inside the string object, so this pointer would break
  // if strings8_ moved its elements.
  add(tag).Value.lpszA = strings8_.back().data();
  return *this;
}

PropertyList& PropertyList::unicodeText(ULONG tag, const std::u16string& value) {
  strings16_.push_back(value);
  add(tag).Value.lpszW = strings16_.back().data();
  return *this;
}

PropertyList& PropertyList::i2(ULONG tag, int16_t value) {
  add(tag).Value.i = value;
  return *this;
}

PropertyList& PropertyList::i4(ULONG tag, int32_t value) {
  add(tag).Value.l = value;
  return *this;
}

PropertyList& PropertyList::i8(ULONG tag, int64_t value) {
  add(tag).Value.li = value;
  return *this;
}

PropertyList& PropertyList::r4(ULONG tag, float value) {
  add(tag).Value.flt = value;
  return *this;
}

PropertyList& PropertyList::r8(ULONG tag, double value) {
  add(tag).Value.dbl = value;
  return *this;
}

PropertyList& PropertyList::currency(ULONG tag, int64_t value) {
  add(tag).Value.cur.int64 = value;
  return *this;
}

PropertyList& PropertyList::boolean(ULONG tag, bool value) {
  add(tag).Value.b = value ? 1 : 0;
  return *this;
}

PropertyList& PropertyList::time(ULONG tag, uint64_t fileTime) {
  FILETIME& ft = add(tag).Value.ft;
  // The 64-bit time is cut in halves: 0x01D0000000000005 gives low 0x00000005 and high 0x01D00000.
  ft.dwLowDateTime = static_cast<uint32_t>(fileTime);
  ft.dwHighDateTime = static_cast<uint32_t>(fileTime >> 32);
  return *this;
}

PropertyList& PropertyList::guid(ULONG tag, const GUID& value) {
  add(tag).Value.lpguid = keep(std::vector<GUID>{value});
  return *this;
}

PropertyList& PropertyList::binary(ULONG tag, std::vector<uint8_t> bytes) {
  blobs_.push_back(std::move(bytes));
  SBinary& bin = add(tag).Value.bin;
  // Size and pointer come from the stored vector, because `bytes` has already been moved from.
  bin.cb = static_cast<ULONG>(blobs_.back().size());
  bin.lpb = blobs_.back().data();
  return *this;
}

PropertyList& PropertyList::multiString8(ULONG tag, const std::vector<std::string>& elements) {
  std::vector<char*> pointers;
  for (const std::string& element : elements) {
    strings8_.push_back(element);
    pointers.push_back(strings8_.back().data());
  }
  // Moving the vector hands over its array of pointers; the strings they point to stay in
  // strings8_.
  pointers8_.push_back(std::move(pointers));
  add(tag).Value.MVszA = {static_cast<ULONG>(elements.size()), pointers8_.back().data()};
  return *this;
}

PropertyList& PropertyList::multiUnicode(ULONG tag, const std::vector<std::u16string>& elements) {
  std::vector<char16_t*> pointers;
  for (const std::u16string& element : elements) {
    strings16_.push_back(element);
    pointers.push_back(strings16_.back().data());
  }
  pointers16_.push_back(std::move(pointers));
  add(tag).Value.MVszW = {static_cast<ULONG>(elements.size()), pointers16_.back().data()};
  return *this;
}

PropertyList& PropertyList::multiBinary(ULONG tag, const std::vector<std::vector<uint8_t>>& elements) {
  std::vector<SBinary> binaries;
  for (const std::vector<uint8_t>& element : elements) {
    blobs_.push_back(element);
    binaries.push_back({static_cast<ULONG>(element.size()), blobs_.back().data()});
  }
  binaries_.push_back(std::move(binaries));
  add(tag).Value.MVbin = {static_cast<ULONG>(elements.size()), binaries_.back().data()};
  return *this;
}

}  // namespace veltra::prop
