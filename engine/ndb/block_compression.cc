#include "engine/ndb/block_compression.h"

#include <zlib.h>

#include <climits>
#include <stdexcept>

namespace veltra::ndb {

bool inflateBlock(const uint8_t* stored, size_t cb, size_t inflatedSize, std::vector<uint8_t>& data) {
  data.assign(inflatedSize, 0);
  z_stream stream{};
  if (cb < 2 || !isZlibHeader(stored[0], stored[1]) || cb > UINT_MAX || inflatedSize > UINT_MAX ||
      inflateInit(&stream) != Z_OK) {
    data.clear();
    return false;
  }
  stream.next_in = const_cast<Bytef*>(stored);
  stream.avail_in = unsigned(cb);
  stream.next_out = data.data();
  stream.avail_out = unsigned(inflatedSize);
  int result = inflate(&stream, Z_FINISH);
  // A stream that fills the buffer exactly may still have its end to report.
  if (result == Z_BUF_ERROR && stream.avail_out == 0 && stream.avail_in > 0) {
    uint8_t beyond;
    stream.next_out = &beyond;
    stream.avail_out = 1;
    result = inflate(&stream, Z_FINISH);
    if (stream.avail_out == 0) result = Z_BUF_ERROR;
  }
  const bool whole = result == Z_STREAM_END && stream.total_out == inflatedSize;
  inflateEnd(&stream);
  if (!whole) data.clear();
  return whole;
}

std::vector<uint8_t> deflateBlock(const uint8_t* data, size_t size) {
  uLongf length = compressBound(uLong(size));
  std::vector<uint8_t> stream(length);
  if (compress2(stream.data(), &length, data, uLong(size), Z_DEFAULT_COMPRESSION) != Z_OK) {
    throw std::runtime_error("zlib could not compress a block");
  }
  stream.resize(length);
  return stream;
}

}  // namespace veltra::ndb
