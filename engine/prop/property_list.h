// PropertyList builds an array of property values that owns what they point
// to, for writers that compose values by hand (the store generator, tests and
// benchmarks). Text is given as UTF-16 and stored in the list's string type:
// PT_UNICODE, or PT_STRING8 in the list's 8-bit code page (1252 or 1251;
// characters the code page lacks become '?').
#pragma once

#include <cstdint>
#include <deque>
#include <string>
#include <type_traits>
#include <vector>

#include "engine/prop/property_constants.h"
#include "engine/prop/property_value.h"

namespace veltra::prop {

class PropertyList {
 public:
  explicit PropertyList(bool unicode, uint32_t codePage = 1252) : unicode_(unicode), codePage_(codePage) {}
  PropertyList(const PropertyList&) = delete;
  PropertyList& operator=(const PropertyList&) = delete;

  bool unicode() const { return unicode_; }
  // The tag of a text property in this list's string type.
  ULONG textTag(uint16_t id) const { return makeTag(id, unicode_ ? PT_UNICODE : PT_STRING8); }
  // `text` in the list's 8-bit code page.
  std::string eightBit(const std::u16string& text) const;

  PropertyList& text(uint16_t id, const std::u16string& value);
  PropertyList& string8(ULONG tag, const std::string& bytes);
  PropertyList& unicodeText(ULONG tag, const std::u16string& value);
  PropertyList& i2(ULONG tag, int16_t value);
  PropertyList& i4(ULONG tag, int32_t value);
  PropertyList& i8(ULONG tag, int64_t value);
  PropertyList& r4(ULONG tag, float value);
  PropertyList& r8(ULONG tag, double value);  // PT_DOUBLE or PT_APPTIME
  PropertyList& currency(ULONG tag, int64_t value);
  PropertyList& boolean(ULONG tag, bool value);
  PropertyList& time(ULONG tag, uint64_t fileTime);
  PropertyList& guid(ULONG tag, const GUID& value);
  PropertyList& binary(ULONG tag, std::vector<uint8_t> bytes);
  // Multi-valued: the elements are copied.
  template <typename T>
  PropertyList& multi(ULONG tag, const std::vector<T>& elements);
  PropertyList& multiString8(ULONG tag, const std::vector<std::string>& elements);
  PropertyList& multiUnicode(ULONG tag, const std::vector<std::u16string>& elements);
  PropertyList& multiBinary(ULONG tag, const std::vector<std::vector<uint8_t>>& elements);

  const SPropValue* data() const { return values_.data(); }
  ULONG size() const { return static_cast<ULONG>(values_.size()); }
  const std::vector<SPropValue>& values() const { return values_; }

 private:
  SPropValue& add(ULONG tag);
  template <typename T>
  T* keep(std::vector<T> elements);

  bool unicode_;
  uint32_t codePage_;
  std::vector<SPropValue> values_;
  std::deque<std::string> strings8_;
  std::deque<std::u16string> strings16_;
  std::deque<std::vector<uint8_t>> blobs_;
  std::deque<std::vector<char*>> pointers8_;
  std::deque<std::vector<char16_t*>> pointers16_;
  std::deque<std::vector<SBinary>> binaries_;
};

template <typename T>
T* PropertyList::keep(std::vector<T> elements) {
  std::vector<uint8_t> bytes(elements.size() * sizeof(T) + 1);
  std::copy(reinterpret_cast<const uint8_t*>(elements.data()),
            reinterpret_cast<const uint8_t*>(elements.data()) + elements.size() * sizeof(T), bytes.begin());
  blobs_.push_back(std::move(bytes));
  return reinterpret_cast<T*>(blobs_.back().data());
}

template <typename T>
PropertyList& PropertyList::multi(ULONG tag, const std::vector<T>& elements) {
  SMultiValue<T> value{static_cast<ULONG>(elements.size()), keep(elements)};
  PV& pv = add(tag).Value;
  if constexpr (std::is_same_v<T, int16_t>) {
    pv.MVi = value;
  } else if constexpr (std::is_same_v<T, int32_t>) {
    pv.MVl = value;
  } else if constexpr (std::is_same_v<T, float>) {
    pv.MVflt = value;
  } else if constexpr (std::is_same_v<T, double>) {
    pv.MVdbl = value;
  } else if constexpr (std::is_same_v<T, CURRENCY>) {
    pv.MVcur = value;
  } else if constexpr (std::is_same_v<T, int64_t>) {
    pv.MVli = value;
  } else if constexpr (std::is_same_v<T, FILETIME>) {
    pv.MVft = value;
  } else {
    static_assert(std::is_same_v<T, GUID>);
    pv.MVguid = value;
  }
  return *this;
}

}  // namespace veltra::prop
