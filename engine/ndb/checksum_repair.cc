#include "engine/ndb/checksum_repair.h"

#include <bit>
#include <memory>
#include <vector>

#include "engine/ndb/codec.h"

namespace veltra::ndb {
namespace {

// The longest range a CRC of the format covers: a block's cb is 16 bits.
// Stores of 512-byte pages have no range beyond 8 KiB.
constexpr size_t kLongestRange = size_t(1) << 16;
constexpr size_t kLongestSmallRange = size_t(1) << 13;

// The distances of the code, in data bits (see the header).
constexpr size_t kPairsNeverOneBits = 91'607;
constexpr size_t kTriplesNeverPairsBits = 268;

// Pairs a content check is asked about at most: a 64 KiB range has about 32
// pairs besides the true one.
constexpr size_t kMostPairsChecked = 256;

// The syndrome of every single flipped bit of ranges up to a length, by its
// distance from the range's end, and the distance of each syndrome. Made
// once, on the first repair of a range of that length: a file without damage
// never needs one.
class SyndromeTable {
 public:
  static const SyndromeTable& covering(size_t length) {
    if (length <= kLongestSmallRange) {
      static const std::unique_ptr<SyndromeTable> small(new SyndromeTable(8 * kLongestSmallRange));
      return *small;
    }
    static const std::unique_ptr<SyndromeTable> large(new SyndromeTable(8 * kLongestRange));
    return *large;
  }

  uint32_t syndrome(uint32_t distance) const { return syndromes_[distance]; }

  // The distance below `limit` whose flipped bit has this syndrome; -1 when none.
  int64_t distance(uint32_t syndrome, uint32_t limit) const {
    for (uint32_t slot = slotOf(syndrome);; slot = (slot + 1) & slotMask_) {
      const uint32_t held = slots_[slot];
      if (held == 0) return -1;
      if (syndromes_[held - 1] == syndrome) return held - 1 < limit ? int64_t(held - 1) : -1;
    }
  }

 private:
  uint32_t slotOf(uint32_t syndrome) const { return (syndrome * 0x9E3779B1u) >> slotShift_; }

  // Twice as many slots as positions.
  explicit SyndromeTable(uint32_t positions)
      : syndromes_(positions),
        slots_(size_t(2) * positions, 0),
        slotMask_(2 * positions - 1),
        slotShift_(uint32_t(32 - std::countr_zero(2 * positions))) {
    uint32_t syndrome = kCrcLastBitSyndrome;
    for (uint32_t distance = 0; distance < positions; ++distance) {
      syndromes_[distance] = syndrome;
      uint32_t slot = slotOf(syndrome);
      while (slots_[slot] != 0) slot = (slot + 1) & slotMask_;
      slots_[slot] = distance + 1;
      syndrome = crcBitStep(syndrome);
    }
  }

  std::vector<uint32_t> syndromes_;
  std::vector<uint32_t> slots_;  // distance + 1; 0 for an empty slot
  uint32_t slotMask_;
  uint32_t slotShift_;
};

// A range's bit at this distance from its end, as a position from its start.
uint32_t positionOf(int64_t distance, size_t length) { return uint32_t(8 * length - 1 - size_t(distance)); }

// The one flipped bit the syndrome names, counting the stored CRC's.
std::optional<BitFlips> singleFlip(uint32_t syndrome, size_t length) {
  BitFlips flips;
  if (std::popcount(syndrome) == 1) return flips;
  const int64_t distance = SyndromeTable::covering(length).distance(syndrome, uint32_t(8 * length));
  if (distance < 0) return std::nullopt;
  flips.add(positionOf(distance, length));
  return flips;
}

// Every pair of flipped bits the syndrome names; false past limit.
bool flippedPairs(uint32_t syndrome, size_t length, size_t limit, std::vector<BitFlips>& pairs) {
  pairs.clear();
  const SyndromeTable& table = SyndromeTable::covering(length);
  const uint32_t bits = uint32_t(8 * length);
  const auto found = [&](BitFlips flips) {
    pairs.push_back(flips);
    return pairs.size() <= limit;
  };
  if (std::popcount(syndrome) == 2 && !found({})) return false;
  // One bit of the data and one of the stored CRC.
  for (unsigned crcBit = 0; crcBit < 32; ++crcBit) {
    const uint32_t rest = syndrome ^ (uint32_t(1) << crcBit);
    const int64_t distance = rest == 0 ? -1 : table.distance(rest, bits);
    if (distance < 0) continue;
    BitFlips flips;
    flips.add(positionOf(distance, length));
    if (!found(flips)) return false;
  }
  // Two bits of the data: each bit's partner is looked up, and the pair
  // taken from its nearer bit.
  for (uint32_t near = 0; near < bits; ++near) {
    const int64_t far = table.distance(syndrome ^ table.syndrome(near), bits);
    if (far <= int64_t(near)) continue;
    BitFlips flips;
    flips.add(positionOf(far, length));
    flips.add(positionOf(near, length));
    if (!found(flips)) return false;
  }
  return true;
}

}  // namespace

void BitFlips::apply(uint8_t* data, size_t length, size_t begin) const {
  for (size_t k = 0; k < count; ++k) {
    const size_t byte = bits[k] / 8;
    if (byte >= begin && byte - begin < length) data[byte - begin] ^= uint8_t(1u << (bits[k] % 8));
  }
}

std::optional<BitFlips> repairFlips(uint32_t syndrome, size_t length, const RepairCheck* check) {
  if (syndrome == 0 || length == 0 || length > kLongestRange) return std::nullopt;
  const size_t bits = 8 * length;
  const std::optional<BitFlips> single = singleFlip(syndrome, length);
  std::vector<BitFlips> pairs;
  if (check == nullptr) {
    if (single) return bits <= kPairsNeverOneBits ? single : std::nullopt;
    if (bits > kTriplesNeverPairsBits || !flippedPairs(syndrome, length, 1, pairs) || pairs.size() != 1) {
      return std::nullopt;
    }
    return pairs.front();
  }
  if (single && (*check)(*single)) return single;
  if (!flippedPairs(syndrome, length, kMostPairsChecked, pairs)) return std::nullopt;
  std::optional<BitFlips> passing;
  for (const BitFlips& pair : pairs) {
    if (!(*check)(pair)) continue;
    if (passing) return std::nullopt;
    passing = pair;
  }
  return passing;
}

bool flipsExplaining(uint32_t syndrome, size_t length, unsigned flipped, size_t limit, std::vector<BitFlips>& found) {
  found.clear();
  if (syndrome == 0 || length == 0 || length > kLongestRange) return true;
  if (flipped == 1) {
    if (const std::optional<BitFlips> single = singleFlip(syndrome, length)) found.push_back(*single);
    return found.size() <= limit;
  }
  return flipped == 2 && flippedPairs(syndrome, length, limit, found);
}

}  // namespace veltra::ndb
