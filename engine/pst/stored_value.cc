/*
 * Turns a property value into the bytes a property or table context keeps and decides where bytes
 * too large for a record go. The type in the value's tag selects an encoder, which appends to a
 * caller's vector, so several values can share one buffer. Small put helpers write the scalars,
 * and two array helpers build the multi-valued forms from them. The resulting bytes can then go to
 * the HNID writer, which answers 0, a heap allocation or the NID of a new subnode.
 */
#include "engine/pst/stored_value.h"

#include <bit>
#include <cstring>

#include "engine/ltp/ltp_format.h"

namespace veltra::pst {

namespace {

using namespace prop;

// Grows `out` by `size` bytes and answers where they begin; values are
// written in place instead of appended piece by piece, which for long texts
// and binaries costs a reallocation check per element.
uint8_t* grow(std::vector<uint8_t>& out, size_t size) {
  // The returned pointer holds only until the vector grows again, so each caller fills its bytes
  // before appending more.
  const size_t at = out.size();
  out.resize(at + size);
  return out.data() + at;
}
void put16(std::vector<uint8_t>& out, uint16_t v) { ltp::storeU16(grow(out, 2), v); }
void put32(std::vector<uint8_t>& out, uint32_t v) { ltp::storeU32(grow(out, 4), v); }
void put64(std::vector<uint8_t>& out, uint64_t v) { ltp::storeU64(grow(out, 8), v); }
template <typename T, typename U>
U bitsOf(T value) {
  // Copying the bits avoids reading a float through an integer pointer, which is undefined. For
  // example, 1.0f gives 0x3F800000, stored as 00 00 80 3F.
  static_assert(sizeof(T) == sizeof(U));
  U bits;
  std::memcpy(&bits, &value, sizeof bits);
  return bits;
}
void putFiletime(std::vector<uint8_t>& out, const FILETIME& ft) {
  // Low half first, so the eight bytes read as one little-endian 64-bit number.
  put32(out, ft.dwLowDateTime);
  put32(out, ft.dwHighDateTime);
}
void putString8(std::vector<uint8_t>& out, const char* s) {
  // A null pointer adds nothing, just like an empty string; the text ends at its first zero byte.
  if (s != nullptr) out.insert(out.end(), s, s + std::strlen(s));
}
void putUnicode(std::vector<uint8_t>& out, const char16_t* s) {
  const size_t length = s == nullptr ? 0 : unicodeLength(s);
  if (length == 0) return;
  if constexpr (std::endian::native == std::endian::little) {
    // The text's own bytes are its stored form.
    const auto* bytes = reinterpret_cast<const uint8_t*>(s);
    out.insert(out.end(), bytes, bytes + 2 * length);
  } else {
    uint8_t* bytes = grow(out, 2 * length);
    for (size_t i = 0; i < length; ++i) ltp::storeU16(bytes + 2 * i, static_cast<uint16_t>(s[i]));
  }
}
void putBinary(std::vector<uint8_t>& out, const SBinary& bin) {
  if (bin.cb != 0 && bin.lpb != nullptr) out.insert(out.end(), bin.lpb, bin.lpb + bin.cb);
}

// Count, offsets from the count on, then the values, each written by
// `put(out, i)`.
template <typename Put>
void putCountedOffsets(std::vector<uint8_t>& out, ULONG count, Put put) {
  // Offsets count from here, not from the start of the vector, which may already hold other
  // values. The strings "ab" and "c" give count 2, offsets 12 and 14, then three bytes of text, 15
  // in all. No end offset follows, so the last value runs to the end of the bytes.
  const size_t start = out.size();
  put32(out, count);
  const size_t offsets = out.size();
  out.resize(out.size() + 4 * size_t{count});
  for (ULONG i = 0; i < count; ++i) {
    // The slot's address is taken afresh each round because the previous put may have moved the
    // buffer.
    ltp::storeU32(out.data() + offsets + 4 * size_t{i}, static_cast<uint32_t>(out.size() - start));
    put(out, i);
  }
}

// No count is written: a reader gets it from the size, so three PT_MV_LONG elements are simply 12
// bytes.
template <typename T, typename Put>
void putArray(std::vector<uint8_t>& out, const SMultiValue<T>& mv, Put put) {
  if (mv.lpValues == nullptr) return;
  for (ULONG i = 0; i < mv.cValues; ++i) put(out, mv.lpValues[i]);
}

}  // namespace

bool encodeStoredValue(const SPropValue& value, std::vector<uint8_t>& out) {
  // Clearing keeps the capacity, so a buffer reused over many values seldom reallocates.
  out.clear();
  return appendStoredValue(value, out);
}

// Each check that can fail comes before the first write of its case, so a false answer leaves the
// buffer as it was.
bool appendStoredValue(const SPropValue& value, std::vector<uint8_t>& out) {
  const PV& v = value.Value;
  switch (static_cast<uint16_t>(propType(value.ulPropTag) & ~MV_INSTANCE)) {
    case PT_I2: put16(out, static_cast<uint16_t>(v.i)); return true;
    case PT_LONG: put32(out, v.ul); return true;
    case PT_R4: put32(out, bitsOf<float, uint32_t>(v.flt)); return true;
    case PT_BOOLEAN: out.push_back(v.b != 0 ? 1 : 0); return true;
    case PT_DOUBLE: put64(out, bitsOf<double, uint64_t>(v.dbl)); return true;
    case PT_APPTIME: put64(out, bitsOf<double, uint64_t>(v.at)); return true;
    case PT_CURRENCY: put64(out, static_cast<uint64_t>(v.cur.int64)); return true;
    case PT_I8: put64(out, static_cast<uint64_t>(v.li)); return true;
    case PT_OBJECT:
      if (v.bin.cb != 8 || v.bin.lpb == nullptr) return false;
      putBinary(out, v.bin);
      return true;
    case PT_SYSTIME: putFiletime(out, v.ft); return true;
    case PT_CLSID:
      if (v.lpguid == nullptr) return false;
      ltp::appendGuid(out, *v.lpguid);
      return true;
    case PT_STRING8: putString8(out, v.lpszA); return true;
    case PT_UNICODE: putUnicode(out, v.lpszW); return true;
    case PT_BINARY: putBinary(out, v.bin); return true;
    case PT_MV_I2:
      putArray(out, v.MVi, [](std::vector<uint8_t>& o, int16_t x) { put16(o, static_cast<uint16_t>(x)); });
      return true;
    case PT_MV_LONG:
      putArray(out, v.MVl, [](std::vector<uint8_t>& o, int32_t x) { put32(o, static_cast<uint32_t>(x)); });
      return true;
    case PT_MV_R4:
      putArray(out, v.MVflt, [](std::vector<uint8_t>& o, float x) { put32(o, bitsOf<float, uint32_t>(x)); });
      return true;
    case PT_MV_DOUBLE:
    case PT_MV_APPTIME:
      putArray(out, v.MVdbl, [](std::vector<uint8_t>& o, double x) { put64(o, bitsOf<double, uint64_t>(x)); });
      return true;
    case PT_MV_CURRENCY:
      putArray(out, v.MVcur, [](std::vector<uint8_t>& o, CURRENCY x) { put64(o, static_cast<uint64_t>(x.int64)); });
      return true;
    case PT_MV_I8:
      putArray(out, v.MVli, [](std::vector<uint8_t>& o, int64_t x) { put64(o, static_cast<uint64_t>(x)); });
      return true;
    case PT_MV_SYSTIME: putArray(out, v.MVft, putFiletime); return true;
    case PT_MV_CLSID: putArray(out, v.MVguid, ltp::appendGuid); return true;
    case PT_MV_STRING8:
      // A null array counts as zero values but still writes the four count bytes, unlike an empty
      // fixed-size array, which writes none.
      putCountedOffsets(out, v.MVszA.lpValues != nullptr ? v.MVszA.cValues : 0,
                        [&](std::vector<uint8_t>& o, ULONG i) { putString8(o, v.MVszA.lpValues[i]); });
      return true;
    case PT_MV_UNICODE:
      putCountedOffsets(out, v.MVszW.lpValues != nullptr ? v.MVszW.cValues : 0,
                        [&](std::vector<uint8_t>& o, ULONG i) { putUnicode(o, v.MVszW.lpValues[i]); });
      return true;
    case PT_MV_BINARY:
      putCountedOffsets(out, v.MVbin.lpValues != nullptr ? v.MVbin.cValues : 0,
                        [&](std::vector<uint8_t>& o, ULONG i) { putBinary(o, v.MVbin.lpValues[i]); });
      return true;
    default:
      return false;
  }
}

// A size exactly at the heap limit still goes to the heap. Larger bytes are copied into the new
// subnode, so the caller may reuse its buffer afterwards.
uint32_t HnidWriter::store(const uint8_t* bytes, size_t size) {
  if (size == 0) return 0;
  if (size <= ltp::kMaxHeapAllocation) return heap_.allocate(bytes, size);
  const uint32_t nid = subnodeNids_.next(ltp::kNidTypeLtp);
  node_.subnodes.push_back(Subnode{nid, NodeContent{std::vector<uint8_t>(bytes, bytes + size), {}, {}}});
  return nid;
}

}  // namespace veltra::pst
