// Compressed blocks of the 4096-byte-page layout. A block whose trailer
// names an inflated size different from its stored size cb holds in its cb
// bytes a zlib stream (RFC 1950) of exactly that many bytes of data; the
// permute or cyclic encoding of node data, where used, applies to the
// inflated bytes. The CRC and the block test cover the stored bytes.
#pragma once

#include <cstddef>
#include <cstdint>
#include <vector>

namespace veltra::ndb {

// Whether two bytes open a zlib stream this reader can inflate: deflate
// method, window of at most 32 KiB, header check bits, no preset dictionary.
constexpr bool isZlibHeader(uint8_t cmf, uint8_t flg) {
  return (cmf & 0x0F) == 8 && (cmf >> 4) <= 7 && (unsigned(cmf) << 8 | flg) % 31 == 0 && (flg & 0x20) == 0;
}

// Inflates the cb stored bytes into data, which receives exactly
// inflatedSize bytes. False (data empty) when the stream is damaged, fails
// its check value, ends before inflatedSize bytes or would go on past them;
// nothing is allocated beyond inflatedSize bytes.
bool inflateBlock(const uint8_t* stored, size_t cb, size_t inflatedSize, std::vector<uint8_t>& data);

// The zlib stream a compressing writer stores for size bytes of data.
std::vector<uint8_t> deflateBlock(const uint8_t* data, size_t size);

}  // namespace veltra::ndb
