// Flipped bits undone from a CRC: the distances of the code that the repairs
// rest on, every single bit and every pair of a small range undone exactly,
// and pairs and triples in larger ranges never "repaired" into anything but
// the original.
#include "engine/ndb/checksum_repair.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <random>
#include <vector>

#include "engine/ndb/block_compression.h"
#include "engine/ndb/codec.h"
#include "engine/ndb/structure_tests.h"
#include "tests/ndb/ndb_test_support.h"
#include "tests/support/corpus.h"

namespace veltra::ndb {
namespace {

std::vector<uint8_t> randomBytes(size_t size, uint32_t seed) {
  std::mt19937 rng(seed);
  std::vector<uint8_t> bytes(size);
  for (uint8_t& b : bytes) b = uint8_t(rng());
  return bytes;
}

// A range with its CRC, and flips of bits of either: positions below 8 *
// size lie in the range, the 32 above in the CRC.
struct Protected {
  std::vector<uint8_t> data;
  uint32_t crc;

  explicit Protected(std::vector<uint8_t> bytes) : data(std::move(bytes)), crc(computeCrc(0, data.data(), data.size())) {}

  size_t positions() const { return 8 * data.size() + 32; }

  // The syndrome after flipping the positions.
  uint32_t syndromeOf(const std::vector<size_t>& flipped) const {
    std::vector<uint8_t> bytes = data;
    uint32_t stored = crc;
    for (size_t at : flipped) {
      if (at < 8 * bytes.size()) {
        bytes[at / 8] ^= uint8_t(1u << (at % 8));
      } else {
        stored ^= uint32_t(1) << (at - 8 * bytes.size());
      }
    }
    return computeCrc(0, bytes.data(), bytes.size()) ^ stored;
  }

