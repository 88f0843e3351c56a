// One MAPIFreeBuffer releases a parent block with every block chained to it,
// including blocks chained through another chained block. The sanitizer
// build turns any block left behind into a leak report and any early release
// into a use-after-free.
#include <gtest/gtest.h>

#include <cstdint>
#include <cstring>
#include <vector>

#include "engine/prop/mapi_memory.h"

namespace veltra::prop {
namespace {

TEST(MapiMemory, OneFreeReleasesTheWholeTree) {
  void* parent = nullptr;
  ASSERT_EQ(MAPIAllocateBuffer(4 * sizeof(SPropValue), &parent), S_OK);
  auto* props = static_cast<SPropValue*>(parent);
  std::vector<void*> blocks;
  void* last = parent;
  for (int i = 0; i < 1000; ++i) {
    void* block = nullptr;
    // Alternate between chaining to the parent and to the previous chained block.
    ASSERT_EQ(MAPIAllocateMore(static_cast<ULONG>(i % 97), i % 2 ? last : parent, &block), S_OK);
    ASSERT_NE(block, nullptr);
    EXPECT_EQ(reinterpret_cast<uintptr_t>(block) % alignof(std::max_align_t), 0u);
    std::memset(block, 0xAB, static_cast<size_t>(i % 97));
    blocks.push_back(block);
    last = block;
  }
  props[0].Value.lpszA = static_cast<char*>(blocks[5]);
  // Freeing a chained block alone releases nothing: it goes with its parent.
  EXPECT_EQ(MAPIFreeBuffer(blocks[10]), 0u);
  std::memset(blocks[10], 0xCD, 10 % 97);
  EXPECT_EQ(MAPIFreeBuffer(parent), 0u);
  EXPECT_EQ(MAPIFreeBuffer(nullptr), 0u);
}

TEST(MapiMemory, ZeroSizedAndFailedRequests) {
  void* parent = nullptr;
  ASSERT_EQ(MAPIAllocateBuffer(0, &parent), S_OK);
  EXPECT_NE(parent, nullptr);
  void* block = reinterpret_cast<void*>(1);
  EXPECT_EQ(MAPIAllocateMore(16, nullptr, &block), MAPI_E_INVALID_PARAMETER);
  EXPECT_EQ(MAPIAllocateBuffer(16, nullptr), MAPI_E_INVALID_PARAMETER);
  MapiBuffer<SPropValue> owner(static_cast<SPropValue*>(parent));
  ASSERT_EQ(MAPIAllocateMore(0, parent, &block), S_OK);
  EXPECT_NE(block, nullptr);
}

}  // namespace
}  // namespace veltra::prop
