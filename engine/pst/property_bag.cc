#include "engine/pst/property_bag.h"

#include <cstring>
#include <new>

namespace veltra::pst {
namespace {

using mapi::SPropValue;
using mapi::ULONG;

void* allocateMore(size_t size, void* parent) {
  void* block = nullptr;
  if (mapi::failed(mapi::MAPIAllocateMore(static_cast<ULONG>(size == 0 ? 1 : size), parent, &block))) {
    throw std::bad_alloc();
  }
  return block;
}

template <typename T>
T* copyArray(const T* source, size_t count, void* parent) {
  if (source == nullptr || count == 0) return nullptr;
  T* target = static_cast<T*>(allocateMore(sizeof(T) * count, parent));
  std::memcpy(target, source, sizeof(T) * count);
  return target;
}

char* copyString8(const char* source, void* parent) {
  if (source == nullptr) return nullptr;
  return copyArray(source, std::strlen(source) + 1, parent);
}

char16_t* copyString16(const char16_t* source, void* parent) {
  if (source == nullptr) return nullptr;
  return copyArray(source, mapi::unicodeLength(source) + 1, parent);
}

mapi::SBinary copyBinary(const mapi::SBinary& source, void* parent) {
  return {source.cb, copyArray(source.lpb, source.cb, parent)};
}

// The deep copy of `value`; `payloadSize` receives its propertyValueSize,
// for a text taken from the length the copy found rather than from a second
// pass over a text that may be a whole message body.
mapi::MapiBuffer<SPropValue> copyValue(const SPropValue& value, uint64_t& payloadSize) {
  void* block = nullptr;
  if (mapi::failed(mapi::MAPIAllocateBuffer(sizeof(SPropValue), &block))) throw std::bad_alloc();
  mapi::MapiBuffer<SPropValue> copy(static_cast<SPropValue*>(block));
  *copy.get() = value;
  mapi::PV& target = copy->Value;
  const mapi::PV& source = value.Value;
  switch (mapi::propType(value.ulPropTag) & ~mapi::MV_INSTANCE) {
    case mapi::PT_STRING8:
      if (source.lpszA == nullptr) break;
      payloadSize = std::strlen(source.lpszA) + 1;
      target.lpszA = copyArray(source.lpszA, payloadSize, block);
      return copy;
    case mapi::PT_UNICODE: {
      if (source.lpszW == nullptr) break;
      const size_t units = mapi::unicodeLength(source.lpszW) + 1;
      payloadSize = 2 * units;
      target.lpszW = copyArray(source.lpszW, units, block);
      return copy;
    }
    case mapi::PT_BINARY:
    case mapi::PT_SVREID:
    case mapi::PT_OBJECT: target.bin = copyBinary(source.bin, block); break;
    case mapi::PT_CLSID: target.lpguid = copyArray(source.lpguid, 1, block); break;
    case mapi::PT_MV_I2: target.MVi.lpValues = copyArray(source.MVi.lpValues, source.MVi.cValues, block); break;
    case mapi::PT_MV_LONG: target.MVl.lpValues = copyArray(source.MVl.lpValues, source.MVl.cValues, block); break;
    case mapi::PT_MV_R4: target.MVflt.lpValues = copyArray(source.MVflt.lpValues, source.MVflt.cValues, block); break;
    case mapi::PT_MV_DOUBLE:
    case mapi::PT_MV_APPTIME:
      target.MVdbl.lpValues = copyArray(source.MVdbl.lpValues, source.MVdbl.cValues, block);
      break;
    case mapi::PT_MV_CURRENCY:
      target.MVcur.lpValues = copyArray(source.MVcur.lpValues, source.MVcur.cValues, block);
      break;
    case mapi::PT_MV_I8: target.MVli.lpValues = copyArray(source.MVli.lpValues, source.MVli.cValues, block); break;
    case mapi::PT_MV_SYSTIME:
      target.MVft.lpValues = copyArray(source.MVft.lpValues, source.MVft.cValues, block);
      break;
    case mapi::PT_MV_CLSID:
      target.MVguid.lpValues = copyArray(source.MVguid.lpValues, source.MVguid.cValues, block);
      break;
    case mapi::PT_MV_STRING8:
      target.MVszA.lpValues = copyArray(source.MVszA.lpValues, source.MVszA.cValues, block);
      for (ULONG i = 0; target.MVszA.lpValues != nullptr && i < source.MVszA.cValues; ++i) {
        target.MVszA.lpValues[i] = copyString8(source.MVszA.lpValues[i], block);
      }
      break;
    case mapi::PT_MV_UNICODE:
      target.MVszW.lpValues = copyArray(source.MVszW.lpValues, source.MVszW.cValues, block);
      for (ULONG i = 0; target.MVszW.lpValues != nullptr && i < source.MVszW.cValues; ++i) {
        target.MVszW.lpValues[i] = copyString16(source.MVszW.lpValues[i], block);
      }
      break;
    case mapi::PT_MV_BINARY:
      target.MVbin.lpValues = copyArray(source.MVbin.lpValues, source.MVbin.cValues, block);
      for (ULONG i = 0; target.MVbin.lpValues != nullptr && i < source.MVbin.cValues; ++i) {
        target.MVbin.lpValues[i] = copyBinary(source.MVbin.lpValues[i], block);
      }
      break;
    default: break;  // fixed-size values live in the union itself
  }
  payloadSize = propertyValueSize(*copy.get());
  return copy;
}

}  // namespace

mapi::MapiBuffer<SPropValue> copyPropertyValue(const SPropValue& value) {
  uint64_t payloadSize = 0;
  return copyValue(value, payloadSize);
}

bool PropertyBag::set(const SPropValue& value) {
  const uint16_t type = mapi::propType(value.ulPropTag);
  if (type == mapi::PT_ERROR || type == mapi::PT_NULL || type == mapi::PT_UNSPECIFIED) return false;
  uint64_t payloadSize = 0;
  mapi::MapiBuffer<SPropValue> copy = copyValue(value, payloadSize);
  Entry& entry = values_[mapi::propId(value.ulPropTag)];
  entry.value = std::move(copy);
  entry.payloadSize = payloadSize;
  return true;
}

bool PropertyBag::remove(ULONG tag) { return values_.erase(mapi::propId(tag)) > 0; }

const SPropValue* PropertyBag::find(ULONG tag) const {
  const auto it = values_.find(mapi::propId(tag));
  if (it == values_.end()) return nullptr;
  const uint16_t wanted = mapi::propType(tag);
  if (wanted != mapi::PT_UNSPECIFIED && wanted != mapi::propType(it->second.value->ulPropTag)) return nullptr;
  return it->second.value.get();
}

std::vector<SPropValue> PropertyBag::values() const {
  std::vector<SPropValue> result;
  result.reserve(values_.size());
  for (const auto& entry : values_) result.push_back(*entry.second.value.get());
  return result;
}

std::vector<ULONG> PropertyBag::tags() const {
  std::vector<ULONG> result;
  result.reserve(values_.size());
  for (const auto& entry : values_) result.push_back(entry.second.value->ulPropTag);
  return result;
}

uint64_t propertyValueSize(const SPropValue& value) {
  const mapi::PV& v = value.Value;
  switch (mapi::propType(value.ulPropTag) & ~mapi::MV_INSTANCE) {
    case mapi::PT_I2:
    case mapi::PT_BOOLEAN: return 2;
    case mapi::PT_LONG:
    case mapi::PT_R4:
    case mapi::PT_ERROR: return 4;
    case mapi::PT_STRING8: return v.lpszA == nullptr ? 0 : std::strlen(v.lpszA) + 1;
    case mapi::PT_UNICODE: return v.lpszW == nullptr ? 0 : 2 * (mapi::unicodeLength(v.lpszW) + 1);
    case mapi::PT_BINARY:
    case mapi::PT_OBJECT:
    case mapi::PT_SVREID: return v.bin.cb;
    case mapi::PT_CLSID: return 16;
    case mapi::PT_MV_I2: return 2ull * v.MVi.cValues;
    case mapi::PT_MV_LONG:
    case mapi::PT_MV_R4: return 4ull * v.MVl.cValues;
    case mapi::PT_MV_DOUBLE:
    case mapi::PT_MV_APPTIME:
    case mapi::PT_MV_CURRENCY:
    case mapi::PT_MV_I8:
    case mapi::PT_MV_SYSTIME: return 8ull * v.MVl.cValues;
    case mapi::PT_MV_CLSID: return 16ull * v.MVguid.cValues;
    case mapi::PT_MV_STRING8: {
      uint64_t size = 0;
      for (ULONG i = 0; i < v.MVszA.cValues; ++i) {
        size += 4 + (v.MVszA.lpValues[i] == nullptr ? 0 : std::strlen(v.MVszA.lpValues[i]) + 1);
      }
      return size;
    }
    case mapi::PT_MV_UNICODE: {
      uint64_t size = 0;
      for (ULONG i = 0; i < v.MVszW.cValues; ++i) {
        size += 4 + (v.MVszW.lpValues[i] == nullptr ? 0 : 2 * (mapi::unicodeLength(v.MVszW.lpValues[i]) + 1));
      }
      return size;
    }
    case mapi::PT_MV_BINARY: {
      uint64_t size = 0;
      for (ULONG i = 0; i < v.MVbin.cValues; ++i) size += 4 + v.MVbin.lpValues[i].cb;
      return size;
    }
    default: return 8;
  }
}

uint64_t PropertyBag::payloadSize() const {
  uint64_t size = 0;
  for (const auto& entry : values_) size += 8 + entry.second.payloadSize;
  return size;
}

}  // namespace veltra::pst
