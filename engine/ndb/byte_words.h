// Tests of eight bytes at once in a 64-bit word, for the scan's passes over
// every position of a file: byte i of a loaded word is the byte at p + i on
// every host, and the tests mark a byte by setting its high bit (0x80).
#pragma once

#include <bit>
#include <cstdint>
#include <cstring>

namespace veltra::ndb {

constexpr uint64_t kEveryByte = 0x0101010101010101ull;

// Eight bytes with byte i of the word (bits 8i..8i+7) being p[i].
inline uint64_t loadWord(const uint8_t* p) {
  uint64_t word;
  std::memcpy(&word, p, 8);
  if constexpr (std::endian::native == std::endian::big) word = __builtin_bswap64(word);
  return word;
}

// 0x80 in every byte of word that is zero, 0 in the others.
inline uint64_t zeroBytes(uint64_t word) {
  constexpr uint64_t kLow7 = 0x7F7F7F7F7F7F7F7Full;
  return ~(((word & kLow7) + kLow7) | word | kLow7);
}

// From a word of 0x80 and 0 bytes: bit i set when byte i is 0x80.
inline uint64_t byteMask(uint64_t marks) { return ((marks >> 7) * 0x0102040810204080ull) >> 56; }

}  // namespace veltra::ndb
