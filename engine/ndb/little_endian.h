// Little-endian integers as every structure of the file stores them: the
// node database, the heap, BTH, property and table layers, and the writer
// all read and write their fields through these few functions.
#pragma once

#include <cstdint>

namespace veltra::ndb {

// Each written out so that compilers make it a single load.
inline uint16_t loadU16(const uint8_t* p) { return uint16_t(p[0] | p[1] << 8); }
inline uint32_t loadU32(const uint8_t* p) {
  return uint32_t(p[0]) | uint32_t(p[1]) << 8 | uint32_t(p[2]) << 16 | uint32_t(p[3]) << 24;
}
inline uint64_t loadU64(const uint8_t* p) { return uint64_t(loadU32(p)) | uint64_t(loadU32(p + 4)) << 32; }

// An integer of 1 to 8 bytes, for fields whose width depends on the variant.
inline uint64_t loadLe(const uint8_t* p, unsigned size) {
  switch (size) {
    case 2: return loadU16(p);
    case 4: return loadU32(p);
    case 8: return loadU64(p);
  }
  uint64_t value = 0;
  for (unsigned i = size; i-- > 0;) {
    value = value << 8 | p[i];
  }
  return value;
}
inline void storeLe(uint8_t* p, unsigned size, uint64_t value) {
  for (unsigned i = 0; i < size; ++i) {
    p[i] = uint8_t(value >> (8 * i));
  }
}

inline void storeU16(uint8_t* p, uint16_t value) { storeLe(p, 2, value); }
inline void storeU32(uint8_t* p, uint32_t value) { storeLe(p, 4, value); }
inline void storeU64(uint8_t* p, uint64_t value) { storeLe(p, 8, value); }

}  // namespace veltra::ndb
