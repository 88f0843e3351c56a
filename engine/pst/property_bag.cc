/*
 * Keeps property values ordered by property ID, one per ID, with their strings, binaries and
 * arrays copied into the bag's arena. set() copies through copyValueData(), which also yields the
 * size stored beside the value, so payloadSize() adds up stored numbers and walks no text again.
 * What find() and values() hand out still points into the arena, so clear() ends its use.
 * copyPropertyValue() makes a free-standing copy in MAPI memory by the same routine.
 */
#include "engine/pst/property_bag.h"

#include <algorithm>
#include <cstring>
#include <new>

namespace veltra::pst {
namespace {

using prop::SPropValue;
using prop::ULONG;

// Points the strings, binaries and arrays of `target`, a shallow copy of a
// value, at copies of their data in memory from `allocate(bytes)`. Answers
// the value's propertyValueSize, for a text taken from the length the copy
// found rather than from a second pass over what may be a whole body.
template <typename Allocate>
uint64_t copyValueData(SPropValue& target, Allocate allocate) {
  // A null source or a count of 0 gives null without an allocation, so an empty binary or array
  // ends up with a null pointer. Elements are copied byte for byte, so pointers inside them still
  // lead to the source's data.
  auto copyArray = [&allocate]<typename T>(T* source, size_t count) -> T* {
    if (source == nullptr || count == 0) return nullptr;
    T* copy = static_cast<T*>(allocate(sizeof(T) * count));
    std::memcpy(copy, source, sizeof(T) * count);
    return copy;
  };
  auto copyString8 = [&](char* source) {
    return source == nullptr ? nullptr : copyArray(source, std::strlen(source) + 1);
  };
  auto copyString16 = [&](char16_t* source) {
    return source == nullptr ? nullptr : copyArray(source, prop::unicodeLength(source) + 1);
  };
  auto copyBinary = [&](const prop::SBinary& source) { return prop::SBinary{source.cb, copyArray(source.lpb, source.cb)}; };

  prop::PV& v = target.Value;
  // propertyValueSize() masks the same bit, so a tag with MV_INSTANCE set is copied and measured
  // as the type without it.
  switch (prop::propType(target.ulPropTag) & ~prop::MV_INSTANCE) {
    case prop::PT_STRING8: {
      if (v.lpszA == nullptr) break;
      const size_t size = std::strlen(v.lpszA) + 1;
      v.lpszA = copyArray(v.lpszA, size);
      return size;
    }
    case prop::PT_UNICODE: {
      if (v.lpszW == nullptr) break;
      const size_t units = prop::unicodeLength(v.lpszW) + 1;
      v.lpszW = copyArray(v.lpszW, units);
      return 2 * units;
    }
    case prop::PT_BINARY:
    case prop::PT_SVREID:
    case prop::PT_OBJECT: v.bin = copyBinary(v.bin); break;
    case prop::PT_CLSID: v.lpguid = copyArray(v.lpguid, 1); break;
    case prop::PT_MV_I2: v.MVi.lpValues = copyArray(v.MVi.lpValues, v.MVi.cValues); break;
    case prop::PT_MV_LONG: v.MVl.lpValues = copyArray(v.MVl.lpValues, v.MVl.cValues); break;
    case prop::PT_MV_R4: v.MVflt.lpValues = copyArray(v.MVflt.lpValues, v.MVflt.cValues); break;
    case prop::PT_MV_DOUBLE:
    case prop::PT_MV_APPTIME: v.MVdbl.lpValues = copyArray(v.MVdbl.lpValues, v.MVdbl.cValues); break;
    case prop::PT_MV_CURRENCY: v.MVcur.lpValues = copyArray(v.MVcur.lpValues, v.MVcur.cValues); break;
    case prop::PT_MV_I8: v.MVli.lpValues = copyArray(v.MVli.lpValues, v.MVli.cValues); break;
    case prop::PT_MV_SYSTIME: v.MVft.lpValues = copyArray(v.MVft.lpValues, v.MVft.cValues); break;
    case prop::PT_MV_CLSID: v.MVguid.lpValues = copyArray(v.MVguid.lpValues, v.MVguid.cValues); break;
    case prop::PT_MV_STRING8:
      v.MVszA.lpValues = copyArray(v.MVszA.lpValues, v.MVszA.cValues);
      // The copied array still holds the source's string pointers; this loop swaps each for a copy
      // of its text. The null check covers an array for which copyArray() gave null.
      for (ULONG i = 0; v.MVszA.lpValues != nullptr && i < v.MVszA.cValues; ++i) {
        v.MVszA.lpValues[i] = copyString8(v.MVszA.lpValues[i]);
      }
      break;
    case prop::PT_MV_UNICODE:
      v.MVszW.lpValues = copyArray(v.MVszW.lpValues, v.MVszW.cValues);
      for (ULONG i = 0; v.MVszW.lpValues != nullptr && i < v.MVszW.cValues; ++i) {
        v.MVszW.lpValues[i] = copyString16(v.MVszW.lpValues[i]);
      }
      break;
    case prop::PT_MV_BINARY:
      v.MVbin.lpValues = copyArray(v.MVbin.lpValues, v.MVbin.cValues);
      for (ULONG i = 0; v.MVbin.lpValues != nullptr && i < v.MVbin.cValues; ++i) {
        v.MVbin.lpValues[i] = copyBinary(v.MVbin.lpValues[i]);
      }
      break;
    default: break;  // fixed-size values live in the union itself
  }
  return propertyValueSize(target);
}

// The first entry of `values` (ordered by property ID) whose ID is not below `id`.
template <typename Entries>
auto lowerBoundOf(Entries& values, uint16_t id) {
  // Compares by ID and leaves the type out. With 0x0037 and 0x1000 stored, looking for 0x0E07
  // gives the entry of 0x1000, the place where set() inserts.
  return std::lower_bound(values.begin(), values.end(), id,
                          [](const auto& entry, uint16_t key) { return prop::propId(entry.value.ulPropTag) < key; });
}

}  // namespace

prop::MapiBuffer<SPropValue> copyPropertyValue(const SPropValue& value) {
  void* block = nullptr;
  if (prop::failed(prop::MAPIAllocateBuffer(sizeof(SPropValue), &block))) throw std::bad_alloc();
  prop::MapiBuffer<SPropValue> copy(static_cast<SPropValue*>(block));
  *copy.get() = value;
  // Memory from MAPIAllocateMore is tied to block and freed with it, so the copy is released as
  // one.
  copyValueData(*copy.get(), [block](size_t size) {
    void* more = nullptr;
    if (prop::failed(prop::MAPIAllocateMore(static_cast<ULONG>(size == 0 ? 1 : size), block, &more))) {
      throw std::bad_alloc();
    }
    return more;
  });
  return copy;
}

bool PropertyBag::set(const SPropValue& value) {
  const uint16_t type = prop::propType(value.ulPropTag);
  // Nothing is stored for these types, and a value already held under the ID stays as it is.
  if (type == prop::PT_ERROR || type == prop::PT_NULL || type == prop::PT_UNSPECIFIED) return false;
  // The copy is complete before values_ is touched: if an allocation throws, the entries are
  // unchanged, and value may itself be one of them.
  Entry entry{value, 0};
  entry.payloadSize = copyValueData(entry.value, [this](size_t size) { return arena_.allocate(size); });
  const uint16_t id = prop::propId(value.ulPropTag);
  const auto at = lowerBoundOf(values_, id);
  // The type plays no part here: storing PT_STRING8 under an ID that holds PT_UNICODE replaces it.
  // The old text stays in arena_ until clear().
  if (at != values_.end() && prop::propId(at->value.ulPropTag) == id) {
    *at = entry;
  } else {
    values_.insert(at, entry);
  }
  return true;
}

void PropertyBag::clear() {
  values_.clear();
  arena_.clear();
}

bool PropertyBag::remove(ULONG tag) {
  // Matches by ID whatever type the tag names. Just the entry goes; its data stays in arena_ until
  // clear().
  const uint16_t id = prop::propId(tag);
  const auto at = lowerBoundOf(values_, id);
  if (at == values_.end() || prop::propId(at->value.ulPropTag) != id) return false;
  values_.erase(at);
  return true;
}

const SPropValue* PropertyBag::find(ULONG tag) const {
  const uint16_t id = prop::propId(tag);
  const auto at = lowerBoundOf(values_, id);
  if (at == values_.end() || prop::propId(at->value.ulPropTag) != id) return nullptr;
  const uint16_t wanted = prop::propType(tag);
  // PT_UNSPECIFIED accepts whatever type is stored; another type must match exactly, and a
  // mismatch counts as not found, with no conversion.
  if (wanted != prop::PT_UNSPECIFIED && wanted != prop::propType(at->value.ulPropTag)) return nullptr;
  return &at->value;
}

std::vector<SPropValue> PropertyBag::values() const {
  std::vector<SPropValue> result;
  result.reserve(values_.size());
  for (const Entry& entry : values_) result.push_back(entry.value);
  return result;
}

std::vector<ULONG> PropertyBag::tags() const {
  std::vector<ULONG> result;
  result.reserve(values_.size());
  for (const Entry& entry : values_) result.push_back(entry.value.ulPropTag);
  return result;
}

uint64_t propertyValueSize(const SPropValue& value) {
  const prop::PV& v = value.Value;
  switch (prop::propType(value.ulPropTag) & ~prop::MV_INSTANCE) {
    case prop::PT_I2:
    case prop::PT_BOOLEAN: return 2;
    case prop::PT_LONG:
    case prop::PT_R4:
    case prop::PT_ERROR: return 4;
    case prop::PT_STRING8: return v.lpszA == nullptr ? 0 : std::strlen(v.lpszA) + 1;
    case prop::PT_UNICODE: return v.lpszW == nullptr ? 0 : 2 * (prop::unicodeLength(v.lpszW) + 1);
    case prop::PT_BINARY:
    case prop::PT_OBJECT:
    case prop::PT_SVREID: return v.bin.cb;
    case prop::PT_CLSID: return 16;
    case prop::PT_MV_I2: return 2ull * v.MVi.cValues;
    case prop::PT_MV_LONG:
    // MAPI's multi-value structures start with their count, so it can be read through MVl here and
    // for the eight-byte types below: three doubles give 8 * 3 = 24.
    case prop::PT_MV_R4: return 4ull * v.MVl.cValues;
    case prop::PT_MV_DOUBLE:
    case prop::PT_MV_APPTIME:
    case prop::PT_MV_CURRENCY:
    case prop::PT_MV_I8:
    case prop::PT_MV_SYSTIME: return 8ull * v.MVl.cValues;
    case prop::PT_MV_CLSID: return 16ull * v.MVguid.cValues;
    case prop::PT_MV_STRING8: {
      uint64_t size = 0;
      for (ULONG i = 0; i < v.MVszA.cValues; ++i) {
        // Four bytes are counted per element besides its text, even for a null one: "ab" and a
        // null give 4 + 3 + 4 = 11.
        size += 4 + (v.MVszA.lpValues[i] == nullptr ? 0 : std::strlen(v.MVszA.lpValues[i]) + 1);
      }
      return size;
    }
    case prop::PT_MV_UNICODE: {
      uint64_t size = 0;
      for (ULONG i = 0; i < v.MVszW.cValues; ++i) {
        size += 4 + (v.MVszW.lpValues[i] == nullptr ? 0 : 2 * (prop::unicodeLength(v.MVszW.lpValues[i]) + 1));
      }
      return size;
    }
    case prop::PT_MV_BINARY: {
      uint64_t size = 0;
      for (ULONG i = 0; i < v.MVbin.cValues; ++i) size += 4 + v.MVbin.lpValues[i].cb;
      return size;
    }
    default: return 8;
  }
}

uint64_t PropertyBag::payloadSize() const {
  uint64_t size = 0;
  // Eight bytes per property come on top of its data: a PT_LONG and the PT_UNICODE text "abc" give
  // 8 + 4 + 8 + 8 = 28.
  for (const Entry& entry : values_) size += 8 + entry.payloadSize;
  return size;
}

}  // namespace veltra::pst
