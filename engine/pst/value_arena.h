// ValueArena hands out memory for the strings, binaries and arrays of one
// object's property values and frees it all at once: an object's values live
// exactly as long as the object, so there is no reason to allocate and free
// each one alone. Memory of a replaced value stays until clear().
#pragma once

#include <cstddef>
#include <cstdint>
#include <memory>
#include <vector>

namespace veltra::pst {

class ValueArena {
 public:
  // `size` bytes aligned for any value type; valid until clear() or the
  // arena's end. Moving the arena keeps every block in place.
  void* allocate(size_t size);
  void clear();

 private:
  static constexpr size_t kAlignment = alignof(std::max_align_t);
  static constexpr size_t kFirstChunkSize = 1024;

  std::vector<std::unique_ptr<uint8_t[]>> chunks_;
  uint8_t* free_ = nullptr;
  size_t left_ = 0;
  size_t nextChunkSize_ = kFirstChunkSize;
};

}  // namespace veltra::pst
