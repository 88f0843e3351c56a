#include "engine/ndb/range_crc.h"

#include "engine/ndb/codec.h"

namespace veltra::ndb {
namespace {

// Bytes between checkpoints: a query computes up to twice this many bytes
// less one itself; a multiple of 16 for computeCrcPrefixes.
constexpr size_t kInterval = 16;

}  // namespace

void RangeCrc::reset(const uint8_t* data, size_t size) {
  data_ = data;
  checkpoints_.resize(size / kInterval + 1);
  checkpoints_[0] = 0;
  computeCrcPrefixes(data, size / kInterval, kInterval, checkpoints_.data() + 1);
}

uint32_t RangeCrc::prefix(size_t end) const {
  const size_t checkpoint = end / kInterval;
  return computeCrc(checkpoints_[checkpoint], data_ + checkpoint * kInterval, end % kInterval);
}

uint32_t RangeCrc::range(size_t begin, size_t end) const {
  return prefix(end) ^ crcZeroExtend(prefix(begin), end - begin);
}

}  // namespace veltra::ndb
