#include "engine/mapi/property_copy.h"

#include <cstring>

namespace veltra::mapi {
namespace {

HRESULT copyBytes(const void* bytes, size_t size, void* parent, void** copy) {
  if (bytes == nullptr) {
    *copy = nullptr;
    return S_OK;
  }
  if (size > 0xFFFFFFFFu) return MAPI_E_TOO_BIG;
  HRESULT result = MAPIAllocateMore(static_cast<ULONG>(size), parent, copy);
  if (failed(result)) return result;
  if (size != 0) std::memcpy(*copy, bytes, size);
  return S_OK;
}

size_t stringBytes(const char* text) { return std::strlen(text) + 1; }

size_t stringBytes(const char16_t* text) { return (unicodeLength(text) + 1) * sizeof(char16_t); }

template <typename T>
HRESULT copyString(T* text, void* parent, T** copy) {
  if (text == nullptr) {
    *copy = nullptr;
    return S_OK;
  }
  void* bytes = nullptr;
  HRESULT result = copyBytes(text, stringBytes(text), parent, &bytes);
  *copy = static_cast<T*>(bytes);
  return result;
}

template <typename T>
HRESULT copyArray(const SMultiValue<T>& source, void* parent, SMultiValue<T>* destination) {
  destination->cValues = source.cValues;
  void* elements = nullptr;
  HRESULT result = copyBytes(source.lpValues, size_t{source.cValues} * sizeof(T), parent, &elements);
  destination->lpValues = static_cast<T*>(elements);
  return result;
}

// Arrays whose elements point to memory of their own: the elements are copied
// one by one.
template <typename T, typename CopyElement>
HRESULT copyArrayDeep(const SMultiValue<T>& source, void* parent, SMultiValue<T>* destination,
                      CopyElement copyElement) {
  HRESULT result = copyArray(source, parent, destination);
  if (failed(result) || destination->lpValues == nullptr) return result;
  for (ULONG i = 0; i < source.cValues; ++i) {
    result = copyElement(source.lpValues[i], &destination->lpValues[i]);
    if (failed(result)) return result;
  }
  return S_OK;
}

}  // namespace

HRESULT PropCopyMore(SPropValue* destination, const SPropValue* source, void* parent) {
  if (destination == nullptr || source == nullptr || parent == nullptr) {
    return MAPI_E_INVALID_PARAMETER;
  }
  *destination = *source;
  const PV& from = source->Value;
  PV& to = destination->Value;
  void* bytes = nullptr;
  HRESULT result = S_OK;
  switch (propType(source->ulPropTag) & ~MV_INSTANCE) {
    case PT_STRING8:
      return copyString(from.lpszA, parent, &to.lpszA);
    case PT_UNICODE:
      return copyString(from.lpszW, parent, &to.lpszW);
    case PT_BINARY:
    case PT_SVREID:
      result = copyBytes(from.bin.lpb, from.bin.cb, parent, &bytes);
      to.bin.lpb = static_cast<uint8_t*>(bytes);
      return result;
    case PT_CLSID:
      result = copyBytes(from.lpguid, sizeof(GUID), parent, &bytes);
      to.lpguid = static_cast<GUID*>(bytes);
      return result;
    case PT_MV_I2:
      return copyArray(from.MVi, parent, &to.MVi);
    case PT_MV_LONG:
      return copyArray(from.MVl, parent, &to.MVl);
    case PT_MV_R4:
      return copyArray(from.MVflt, parent, &to.MVflt);
    case PT_MV_DOUBLE:
    case PT_MV_APPTIME:
      return copyArray(from.MVdbl, parent, &to.MVdbl);
    case PT_MV_CURRENCY:
      return copyArray(from.MVcur, parent, &to.MVcur);
    case PT_MV_I8:
      return copyArray(from.MVli, parent, &to.MVli);
    case PT_MV_SYSTIME:
      return copyArray(from.MVft, parent, &to.MVft);
    case PT_MV_CLSID:
      return copyArray(from.MVguid, parent, &to.MVguid);
    case PT_MV_STRING8:
      return copyArrayDeep(from.MVszA, parent, &to.MVszA,
                           [parent](char* text, char** copy) { return copyString(text, parent, copy); });
    case PT_MV_UNICODE:
      return copyArrayDeep(from.MVszW, parent, &to.MVszW, [parent](char16_t* text, char16_t** copy) {
        return copyString(text, parent, copy);
      });
    case PT_MV_BINARY:
      return copyArrayDeep(from.MVbin, parent, &to.MVbin, [parent](const SBinary& value, SBinary* copy) {
        void* data = nullptr;
        HRESULT copied = copyBytes(value.lpb, value.cb, parent, &data);
        copy->cb = value.cb;
        copy->lpb = static_cast<uint8_t*>(data);
        return copied;
      });
    default:
      return S_OK;  // fixed-size values live in the value itself
  }
}

HRESULT copyPropertyArray(const SPropValue* source, size_t count, SPropValue** destination) {
  if (destination == nullptr || (source == nullptr && count != 0)) return MAPI_E_INVALID_PARAMETER;
  *destination = nullptr;
  void* block = nullptr;
  HRESULT result = MAPIAllocateBuffer(static_cast<ULONG>(count * sizeof(SPropValue)), &block);
  if (failed(result)) return result;
  auto* values = static_cast<SPropValue*>(block);
  for (size_t i = 0; i < count; ++i) {
    result = PropCopyMore(&values[i], &source[i], block);
    if (failed(result)) {
      MAPIFreeBuffer(block);
      return result;
    }
  }
  *destination = values;
  return S_OK;
}

}  // namespace veltra::mapi
