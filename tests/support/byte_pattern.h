// Deterministic, non-repeating-looking bytes for stream and attachment
// contents in tests: any two (size, seed) pairs give different content.
#pragma once

#include <cstddef>
#include <cstdint>
#include <vector>

namespace pelorin::test {

inline std::vector<uint8_t> bytePattern(size_t size, uint8_t seed) {
  std::vector<uint8_t> bytes(size);
  for (size_t i = 0; i < size; ++i) bytes[i] = static_cast<uint8_t>(seed + i * 7);
  return bytes;
}

}  // namespace pelorin::test
