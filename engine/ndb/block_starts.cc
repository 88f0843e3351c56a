#include "engine/ndb/block_starts.h"

#include <stdexcept>

#include "engine/ndb/block_compression.h"
#include "engine/ndb/byte_words.h"

namespace veltra::ndb {

BlockStarts::BlockStarts(const NdbLayout& layout) : layout_(layout) {
  if (layout.maxBlockSize / layout.blockAlignment > 128 || !std::has_single_bit(layout.maxBlockSize) ||
      !std::has_single_bit(layout.blockAlignment)) {
    throw std::logic_error("block sizes beyond what BlockStarts notes");
  }
  // Twice the largest block, so that the starts of every trailer examined
  // ahead (up to a ring's length beyond the position) have slots of their own.
  const size_t slots = size_t(2) * layout.maxBlockSize;
  first_.resize(slots);
  occupied_.resize(slots / 64);
  several_.resize(slots / 64);
  severalSizes_.resize(slots);
}

void BlockStarts::noteAnother(size_t slot, unsigned k) {
  uint64_t& word = several_[slot / 64];
  const uint64_t bit = uint64_t(1) << (slot % 64);
  if ((word & bit) == 0) {
    word |= bit;
    severalSizes_[slot] = {};
    severalSizes_[slot].add(first_[slot] - 1u);
  }
  severalSizes_[slot].add(k);
}

BlockStarts::Sizes BlockStarts::release(size_t slot) {
  Sizes sizes;
  uint64_t& word = several_[slot / 64];
  const uint64_t bit = uint64_t(1) << (slot % 64);
  if ((word & bit) != 0) {
    word &= ~bit;
    sizes = severalSizes_[slot];
  } else {
    sizes.add(first_[slot] - 1u);
  }
  first_[slot] = 0;
  occupied_[slot / 64] &= ~(uint64_t(1) << (slot % 64));
  return sizes;
}

void BlockStarts::drop(uint64_t begin, uint64_t end) {
  const size_t slots = first_.size();
  size_t slot = size_t(begin) & (slots - 1);
  for (size_t count = size_t(std::min<uint64_t>(end - begin, slots)); count != 0;) {
    const size_t span = std::min(count, slots - slot);
    std::fill_n(first_.begin() + std::ptrdiff_t(slot), span, uint8_t(0));
    for (size_t bit = slot; bit < slot + span;) {
      const size_t shift = bit % 64;
      const size_t width = std::min<size_t>(slot + span - bit, 64 - shift);
      const uint64_t keep = ~((width == 64 ? ~uint64_t(0) : (uint64_t(1) << width) - 1) << shift);
      occupied_[bit / 64] &= keep;
      several_[bit / 64] &= keep;
      bit += width;
    }
    count -= span;
    slot = 0;
  }
}

void BlockStarts::examine(const uint8_t* buffer, uint64_t base, uint64_t upTo, uint64_t first) {
  if (layout_.trailerBid.size == 4) {
    examineEnds<4, false>(buffer, base, upTo, first);
  } else if (!layout_.compressesBlocks()) {
    examineEnds<8, false>(buffer, base, upTo, first);
  } else {
    examineEnds<8, true>(buffer, base, upTo, first);
  }
  examined_ = upTo;
}

template <unsigned IdSize, bool Compressing>
void BlockStarts::examineEnds(const uint8_t* buffer, uint64_t base, uint64_t upTo, uint64_t first) {
  const size_t trailerSize = layout_.trailerSize;
  const size_t alignment = layout_.blockAlignment;
  const unsigned alignmentShift = unsigned(std::countr_zero(alignment));
  const size_t maxCb = layout_.maxBlockSize - trailerSize;
  const size_t cbOffset = layout_.trailerCb.offset;
  const size_t bidOffset = layout_.trailerBid.offset;
  const size_t cbInflatedOffset = layout_.trailerCbInflated.offset;
  const size_t maxInflated = layout_.maxBlockDataSize;
  const size_t slotMask = first_.size() - 1;
  const size_t startFloor = size_t(first - base);

  // The trailer ending at buffer offset end. Without branches, since about
  // half of the trailers that get here fail: one that fails changes nothing.
  const auto examineEnd = [&](size_t end) __attribute__((always_inline)) {
    const uint8_t* trailer = buffer + end - trailerSize;
    const size_t cb = loadU16(trailer + cbOffset);
    const uint64_t bid = IdSize == 4 ? loadU32(trailer + bidOffset) : loadU64(trailer + bidOffset);
    const size_t k = (cb + trailerSize - 1) >> alignmentShift;  // aligned size / alignment - 1
    const size_t alignedSize = (k + 1) << alignmentShift;
    const bool startInRange = end >= startFloor + alignedSize;
    const size_t start = startInRange ? end - alignedSize : startFloor;
    const unsigned btype = buffer[start];
    bool compressionOk = true, compressed = false;
    if constexpr (Compressing) {
      const size_t cbInflated = loadU16(trailer + cbInflatedOffset);
      compressed = cbInflated != cb;
      compressionOk = (cbInflated - 1 < maxInflated) &
                      ((!compressed) | ((cb >= 2) & isZlibHeader(uint8_t(btype), buffer[start + 1])));
    }
    const bool internalOk = (cb >= 4) & (compressed | (btype == kBlockTypeData) | (btype == kBlockTypeSubnode));
    const bool passes = startInRange & (cb - 1 < maxCb) & (bid != 0) & ((bid & 1) == 0) & compressionOk &
                        (!isInternalBid(bid) | internalOk);
    const size_t slot = size_t(base + start) & slotMask;
    const uint8_t old = first_[slot];
    first_[slot] = old | (uint8_t(0 - unsigned(passes & (old == 0))) & uint8_t(k + 1));
    if (passes & (old != 0)) noteAnother(slot, unsigned(k));
    occupied_[slot / 64] |= uint64_t(passes) << (slot % 64);
  };

  // Sixty-four ends at a time, each eight as one word: the bytes that hold
  // cb's high byte, cb's low byte and bid's low byte of eight successive
  // trailers are each one word. A trailer is examined further only when its
  // cb is not 0 and below the power of two above the largest cb, and its bid
  // is even (about one in sixteen of arbitrary bytes).
  const uint64_t cbHighTooLarge = uint64_t(uint8_t(~((std::bit_ceil(maxCb + 1) - 1) >> 8))) * kEveryByte;
  size_t end = size_t(std::max(examined_ + 1, first + alignment) - base);
  const size_t last = size_t(upTo - base);
  for (; end + 63 <= last; end += 64) {
    uint64_t hits = 0;
    for (unsigned group = 0; group < 8; ++group) {
      const uint8_t* trailers = buffer + end + 8 * group - trailerSize;
      const uint64_t cbLow = loadWord(trailers + cbOffset);
      const uint64_t cbHigh = loadWord(trailers + cbOffset + 1);
      const uint64_t bidLow = loadWord(trailers + bidOffset);
      const uint64_t marks =
          zeroBytes((cbHigh & cbHighTooLarge) | (bidLow & kEveryByte)) & ~zeroBytes(cbHigh | cbLow);
      hits |= byteMask(marks) << (8 * group);
    }
    for (; hits != 0; hits &= hits - 1) examineEnd(end + size_t(std::countr_zero(hits)));
  }
  for (; end <= last; ++end) examineEnd(end);
}

}  // namespace veltra::ndb
