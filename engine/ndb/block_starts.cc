#include "engine/ndb/block_starts.h"

#include <cstring>
#include <stdexcept>

namespace veltra::ndb {
namespace {

constexpr uint64_t kEveryByte = 0x0101010101010101ull;
constexpr uint64_t kLow7 = 0x7F7F7F7F7F7F7F7Full;

// Eight bytes with byte i of the word (bits 8i..8i+7) being p[i].
inline uint64_t loadWord(const uint8_t* p) {
  uint64_t word;
  std::memcpy(&word, p, 8);
  if constexpr (std::endian::native == std::endian::big) word = __builtin_bswap64(word);
  return word;
}

// 0x80 in every byte of word that is zero, 0 in the others.
inline uint64_t zeroBytes(uint64_t word) { return ~(((word & kLow7) + kLow7) | word | kLow7); }

}  // namespace

BlockStarts::BlockStarts(const NdbLayout& layout) : layout_(layout) {
  if (layout.maxBlockSize / layout.blockAlignment > 128 || !std::has_single_bit(layout.maxBlockSize)) {
    throw std::logic_error("block sizes beyond what BlockStarts notes");
  }
  ring_.resize(size_t(2) * layout.maxBlockSize);
}

void BlockStarts::drop(uint64_t begin, uint64_t end) {
  if (end - begin >= ring_.size()) {
    std::fill(ring_.begin(), ring_.end(), Sizes{});
    return;
  }
  for (uint64_t position = begin; position < end; ++position) ring_[position & (ring_.size() - 1)] = {};
}

void BlockStarts::examine(const uint8_t* buffer, uint64_t base, uint64_t upTo, uint64_t first) {
  if (layout_.trailerBid.size == 4) {
    examineEnds<4>(buffer, base, upTo, first);
  } else {
    examineEnds<8>(buffer, base, upTo, first);
  }
  examined_ = upTo;
}

template <unsigned IdSize>
void BlockStarts::examineEnds(const uint8_t* buffer, uint64_t base, uint64_t upTo, uint64_t first) {
  const size_t trailerSize = layout_.trailerSize;
  const size_t alignment = layout_.blockAlignment;
  const size_t maxCb = layout_.maxBlockSize - trailerSize;
  const size_t cbOffset = layout_.trailerCb.offset;
  const size_t bidOffset = layout_.trailerBid.offset;
  const size_t ringMask = ring_.size() - 1;

  // end: the buffer offset just after a trailer.
  auto examineEnd = [&](size_t end) {
    const uint8_t* trailer = buffer + end - trailerSize;
    const size_t cb = load16(trailer + cbOffset);
    if (cb == 0 || cb > maxCb) return;
    const uint64_t bid = loadLe(trailer + bidOffset, IdSize);
    if (bid == 0 || (bid & 1) != 0) return;
    const size_t alignedSize = layout_.alignedBlockSize(uint32_t(cb));
    if (base + end < first + alignedSize) return;
    const size_t start = end - alignedSize;
    if (isInternalBid(bid) &&
        (cb < 4 || (buffer[start] != kBlockTypeData && buffer[start] != kBlockTypeSubnode))) {
      return;
    }
    const size_t k = alignedSize / alignment - 1;
    ring_[(base + start) & ringMask].bits[k / 64] |= uint64_t(1) << (k % 64);
  };

  // Eight ends at once: the bytes that hold cb's high byte, cb's low byte
  // and bid's low byte of eight successive trailers are each one word. A
  // trailer is examined further only when its cb is not 0 and below the
  // power of two above the largest cb, and its bid is even.
  const uint64_t cbHighTooLarge = uint64_t(uint8_t(~((std::bit_ceil(maxCb + 1) - 1) >> 8))) * kEveryByte;
  size_t end = size_t(std::max(examined_ + 1, first + alignment) - base);
  const size_t last = size_t(upTo - base);
  for (; end + 7 <= last; end += 8) {
    const uint8_t* trailers = buffer + end - trailerSize;
    const uint64_t cbLow = loadWord(trailers + cbOffset);
    const uint64_t cbHigh = loadWord(trailers + cbOffset + 1);
    const uint64_t bidLow = loadWord(trailers + bidOffset);
    uint64_t hits = zeroBytes((cbHigh & cbHighTooLarge) | (bidLow & kEveryByte)) & ~zeroBytes(cbHigh | cbLow);
    for (; hits != 0; hits &= hits - 1) examineEnd(end + size_t(std::countr_zero(hits)) / 8);
  }
  for (; end <= last; ++end) examineEnd(end);
}

}  // namespace veltra::ndb
