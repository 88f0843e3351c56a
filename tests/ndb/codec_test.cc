// The codec primitives against the published values and against the samples.
#include "engine/ndb/codec.h"

#include <algorithm>
#include <cstring>
#include <fstream>
#include <numeric>
#include <random>
#include <vector>

#include <gtest/gtest.h>

#include "engine/ndb/layout.h"
#include "tests/support/corpus.h"

namespace veltra::ndb {
namespace {

// Checks the CRC, signature and two byte encodings of the codec against known values, slower
// reference computations and a sample store. This helper is the CRC reference: it feeds one byte
// at a time through crcByte, and the block, prefix and range forms must give the same results.
// Random data comes from fixed seeds, so a failure repeats on the next run.
uint32_t bytewiseCrc(uint32_t crc, const uint8_t* data, size_t length) {
  for (size_t i = 0; i < length; ++i) crc = crcByte(crc, data[i]);
  return crc;
}

TEST(Codec, CrcOfPublishedExamples) {
  EXPECT_EQ(computeCrc(0, reinterpret_cast<const uint8_t*>("abc"), 3), 0xCA6598D0u);
  const uint8_t none = 0;
  EXPECT_EQ(computeCrc(0, &none, 0), 0u);
  // With no bytes to add, the CRC passed in comes back unchanged.
  EXPECT_EQ(computeCrc(0x1234, &none, 0), 0x1234u);
}

TEST(Codec, CrcSlicedEqualsBytewiseAndContinues) {
  std::mt19937 rng(7);
  std::vector<uint8_t> data(1000);
  for (auto& b : data) b = uint8_t(rng());
  // Lengths sit on and beside multiples of 8, 16, 64 and 128, where a sliced loop hands over to
  // its tail; the offsets vary the starting alignment.
  for (size_t length : {0, 1, 7, 8, 9, 15, 16, 17, 63, 64, 65, 80, 127, 128, 500, 1000}) {
    for (size_t offset : {0, 1, 3}) {
      if (offset + length > data.size()) continue;
      EXPECT_EQ(computeCrc(0, data.data() + offset, length), bytewiseCrc(0, data.data() + offset, length))
          << length << " at " << offset;
    }
  }
  const uint32_t whole = computeCrc(0, data.data(), data.size());
  // 333 is no multiple of 8, so the first call ends in a partial slice and the second must
  // continue from its result.
  EXPECT_EQ(computeCrc(computeCrc(0, data.data(), 333), data.data() + 333, data.size() - 333), whole);
}

TEST(Codec, CrcPrefixesAreTheRunningCrc) {
  std::mt19937 rng(5);
  std::vector<uint8_t> data(4096);
  for (auto& b : data) b = uint8_t(rng());
  for (size_t interval : {size_t(16), size_t(48), size_t(256)}) {
    // An interval of 48 gives 85 prefixes covering 4080 bytes; the last 16 belong to none.
    const size_t count = data.size() / interval;
    std::vector<uint32_t> prefixes(count + 1, 0xA5A5A5A5);
    computeCrcPrefixes(data.data(), count, interval, prefixes.data());
    for (size_t k = 0; k < count; ++k) {
      EXPECT_EQ(prefixes[k], bytewiseCrc(0, data.data(), (k + 1) * interval)) << interval << " " << k;
    }
    EXPECT_EQ(prefixes[count], 0xA5A5A5A5u);  // nothing written past count
  }
}

TEST(Codec, RangeCrcFromPrefixes) {
  std::mt19937 rng(11);
  std::vector<uint8_t> data(20000);
  for (auto& b : data) b = uint8_t(rng());
  // Entry i is the CRC of the first i bytes, so entry 0 stays 0 for the empty prefix. In
  // computeCrcPrefixes, by contrast, entry 0 already covers one interval.
  std::vector<uint32_t> prefix(data.size() + 1, 0);
  for (size_t i = 0; i < data.size(); ++i) prefix[i + 1] = crcByte(prefix[i], data[i]);
  for (int trial = 0; trial < 200; ++trial) {
    const size_t start = rng() % data.size();
    // The first 100 trials take lengths from 0 to 8192, capped at the end of the data; the rest
    // run to the end and so can be longer.
    const size_t length = trial < 100 ? rng() % std::min<size_t>(8193, data.size() - start + 1)
                                      : data.size() - start;
    // The CRC is linear over XOR: the longer prefix equals the range's own CRC XORed with the
    // shorter prefix carried over length zero bytes. Removing that carried part leaves the range's
    // CRC.
    EXPECT_EQ(prefix[start + length] ^ crcZeroExtend(prefix[start], length),
              computeCrc(0, data.data() + start, length))
        << start << "+" << length;
  }
  EXPECT_EQ(crcZeroExtend(0x12345678, 0), 0x12345678u);
  EXPECT_EQ(crcZeroExtend(0, 100000), 0u);
  const std::vector<uint8_t> zeros(20000, 0);
  EXPECT_EQ(crcZeroExtend(0xDEADBEEF, 20000), computeCrc(0xDEADBEEF, zeros.data(), zeros.size()));
}

TEST(Codec, Signature) {
  // 0x12345678 ^ 4 is 0x1234567C, and its halves give 0x1234 ^ 0x567C = 0x4448.
  EXPECT_EQ(computeSig(0x12345678, 4), 0x4448);
  EXPECT_EQ(computeSig(0, 0), 0);
  // Only the low 32 bits of both take part.
  EXPECT_EQ(computeSig(0xFFFFFFFF00000000ull | 0x12345678, 0xAB00000000ull | 4), 0x4448);
}

TEST(Codec, PermuteDecodesWhatItEncodes) {
  std::vector<uint8_t> all(256);
  std::iota(all.begin(), all.end(), 0);
  std::vector<uint8_t> copy = all;
  cryptPermute(copy.data(), copy.size(), true);
  EXPECT_NE(copy, all);
  std::vector<uint8_t> sorted = copy;
  std::sort(sorted.begin(), sorted.end());
  // If two values shared an encoding, one value would be missing here and decoding could not be
  // unique.
  EXPECT_EQ(sorted, all) << "encoding is a permutation of the byte values";
  EXPECT_EQ(copy[0], 0x41);  // the first entry of the published table
  cryptPermute(copy.data(), copy.size(), false);
  EXPECT_EQ(copy, all);
}

TEST(Codec, PermuteOfABufferEqualsPermuteOfEachByte) {
  std::mt19937 rng(3);
  std::vector<uint8_t> data(1000);
  for (auto& b : data) b = uint8_t(rng());
  for (bool encrypt : {true, false}) {
    for (size_t length : {1, 63, 64, 65, 128, 200, 999}) {
      // Starting at byte 1, the longest length, 999, ends exactly at the end of the 1000 bytes.
      std::vector<uint8_t> whole(data.begin() + 1, data.begin() + 1 + length);
      std::vector<uint8_t> byByte = whole;
      cryptPermute(whole.data(), whole.size(), encrypt);
      for (uint8_t& b : byByte) cryptPermute(&b, 1, encrypt);
      EXPECT_EQ(whole, byByte) << length << (encrypt ? " encoding" : " decoding");
    }
  }
}

TEST(Codec, CyclicIsItsOwnInverseAndDependsOnKey) {
  std::vector<uint8_t> data(600);
  for (size_t i = 0; i < data.size(); ++i) data[i] = uint8_t(i * 7 + 3);
  for (uint32_t key : {0u, 1u, 0x12345678u, 0xFFFFFFFFu}) {
    std::vector<uint8_t> copy = data;
    cryptCyclic(copy.data(), copy.size(), key);
    EXPECT_NE(copy, data);
    std::vector<uint8_t> other = data;
    // Flipping just the lowest key bit must already change the output.
    cryptCyclic(other.data(), other.size(), key ^ 1);
    EXPECT_NE(copy, other);
    // There is no direction flag: the same call with the same key undoes the first.
    cryptCyclic(copy.data(), copy.size(), key);
    EXPECT_EQ(copy, data);
  }
}

// Decoding the data blocks of a permute-encoded sample must yield heaps
// (byte 2 of a heap-on-node is 0xEC) for many of them.
TEST(Codec, PermuteDecodesSampleBlocksToHeaps) {
  PELORIN_CORPUS_FILE(path, "enron.pst");
  // Opening at the end makes tellg give the file size; the seek back to 0 must come before the
  // read.
  std::ifstream in(path, std::ios::binary | std::ios::ate);
  std::vector<uint8_t> file(size_t(in.tellg()));
  in.seekg(0);
  in.read(reinterpret_cast<char*>(file.data()), std::streamsize(file.size()));
  const NdbLayout& layout = unicodeLayout();
  size_t blocks = 0, heaps = 0, rawHeaps = 0;
  // Each multiple of 64 in the first 4 MiB is tried as the end of a block, where its trailer would
  // lie.
  for (size_t end = 64; end <= std::min<size_t>(file.size(), 4 << 20); end += 64) {
    const BlockTrailer t = BlockTrailer::read(layout, file.data() + end - layout.trailerSize);
    // A size beyond end would make the unsigned subtraction below wrap, and at least 16 data bytes
    // keep data[2] in range.
    if (t.cb < 16 || layout.alignedBlockSize(t.cb) > end || isInternalBid(t.bid) || (t.bid & 1)) continue;
    const size_t start = end - layout.alignedBlockSize(t.cb);
    // The CRC covers the stored bytes, so it is checked before decoding.
    if (computeCrc(0, file.data() + start, t.cb) != t.crc) continue;
    std::vector<uint8_t> data(file.begin() + start, file.begin() + start + t.cb);
    ++blocks;
    rawHeaps += data[2] == 0xEC;
    cryptPermute(data.data(), data.size(), false);
    heaps += data[2] == 0xEC;
  }
  EXPECT_GT(blocks, 100u);
  // Attachment data blocks are no heaps; a wrong table would hit about one
  // block in 256.
  EXPECT_GT(heaps * 8, blocks) << heaps << " of " << blocks;
  // Before decoding, the heap mark may appear only by chance: with 100 decoded heaps, at most 9
  // raw blocks may show it.
  EXPECT_LT(rawHeaps * 10, heaps) << rawHeaps;
}

}  // namespace
}  // namespace veltra::ndb
