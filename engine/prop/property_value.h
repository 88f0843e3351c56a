// Property values in the shape of MAPI's SPropValue: a 32-bit tag (identifier
// in the high 16 bits, type in the low 16) and an 8-byte value union whose
// variable parts (strings, binaries, GUIDs, multi-value arrays) live in memory
// chained to one parent block (see mapi_memory.h). The type numbers and error
// codes are MAPI's.
#pragma once

#include <cstddef>
#include <cstdint>

namespace veltra::prop {

using HRESULT = int32_t;
using ULONG = uint32_t;

// Result codes.
inline constexpr HRESULT S_OK = 0;
inline constexpr HRESULT MAPI_E_CALL_FAILED = static_cast<HRESULT>(0x80004005);
inline constexpr HRESULT MAPI_E_NOT_ENOUGH_MEMORY = static_cast<HRESULT>(0x8007000E);
inline constexpr HRESULT MAPI_E_INVALID_PARAMETER = static_cast<HRESULT>(0x80070057);
inline constexpr HRESULT MAPI_E_NO_SUPPORT = static_cast<HRESULT>(0x80040102);
inline constexpr HRESULT MAPI_E_OBJECT_DELETED = static_cast<HRESULT>(0x8004010A);
inline constexpr HRESULT MAPI_E_NOT_FOUND = static_cast<HRESULT>(0x8004010F);
inline constexpr HRESULT MAPI_E_DISK_ERROR = static_cast<HRESULT>(0x80040116);
inline constexpr HRESULT MAPI_E_CORRUPT_DATA = static_cast<HRESULT>(0x8004011B);
inline constexpr HRESULT MAPI_E_NO_ACCESS = static_cast<HRESULT>(0x80070005);
inline constexpr HRESULT MAPI_E_BAD_VALUE = static_cast<HRESULT>(0x80040301);
inline constexpr HRESULT MAPI_E_INVALID_TYPE = static_cast<HRESULT>(0x80040302);
inline constexpr HRESULT MAPI_E_COLLISION = static_cast<HRESULT>(0x80040604);
inline constexpr HRESULT MAPI_W_ERRORS_RETURNED = 0x00040380;

inline constexpr bool failed(HRESULT result) { return result < 0; }

// Property types.
inline constexpr uint16_t PT_UNSPECIFIED = 0x0000;
inline constexpr uint16_t PT_NULL = 0x0001;
inline constexpr uint16_t PT_I2 = 0x0002;
inline constexpr uint16_t PT_LONG = 0x0003;
inline constexpr uint16_t PT_R4 = 0x0004;
inline constexpr uint16_t PT_DOUBLE = 0x0005;
inline constexpr uint16_t PT_CURRENCY = 0x0006;
inline constexpr uint16_t PT_APPTIME = 0x0007;
inline constexpr uint16_t PT_ERROR = 0x000A;
inline constexpr uint16_t PT_BOOLEAN = 0x000B;
inline constexpr uint16_t PT_OBJECT = 0x000D;
inline constexpr uint16_t PT_I8 = 0x0014;
inline constexpr uint16_t PT_STRING8 = 0x001E;
inline constexpr uint16_t PT_UNICODE = 0x001F;
inline constexpr uint16_t PT_SYSTIME = 0x0040;
inline constexpr uint16_t PT_CLSID = 0x0048;
inline constexpr uint16_t PT_SVREID = 0x00FB;
inline constexpr uint16_t PT_SRESTRICTION = 0x00FD;
inline constexpr uint16_t PT_ACTIONS = 0x00FE;
inline constexpr uint16_t PT_BINARY = 0x0102;
inline constexpr uint16_t MV_FLAG = 0x1000;
inline constexpr uint16_t MV_INSTANCE = 0x2000;
inline constexpr uint16_t PT_MV_I2 = MV_FLAG | PT_I2;
inline constexpr uint16_t PT_MV_LONG = MV_FLAG | PT_LONG;
inline constexpr uint16_t PT_MV_R4 = MV_FLAG | PT_R4;
inline constexpr uint16_t PT_MV_DOUBLE = MV_FLAG | PT_DOUBLE;
inline constexpr uint16_t PT_MV_CURRENCY = MV_FLAG | PT_CURRENCY;
inline constexpr uint16_t PT_MV_APPTIME = MV_FLAG | PT_APPTIME;
inline constexpr uint16_t PT_MV_I8 = MV_FLAG | PT_I8;
inline constexpr uint16_t PT_MV_STRING8 = MV_FLAG | PT_STRING8;
inline constexpr uint16_t PT_MV_UNICODE = MV_FLAG | PT_UNICODE;
inline constexpr uint16_t PT_MV_SYSTIME = MV_FLAG | PT_SYSTIME;
inline constexpr uint16_t PT_MV_CLSID = MV_FLAG | PT_CLSID;
inline constexpr uint16_t PT_MV_BINARY = MV_FLAG | PT_BINARY;

inline constexpr ULONG makeTag(uint16_t id, uint16_t type) { return (ULONG{id} << 16) | type; }
inline constexpr uint16_t propId(ULONG tag) { return static_cast<uint16_t>(tag >> 16); }
inline constexpr uint16_t propType(ULONG tag) { return static_cast<uint16_t>(tag & 0xFFFF); }
inline constexpr ULONG changeType(ULONG tag, uint16_t type) { return (tag & 0xFFFF0000u) | type; }

struct FILETIME {
  uint32_t dwLowDateTime;
  uint32_t dwHighDateTime;
};

struct GUID {
  uint32_t Data1;
  uint16_t Data2;
  uint16_t Data3;
  uint8_t Data4[8];
};
static_assert(sizeof(GUID) == 16);

// Fixed-point currency: the value times 10,000 as a signed 64-bit integer.
struct CURRENCY {
  int64_t int64;
};

struct SBinary {
  ULONG cb;
  uint8_t* lpb;
};

// Multi-value arrays: a count and a pointer to the elements.
template <typename T>
struct SMultiValue {
  ULONG cValues;
  T* lpValues;
};
using SShortArray = SMultiValue<int16_t>;
using SLongArray = SMultiValue<int32_t>;
using SRealArray = SMultiValue<float>;
using SDoubleArray = SMultiValue<double>;
using SCurrencyArray = SMultiValue<CURRENCY>;
using SAppTimeArray = SMultiValue<double>;
using SDateTimeArray = SMultiValue<FILETIME>;
using SBinaryArray = SMultiValue<SBinary>;
using SLPSTRArray = SMultiValue<char*>;
using SWStringArray = SMultiValue<char16_t*>;
using SGuidArray = SMultiValue<GUID>;
using SLargeIntegerArray = SMultiValue<int64_t>;

union PV {
  int16_t i;       // PT_I2
  int32_t l;       // PT_LONG
  ULONG ul;        // PT_LONG (unsigned view)
  float flt;       // PT_R4
  double dbl;      // PT_DOUBLE
  uint16_t b;      // PT_BOOLEAN
  CURRENCY cur;    // PT_CURRENCY
  double at;       // PT_APPTIME
  FILETIME ft;     // PT_SYSTIME
  char* lpszA;     // PT_STRING8
  SBinary bin;     // PT_BINARY
  char16_t* lpszW; // PT_UNICODE (UTF-16LE code units, zero-terminated)
  GUID* lpguid;    // PT_CLSID
  int64_t li;      // PT_I8
  SShortArray MVi;
  SLongArray MVl;
  SRealArray MVflt;
  SDoubleArray MVdbl;
  SCurrencyArray MVcur;
  SAppTimeArray MVat;
  SDateTimeArray MVft;
  SBinaryArray MVbin;
  SLPSTRArray MVszA;
  SWStringArray MVszW;
  SGuidArray MVguid;
  SLargeIntegerArray MVli;
  HRESULT err;     // PT_ERROR
  int32_t x;       // PT_NULL, PT_OBJECT
};

struct SPropValue {
  ULONG ulPropTag;
  ULONG dwAlignPad;
  PV Value;
};

// Code units of a zero-terminated UTF-16 text before its terminator. The
// text of a value may be a whole message body, measured on every copy and
// every encoding; testing eight units per round halves the time of the plain
// loop while reading nothing past the terminator.
inline size_t unicodeLength(const char16_t* text) {
  for (size_t n = 0;; n += 8) {
    if (text[n] == 0) return n;
    if (text[n + 1] == 0) return n + 1;
    if (text[n + 2] == 0) return n + 2;
    if (text[n + 3] == 0) return n + 3;
    if (text[n + 4] == 0) return n + 4;
    if (text[n + 5] == 0) return n + 5;
    if (text[n + 6] == 0) return n + 6;
    if (text[n + 7] == 0) return n + 7;
  }
}

struct SPropTagArray {
  ULONG cValues;
  ULONG aulPropTag[1];
};

}  // namespace veltra::prop
