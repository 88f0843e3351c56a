// RangeCrc answers the block CRC of any byte range of one buffer in constant
// time: it keeps the CRC of every prefix that ends on a checkpoint, and since
// the CRC has no inversion, the CRC of [begin, end) is the prefix CRC up to
// end with the prefix CRC up to begin, extended by end - begin zero bytes,
// taken out. The buffer must stay unchanged between reset() and the queries.
#pragma once

#include <cstddef>
#include <cstdint>
#include <vector>

namespace veltra::ndb {

class RangeCrc {
 public:
  // Takes size bytes at data; one pass over them.
  void reset(const uint8_t* data, size_t size);

  // The CRC of the bytes [begin, end) of the buffer (begin <= end <= size).
  uint32_t range(size_t begin, size_t end) const;

 private:
  uint32_t prefix(size_t end) const;

  const uint8_t* data_ = nullptr;
  std::vector<uint32_t> checkpoints_;  // [k]: the CRC of the first k * kInterval bytes
};

}  // namespace veltra::ndb
