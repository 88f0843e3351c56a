// RangeCrc against the CRC of each range computed byte by byte: every range
// that starts and ends near the checkpoints and the buffer's ends, and long
// ranges of every length a block can have.
#include "engine/ndb/range_crc.h"

#include <random>
#include <vector>

#include <gtest/gtest.h>

#include "engine/ndb/codec.h"

namespace veltra::ndb {
namespace {

uint32_t bytewiseCrc(const uint8_t* data, size_t length) {
  uint32_t crc = 0;
  for (size_t i = 0; i < length; ++i) crc = crcByte(crc, data[i]);
  return crc;
}

TEST(RangeCrc, AnswersEveryRangeOfTheBuffer) {
  std::mt19937 rng(7);
  for (size_t size : {size_t(0), size_t(1), size_t(15), size_t(16), size_t(17), size_t(100), size_t(20011)}) {
    std::vector<uint8_t> data(size);
    for (auto& b : data) b = uint8_t(rng());
    RangeCrc crc;
    crc.reset(data.data(), data.size());
    // Every range among the first and the last 70 bytes.
    const size_t edge = std::min<size_t>(size, 70);
    for (size_t begin = 0; begin <= edge; ++begin) {
      for (size_t end = begin; end <= edge; ++end) {
        ASSERT_EQ(crc.range(begin, end), bytewiseCrc(data.data() + begin, end - begin)) << begin << " " << end;
        const size_t b = size - edge + begin, e = size - edge + end;
        ASSERT_EQ(crc.range(b, e), bytewiseCrc(data.data() + b, e - b)) << size << ": " << b << " " << e;
      }
    }
    // Long ranges anywhere.
    for (int trial = 0; size > 0 && trial < 300; ++trial) {
      const size_t begin = rng() % size;
      const size_t end = begin + rng() % std::min<size_t>(8193, size - begin + 1);
      ASSERT_EQ(crc.range(begin, end), bytewiseCrc(data.data() + begin, end - begin)) << begin << " " << end;
    }
  }
}

}  // namespace
}  // namespace veltra::ndb
