/*
 * Compares two decoded values by content, choosing the comparison from the property type. The tags
 * are compared first, so both values use the same union member afterwards. A type without a case
 * is never equal, not even to itself.
 */
#include "tests/support/property_value_match.h"

#include <cstring>
#include <string>

namespace pelorin::test {

using namespace veltra::prop;

bool sameValue(const SPropValue& a, const SPropValue& b) {
  if (a.ulPropTag != b.ulPropTag) return false;
  const PV& x = a.Value;
  const PV& y = b.Value;
  auto sameBinary = [](const SBinary& p, const SBinary& q) {
    // The size is tested first so that memcmp is not reached for empty values, whose pointers may
    // be null.
    return p.cb == q.cb && (p.cb == 0 || std::memcmp(p.lpb, q.lpb, p.cb) == 0);
  };
  // Compares the elements as raw bytes, so it suits only elements that hold no pointers. Three
  // 8-byte times compare 24 bytes.
  auto sameArray = [](const auto& p, const auto& q) {
    return p.cValues == q.cValues &&
           (p.cValues == 0 || std::memcmp(p.lpValues, q.lpValues, p.cValues * sizeof(*p.lpValues)) == 0);
  };
  switch (propType(a.ulPropTag)) {
    case PT_I2: return x.i == y.i;
    case PT_LONG: return x.l == y.l;
    // Compares bits, not numbers: 0.0 and -0.0 differ, while a NaN equals its exact copy.
    case PT_R4: return std::memcmp(&x.flt, &y.flt, 4) == 0;
    // These types are all eight bytes wide and are compared through the integer member, again bit
    // by bit.
    case PT_DOUBLE:
    case PT_APPTIME:
    case PT_CURRENCY:
    case PT_I8: return x.li == y.li;
    // Any nonzero value counts as true, so 1 equals 0xFFFF.
    case PT_BOOLEAN: return (x.b != 0) == (y.b != 0);
    case PT_SYSTIME: return x.ft.dwLowDateTime == y.ft.dwLowDateTime && x.ft.dwHighDateTime == y.ft.dwHighDateTime;
    case PT_STRING8: return std::string(x.lpszA) == y.lpszA;
    case PT_UNICODE: return std::u16string(x.lpszW) == y.lpszW;
    case PT_CLSID: return std::memcmp(x.lpguid, y.lpguid, sizeof(GUID)) == 0;
    case PT_BINARY: return sameBinary(x.bin, y.bin);
    case PT_MV_I2: return sameArray(x.MVi, y.MVi);
    case PT_MV_LONG: return sameArray(x.MVl, y.MVl);
    case PT_MV_R4: return sameArray(x.MVflt, y.MVflt);
    case PT_MV_DOUBLE:
    case PT_MV_APPTIME: return sameArray(x.MVdbl, y.MVdbl);
    case PT_MV_CURRENCY: return sameArray(x.MVcur, y.MVcur);
    case PT_MV_I8: return sameArray(x.MVli, y.MVli);
    case PT_MV_SYSTIME: return sameArray(x.MVft, y.MVft);
    case PT_MV_CLSID: return sameArray(x.MVguid, y.MVguid);
    // The elements are pointers, so sameArray would compare addresses; the texts are compared one
    // by one.
    case PT_MV_STRING8:
      if (x.MVszA.cValues != y.MVszA.cValues) return false;
      for (ULONG i = 0; i < x.MVszA.cValues; ++i) {
        if (std::string(x.MVszA.lpValues[i]) != y.MVszA.lpValues[i]) return false;
      }
      return true;
    case PT_MV_UNICODE:
      if (x.MVszW.cValues != y.MVszW.cValues) return false;
      for (ULONG i = 0; i < x.MVszW.cValues; ++i) {
        if (std::u16string(x.MVszW.lpValues[i]) != y.MVszW.lpValues[i]) return false;
      }
      return true;
    case PT_MV_BINARY:
      if (x.MVbin.cValues != y.MVbin.cValues) return false;
      for (ULONG i = 0; i < x.MVbin.cValues; ++i) {
        if (!sameBinary(x.MVbin.lpValues[i], y.MVbin.lpValues[i])) return false;
      }
      return true;
    default: return false;
  }
}

}  // namespace pelorin::test
