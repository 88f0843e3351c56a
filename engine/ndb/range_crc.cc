#include "engine/ndb/range_crc.h"

#include "engine/ndb/codec.h"

namespace veltra::ndb {
namespace {

// Bytes between checkpoints: a query computes up to twice this many bytes
// less one itself.
constexpr size_t kInterval = 64;

}  // namespace

void RangeCrc::reset(const uint8_t* data, size_t size) {
  data_ = data;
  checkpoints_.resize(size / kInterval + 1);
  uint32_t crc = 0;
  checkpoints_[0] = 0;
  for (size_t k = 1; k < checkpoints_.size(); ++k) {
    crc = computeCrc(crc, data + (k - 1) * kInterval, kInterval);
    checkpoints_[k] = crc;
  }
}

uint32_t RangeCrc::prefix(size_t end) const {
  const size_t checkpoint = end / kInterval;
  return computeCrc(checkpoints_[checkpoint], data_ + checkpoint * kInterval, end % kInterval);
}

uint32_t RangeCrc::range(size_t begin, size_t end) const {
  return prefix(end) ^ crcZeroExtend(prefix(begin), end - begin);
}

}  // namespace veltra::ndb
