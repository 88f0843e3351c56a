#include "engine/pst/value_arena.h"

#include <algorithm>

namespace veltra::pst {

void* ValueArena::allocate(size_t size) {
  const size_t rounded = (std::max<size_t>(size, 1) + kAlignment - 1) / kAlignment * kAlignment;
  if (rounded > left_) {
    // Chunks double up to 64 KiB; a larger value gets a chunk of its own size.
    const size_t chunkSize = std::max(rounded, nextChunkSize_);
    nextChunkSize_ = std::min<size_t>(nextChunkSize_ * 2, 64 * 1024);
    chunks_.push_back(std::make_unique_for_overwrite<uint8_t[]>(chunkSize));
    free_ = chunks_.back().get();
    left_ = chunkSize;
  }
  void* block = free_;
  free_ += rounded;
  left_ -= rounded;
  return block;
}

void ValueArena::clear() {
  chunks_.clear();
  free_ = nullptr;
  left_ = 0;
  nextChunkSize_ = kFirstChunkSize;
}

}  // namespace veltra::pst