  // The flips that put the range back: the positions that lie in it.
  BitFlips expected(std::vector<size_t> flipped) const {
    std::sort(flipped.begin(), flipped.end(), std::greater<>());
    BitFlips flips;
    for (size_t at : flipped) {
      if (at < 8 * data.size()) flips.add(uint32_t(at));
    }
    return flips;
  }
};

// Whether two flips name the same bits, in any order.
bool sameBits(const BitFlips& a, const BitFlips& b) {
  return a.count == b.count && std::is_permutation(a.bits, a.bits + a.count, b.bits);
}

// Distinct positions of a range, drawn at random.
std::vector<size_t> drawPositions(std::mt19937& rng, size_t positions, size_t count) {
  std::vector<size_t> drawn;
  while (drawn.size() < count) {
    const size_t at = rng() % positions;
    if (std::find(drawn.begin(), drawn.end(), at) == drawn.end()) drawn.push_back(at);
  }
  return drawn;
}

// The syndrome of every single flipped bit of a range of dataBits bits (by
// distance from its end, stepped) and of its CRC's 32 bits.
std::vector<uint32_t> singleSyndromes(size_t dataBits) {
  std::vector<uint32_t> syndromes;
  uint32_t syndrome = kCrcLastBitSyndrome;
  for (size_t k = 0; k < dataBits; ++k, syndrome = crcBitStep(syndrome)) syndromes.push_back(syndrome);
  for (unsigned bit = 0; bit < 32; ++bit) syndromes.push_back(uint32_t(1) << bit);
  return syndromes;
}

TEST(CodeOfTheChecksum, EachBitsSyndromeIsTheNextBitsCarriedOneStep) {
  const Protected range(randomBytes(37, 1));
  uint32_t stepped = kCrcLastBitSyndrome;
  for (size_t at = 8 * range.data.size(); at-- > 0; stepped = crcBitStep(stepped)) {
    EXPECT_EQ(range.syndromeOf({at}), stepped) << at;
  }
}

// The figures the repair terms rest on: every single bit of the longest range
// has a syndrome of its own; up to 2,974 data bits so has every pair (and no
// pair that of a single bit); up to 268 no triple has that of a pair or of
// fewer bits.
TEST(CodeOfTheChecksum, DistancesTheRepairsRestOn) {
  std::vector<uint32_t> singles = singleSyndromes(8 * 65536);
  std::sort(singles.begin(), singles.end());
  EXPECT_EQ(std::adjacent_find(singles.begin(), singles.end()), singles.end());

  const auto pairsDistinct = [](size_t dataBits) {
    const std::vector<uint32_t> bits = singleSyndromes(dataBits);
    std::vector<uint32_t> sums(bits);
    for (size_t a = 0; a < bits.size(); ++a) {
      for (size_t b = a + 1; b < bits.size(); ++b) sums.push_back(bits[a] ^ bits[b]);
    }
    std::sort(sums.begin(), sums.end());
    return std::adjacent_find(sums.begin(), sums.end()) == sums.end();
  };
  EXPECT_TRUE(pairsDistinct(2974));

  const auto triplesApart = [](size_t dataBits) {
    const std::vector<uint32_t> bits = singleSyndromes(dataBits);
    std::vector<uint32_t> fewer(bits);
    for (size_t a = 0; a < bits.size(); ++a) {
      for (size_t b = a + 1; b < bits.size(); ++b) fewer.push_back(bits[a] ^ bits[b]);
    }
    std::sort(fewer.begin(), fewer.end());
    for (size_t a = 0; a < bits.size(); ++a) {
      for (size_t b = a + 1; b < bits.size(); ++b) {
        for (size_t c = b + 1; c < bits.size(); ++c) {
          if (std::binary_search(fewer.begin(), fewer.end(), bits[a] ^ bits[b] ^ bits[c])) return false;
        }
      }
    }
    return true;
  };
  EXPECT_TRUE(triplesApart(268));
}

// Raw data of a few sizes up to the largest block of 512-byte-page stores:
// every flipped bit, in the data or the stored CRC, is undone exactly.
TEST(ChecksumRepair, EverySingleBitOfRawDataIsUndone) {
  for (size_t size : {size_t(1), size_t(64), size_t(371), size_t(8180)}) {
    const Protected range(randomBytes(size, uint32_t(size)));
    for (size_t at = 0; at < range.positions(); ++at) {
      const std::optional<BitFlips> flips = repairFlips(range.syndromeOf({at}), size, nullptr);
      ASSERT_TRUE(flips && *flips == range.expected({at})) << size << " bytes, bit " << at;
    }
  }
}

// Past 91,607 bits two flipped bits can pass for one: raw data there takes
// no repair.
TEST(ChecksumRepair, RawDataBeyondTheDistanceOfFourTakesNoRepair) {
  const Protected range(randomBytes(11'451, 3));
  EXPECT_FALSE(repairFlips(range.syndromeOf({100}), range.data.size(), nullptr));
  const Protected within(randomBytes(11'450, 3));
  EXPECT_TRUE(repairFlips(within.syndromeOf({100}), within.data.size(), nullptr));
}

// Every pair of positions: up to 268 data bits raw data is put back exactly;
// beyond, raw data is refused and a range with a check that passes anything
// is put back exactly up to 2,974 bits, where pairs are unique.
TEST(ChecksumRepair, EveryPairOfASmallRangeIsUndoneExactlyOrRefused) {
  const RepairCheck anything = [](const BitFlips&) { return true; };
  struct Case {
    size_t size;
    const RepairCheck* check;
    bool repaired;
  };
  for (const Case& c : {Case{33, nullptr, true}, Case{34, nullptr, false}, Case{40, &anything, true}}) {
    const Protected range(randomBytes(c.size, uint32_t(c.size)));
    for (size_t a = 0; a < range.positions(); ++a) {
      for (size_t b = a + 1; b < range.positions(); ++b) {
        const std::optional<BitFlips> flips = repairFlips(range.syndromeOf({a, b}), c.size, c.check);
        ASSERT_EQ(flips.has_value(), c.repaired) << c.size << " bytes, bits " << a << " " << b;
        if (flips) {
          ASSERT_TRUE(sameBits(*flips, range.expected({a, b}))) << c.size << " bytes, bits " << a << " " << b;
        }
      }
    }
  }
}

// Random pairs and triples in larger ranges: a repair, where one is made,
// gives the original back; raw data takes none.
TEST(ChecksumRepair, PairsAndTriplesInLargerRangesAreNeverUndoneWrongly) {
  const RepairCheck anything = [](const BitFlips&) { return true; };
  std::mt19937 rng(17);
  for (size_t size : {size_t(33), size_t(371), size_t(8180)}) {
    const Protected range(randomBytes(size, uint32_t(size) + 1));
    for (int trial = 0; trial < 300; ++trial) {
      const std::vector<size_t> triple = drawPositions(rng, range.positions(), 3);
      EXPECT_FALSE(repairFlips(range.syndromeOf(triple), size, nullptr)) << size << " bytes, trial " << trial;
      const std::vector<size_t> pair(triple.begin(), triple.begin() + 2);
      const uint32_t syndrome = range.syndromeOf(pair);
      EXPECT_EQ(repairFlips(syndrome, size, nullptr).has_value(), size <= 33) << size << " bytes, trial " << trial;
      if (const std::optional<BitFlips> flips = repairFlips(syndrome, size, &anything)) {
        EXPECT_TRUE(sameBits(*flips, range.expected(pair))) << size << " bytes, trial " << trial;
      }
    }
  }
}

// The largest compressed block of the 4096-byte-page sample (a stream of up
// to 64 KiB): every flipped bit is named by its syndrome alone, and, where
// the stream is tried, repaired by the scan's judgement to inflate as before;
// random pairs come back or are refused, random triples are refused.
TEST(ChecksumRepair, CompressedBlocksOfTheFourKilobytePageSample) {
  PELORIN_CORPUS_FILE(path, "outlook2013-4k.ost");
  testing::OpenReader open(path, LayoutKind::Unicode4k);
  open.reader->scanFile(17, 2);
  const BlockCandidate* largest = nullptr;
  for (const BlockCandidate& candidate : open.reader->blockIndex().candidates()) {
    if (candidate.compressed() && (largest == nullptr || candidate.cb > largest->cb)) largest = &candidate;
  }
  ASSERT_NE(largest, nullptr);
  ASSERT_GT(largest->cb, 32'768u);
  const NdbLayout& layout = open.reader->layout();
  std::vector<uint8_t> stored(largest->alignedSize(layout));
  ASSERT_EQ(open.reader->readAt(largest->offset(), stored.data(), stored.size()), stored.size());
  BlockTrailer trailer = BlockTrailer::read(layout, stored.data() + stored.size() - layout.trailerSize);
  std::vector<uint8_t> plain;
  ASSERT_TRUE(inflateBlock(stored.data(), trailer.cb, trailer.cbInflated, plain));
  const size_t cb = trailer.cb;

  // The syndrome of bit b of byte i, carried from the end a byte at a time.
  uint32_t carried[8];
  for (unsigned bit = 0; bit < 8; ++bit) carried[bit] = crcByte(0, uint8_t(1u << bit));
  std::vector<BitFlips> found;
  for (size_t byte = cb; byte-- > 0;) {
    for (unsigned bit = 0; bit < 8; ++bit) {
      ASSERT_TRUE(flipsExplaining(carried[bit], cb, 1, 1, found) && found.size() == 1) << byte << "." << bit;
      ASSERT_EQ(found[0].count, 1u);
      ASSERT_EQ(found[0].bits[0], 8 * byte + bit);
      carried[bit] = crcByte(carried[bit], 0);
    }
  }

  const auto judged = [&](const std::vector<size_t>& flipped) {
    std::vector<uint8_t> block = stored;
    BlockTrailer changed = trailer;
    for (size_t at : flipped) {
      if (at < 8 * cb) {
        block[at / 8] ^= uint8_t(1u << (at % 8));
      } else {
        changed.crc ^= uint32_t(1) << (at - 8 * cb);
      }
    }
    return judgeFailingBlock(block.data(), changed, largest->offset(), computeCrc(0, block.data(), cb) ^ changed.crc);
  };
  const Protected range(std::vector<uint8_t>(stored.begin(), stored.begin() + std::ptrdiff_t(cb)));
  for (size_t at = 0; at < 8 * cb + 32; at += 4099) {
    const FailingBlock verdict = judged({at});
    ASSERT_EQ(verdict.kept, FailingBlock::Kept::Repaired) << at;
    EXPECT_EQ(verdict.flips, range.expected({at})) << at;
  }
  std::mt19937 rng(23);
  for (int trial = 0; trial < 4; ++trial) {
    const std::vector<size_t> triple = drawPositions(rng, 8 * cb + 32, 3);
    EXPECT_EQ(judged(triple).kept, FailingBlock::Kept::No) << trial;
    const std::vector<size_t> pair(triple.begin(), triple.begin() + 2);
    const FailingBlock verdict = judged(pair);
    EXPECT_EQ(verdict.kept, FailingBlock::Kept::Repaired) << trial;
    if (verdict.kept == FailingBlock::Kept::Repaired) {
      EXPECT_TRUE(sameBits(verdict.flips, range.expected(pair)));
    }
  }
}

}  // namespace
}  // namespace veltra::ndb
