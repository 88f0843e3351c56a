// Flipped bits undone from a CRC. A block's CRC covers its cb stored bytes,
// a B-tree page's the bytes before its page type; bits flipped in those
// bytes, or in the stored CRC itself, leave a syndrome (the computed CRC
// against the stored one) that names them.
//
// The code the CRC-32 polynomial makes of a range and its CRC has Hamming
// distance 6 up to 268 data bits, 5 up to 2,974, 4 up to 91,607 and 3 beyond,
// up to every length the format uses. So every single flipped bit has a
// syndrome of its own; up to 91,607 bits two flipped bits never pass for
// one; up to 2,974 bits a pair of flipped bits has a syndrome of its own;
// up to 268 bits three flipped bits never pass for two.
//
// Where the bytes have a check of their own (a compressed block inflates to
// its size with its Adler-32, a structure passes its structure tests), a
// repair counts when the one bit that explains the syndrome passes it, else
// when exactly one of the pairs that explain it does. Where they have none
// (raw data), a single bit counts up to 91,607 bits and a pair up to 268
// bits: two flipped bits are never taken for another one, nor three for a
// pair. Three or more bits can, rarely, still look like one.
#pragma once

#include <cstddef>
#include <cstdint>
#include <functional>
#include <optional>
#include <vector>

namespace veltra::ndb {

// The bits to flip back in a range: positions from its start, byte * 8 +
// bit. A flip in the stored CRC alone needs none.
struct BitFlips {
  static constexpr size_t kMax = 3;
  uint8_t count = 0;
  uint32_t bits[kMax] = {};

  void add(uint32_t bit) { bits[count++] = bit; }
  // Flips those of the bits that lie in the length bytes at data, which hold
  // the range's bytes from `begin` on.
  void apply(uint8_t* data, size_t length, size_t begin = 0) const;
  bool operator==(const BitFlips&) const = default;
};

// Whether the range, with the flips applied, passes a check of its content.
using RepairCheck = std::function<bool(const BitFlips&)>;

// The flips that make a range of `length` bytes whose CRC fails with this
// syndrome match it, on the terms above (check null: raw data); none when
// the syndrome is 0 or no repair counts.
std::optional<BitFlips> repairFlips(uint32_t syndrome, size_t length, const RepairCheck* check);

// Every way of explaining the syndrome of a range of `length` bytes with
// exactly `flipped` flipped bits (1 or 2), counting bits of the stored CRC;
// false when there are more than `limit`. For the tests of the distances above.
bool flipsExplaining(uint32_t syndrome, size_t length, unsigned flipped, size_t limit, std::vector<BitFlips>& found);

}  // namespace veltra::ndb
