#include "engine/prop/mapi_memory.h"

#include <cstdlib>
#include <new>

namespace veltra::prop {
namespace {

// Every block carries a header in front of the caller's bytes. A parent keeps
// the list of its chained blocks; a chained block points to its parent.
//
// Small chained blocks are cut from arena chunks, which are chained blocks of
// the parent themselves, so a property array with hundreds of strings costs a
// few allocations rather than one per value. A cut block starts with a header
// too, with its parent set: it can be the parent argument of a later call,
// and MAPIFreeBuffer passes over it like any chained block.
struct BlockHeader {
  BlockHeader* parent;      // null for a parent block
  BlockHeader* nextChild;   // next block chained to the same parent
  BlockHeader* firstChild;  // parent blocks only
  char* arenaNext;          // parent blocks only: the free end of the newest chunk
  size_t arenaLeft;         // parent blocks only: bytes free there
  std::max_align_t padding; // keeps the caller's bytes maximally aligned
};

constexpr size_t kHeaderSize = offsetof(BlockHeader, padding);
constexpr size_t kAlignment = alignof(std::max_align_t);
// Larger requests get a block of their own.
constexpr size_t kLargestCutBlock = 1024;
constexpr size_t kChunkSize = 8192;

BlockHeader* headerOf(void* buffer) { return reinterpret_cast<BlockHeader*>(static_cast<char*>(buffer) - kHeaderSize); }

void* payloadOf(BlockHeader* header) { return &header->padding; }

BlockHeader* allocateBlock(size_t size) {
  void* memory = std::calloc(1, kHeaderSize + (size == 0 ? 1 : size));
  return static_cast<BlockHeader*>(memory);
}

void chain(BlockHeader* root, BlockHeader* child) {
  child->parent = root;
  child->nextChild = root->firstChild;
  root->firstChild = child;
}

// A zeroed block of `size` bytes cut from the root's arena, or null when no
// chunk can be had.
BlockHeader* cutBlock(BlockHeader* root, size_t size) {
  const size_t footprint = kHeaderSize + (size + kAlignment - 1) / kAlignment * kAlignment;
  if (root->arenaLeft < footprint) {
    BlockHeader* chunk = allocateBlock(kChunkSize);
    if (chunk == nullptr) return nullptr;
    chain(root, chunk);
    root->arenaNext = static_cast<char*>(payloadOf(chunk));
    root->arenaLeft = kChunkSize;
  }
  auto* header = reinterpret_cast<BlockHeader*>(root->arenaNext);
  root->arenaNext += footprint;
  root->arenaLeft -= footprint;
  header->parent = root;
  return header;
}

}  // namespace

HRESULT MAPIAllocateBuffer(ULONG size, void** buffer) {
  if (buffer == nullptr) return MAPI_E_INVALID_PARAMETER;
  BlockHeader* header = allocateBlock(size);
  if (header == nullptr) {
    *buffer = nullptr;
    return MAPI_E_NOT_ENOUGH_MEMORY;
  }
  *buffer = payloadOf(header);
  return S_OK;
}

HRESULT MAPIAllocateMore(ULONG size, void* parent, void** buffer) {
  if (buffer == nullptr || parent == nullptr) return MAPI_E_INVALID_PARAMETER;
  BlockHeader* root = headerOf(parent);
  if (root->parent != nullptr) root = root->parent;
  BlockHeader* header = nullptr;
  if (size <= kLargestCutBlock) {
    header = cutBlock(root, size);
  } else if ((header = allocateBlock(size)) != nullptr) {
    chain(root, header);
  }
  if (header == nullptr) {
    *buffer = nullptr;
    return MAPI_E_NOT_ENOUGH_MEMORY;
  }
  *buffer = payloadOf(header);
  return S_OK;
}

ULONG MAPIFreeBuffer(void* buffer) {
  if (buffer == nullptr) return 0;
  BlockHeader* root = headerOf(buffer);
  if (root->parent != nullptr) return 0;  // chained blocks go with their parent
  for (BlockHeader* child = root->firstChild; child != nullptr;) {
    BlockHeader* next = child->nextChild;
    std::free(child);
    child = next;
  }
  std::free(root);
  return 0;
}

}  // namespace veltra::prop
