// MAPI's memory functions. A block from MAPIAllocateBuffer is a parent; blocks
// from MAPIAllocateMore are chained to their parent and released with it, so
// one MAPIFreeBuffer on the parent frees a whole property array with every
// string, binary and array its values point to.
#pragma once

#include <cstddef>

#include "engine/prop/property_value.h"

namespace veltra::prop {

HRESULT MAPIAllocateBuffer(ULONG size, void** buffer);
// `parent` must be a block from MAPIAllocateBuffer or MAPIAllocateMore (the
// new block is then chained to the same parent).
HRESULT MAPIAllocateMore(ULONG size, void* parent, void** buffer);
// Frees a parent block and everything chained to it; null is accepted.
ULONG MAPIFreeBuffer(void* buffer);

// Owns a parent block and frees it on destruction.
template <typename T>
class MapiBuffer {
 public:
  MapiBuffer() = default;
  explicit MapiBuffer(T* block) : block_(block) {}
  ~MapiBuffer() { MAPIFreeBuffer(block_); }
  MapiBuffer(MapiBuffer&& other) noexcept : block_(other.release()) {}
  MapiBuffer& operator=(MapiBuffer&& other) noexcept {
    if (this != &other) reset(other.release());
    return *this;
  }
  MapiBuffer(const MapiBuffer&) = delete;
  MapiBuffer& operator=(const MapiBuffer&) = delete;

  T* get() const { return block_; }
  T* operator->() const { return block_; }
  T& operator[](size_t index) const { return block_[index]; }
  explicit operator bool() const { return block_ != nullptr; }
  T* release() {
    T* block = block_;
    block_ = nullptr;
    return block;
  }
  void reset(T* block = nullptr) {
    MAPIFreeBuffer(block_);
    block_ = block;
  }
  // For out-parameters of functions that allocate a parent block.
  T** out() {
    reset();
    return &block_;
  }

 private:
  T* block_ = nullptr;
};

}  // namespace veltra::prop
