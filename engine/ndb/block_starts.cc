#include "engine/ndb/block_starts.h"

#include <stdexcept>

#include "engine/ndb/byte_words.h"

namespace veltra::ndb {

BlockStarts::BlockStarts(const NdbLayout& layout) : layout_(layout) {
  if (layout.maxBlockSize / layout.blockAlignment > 128 || !std::has_single_bit(layout.maxBlockSize)) {
    throw std::logic_error("block sizes beyond what BlockStarts notes");
  }
  // Twice the largest block, so that the starts of every trailer examined
  // ahead (up to a ring's length beyond the position) have slots of their own.
  ring_.resize(size_t(2) * layout.maxBlockSize);
  occupied_.resize(ring_.size() / 64);
}

void BlockStarts::drop(uint64_t begin, uint64_t end) {
  const size_t slots = ring_.size();
  const uint64_t count = std::min<uint64_t>(end - begin, slots);
  for (uint64_t done = 0; done < count;) {
    const size_t slot = size_t(begin + done) & (slots - 1);
    const size_t shift = slot % 64;
    const uint64_t span = std::min<uint64_t>(count - done, 64 - shift);
    const uint64_t mask = (span == 64 ? ~uint64_t(0) : (uint64_t(1) << span) - 1) << shift;
    uint64_t& word = occupied_[slot / 64];
    for (uint64_t bits = word & mask; bits != 0; bits &= bits - 1) {
      ring_[slot - shift + size_t(std::countr_zero(bits))] = {};
    }
    word &= ~mask;
    done += span;
  }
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
    const uint64_t bid = IdSize == 4 ? load32(trailer + bidOffset) : load64(trailer + bidOffset);
    if (bid == 0 || (bid & 1) != 0) return;
    const size_t alignedSize = layout_.alignedBlockSize(uint32_t(cb));
    if (base + end < first + alignedSize) return;
    const size_t start = end - alignedSize;
    if (isInternalBid(bid) &&
        (cb < 4 || (buffer[start] != kBlockTypeData && buffer[start] != kBlockTypeSubnode))) {
      return;
    }
    const size_t k = alignedSize / alignment - 1;
    const size_t slot = size_t(base + start) & ringMask;
    ring_[slot].bits[k / 64] |= uint64_t(1) << (k % 64);
    occupied_[slot / 64] |= uint64_t(1) << (slot % 64);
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
