#include "engine/prop/mapi_memory.h"

#include <cstdlib>
#include <new>

namespace veltra::prop {
namespace {

// Every block carries a header in front of the caller's bytes. A parent keeps
// the list of its chained blocks; a chained block points to its parent.
struct BlockHeader {
  BlockHeader* parent;      // null for a parent block
  BlockHeader* nextChild;   // next block chained to the same parent
  BlockHeader* firstChild;  // parent blocks only
  std::max_align_t padding; // keeps the caller's bytes maximally aligned
};

BlockHeader* headerOf(void* buffer) {
  return reinterpret_cast<BlockHeader*>(static_cast<char*>(buffer) - offsetof(BlockHeader, padding));
}

void* payloadOf(BlockHeader* header) { return &header->padding; }

BlockHeader* allocateBlock(ULONG size) {
  void* memory = std::calloc(1, offsetof(BlockHeader, padding) + (size == 0 ? 1 : size));
  return static_cast<BlockHeader*>(memory);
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
  BlockHeader* header = allocateBlock(size);
  if (header == nullptr) {
    *buffer = nullptr;
    return MAPI_E_NOT_ENOUGH_MEMORY;
  }
  header->parent = root;
  header->nextChild = root->firstChild;
  root->firstChild = header;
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
