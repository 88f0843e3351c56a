// Reading the heap-on-node of one node: single allocations by HID, the kind of
// client the heap holds, and every record of the client's B-tree-on-heap.
//
// Every length, offset and HID comes from a possibly damaged file, so each
// step checks it against the bytes actually present; a failed check fails that
// one allocation or record array and nothing else. Nothing here throws.
#pragma once

#include <cstdint>
#include <optional>
#include <span>
#include <unordered_map>
#include <unordered_set>
#include <vector>

#include "engine/ltp/damaged_heap.h"
#include "engine/ltp/node_source.h"

namespace veltra::ltp {

// What a node's heap holds, by the client signature of its first block.
enum class HeapClient { TableContext = 0, PropertyContext = 1, Other = 2 };

// Called for every leaf record of a BTH with the node's client signature, the
// key and data bytes of the record (valid only during the call) and the
// caller's context. The return value is ignored: the walk cannot be stopped.
using BthRecordVisitor = int (*)(uint8_t clientSig, const uint8_t* key, uint32_t cbKey,
                                 const uint8_t* data, uint32_t cbEnt, void* context);

// One node's heap for the duration of one operation. Decoded blocks are kept
// for the operation, so a property context or table that points into the same
// block many times reads it once.
class Heap {
 public:
  // A block from a damaged copy (its CRC fails) is read only when the heap's
  // structure passes judgeDamagedHeap, and then the property context's
  // records it refuses are left out and the value HIDs it restores put in;
  // the judge itself reads such blocks as they are.
  enum class DamagedBlocks { Judged, Trusted };
  explicit Heap(const NodeSource& node, DamagedBlocks damaged = DamagedBlocks::Judged)
      : node_(node), damaged_(damaged) {}

  const NodeSource& node() const { return node_; }

  // Block `index` of the node, or null when it cannot be read.
  const std::vector<uint8_t>* block(uint32_t index) const;

  // Copies the allocation named by `hid` into bytes (empty for an empty
  // allocation). False for hidIndex 0, an unreadable block, a page map that
  // does not fit the block, or offsets that run backwards or past its end.
  bool readItem(uint32_t hid, std::vector<uint8_t>& bytes) const;
  // The same bytes where they lie in the heap's copy of the block, valid as
  // long as the heap.
  bool viewItem(uint32_t hid, std::span<const uint8_t>& bytes) const;

  HeapClient client() const;

  // Visits the leaf records of the property context's BTH (client 0xBC) or of
  // a table context's row index (client 0x7C), but the records a damaged
  // heap's verdict refuses. False when block 0, the client
  // signature, the root allocation or the BTH header cannot be had; true
  // otherwise, even when no record was visited.
  bool enumerateBth(BthRecordVisitor visitor, void* context) const;

 private:
  // Visits the record array at `hid`; `levels` index levels lie below it.
  void visitArray(uint32_t hid, unsigned levels, uint8_t sig, uint8_t cbKey, uint8_t cbEnt,
                  BthRecordVisitor visitor, void* context,
                  std::unordered_set<uint32_t>& indexArraysSeen) const;

  // Whether a leaf record may be visited: not one the damaged heap's verdict
  // refuses. Puts in the value HID the verdict restores.
  bool admitted(uint8_t sig, uint8_t* record, uint8_t cbKey) const;
  // The verdict on a heap that holds a block from a damaged copy; null for a
  // heap that holds none, or whose damaged blocks are trusted.
  const DamagedHeapVerdict* damagedVerdict() const;

  const NodeSource& node_;
  DamagedBlocks damaged_;
  mutable bool judged_ = false;
  mutable std::optional<DamagedHeapVerdict> verdict_;
  // A cached block; `ok` false remembers a failed read.
  struct CachedBlock {
    bool ok = false;
    std::vector<uint8_t> bytes;
  };
  mutable std::unordered_map<uint32_t, CachedBlock> blocks_;
  mutable size_t cachedBytes_ = 0;
};

// The same operations on a node, each with a heap of its own.
bool readHeapItem(const NodeSource& node, uint32_t hid, std::vector<uint8_t>& bytes);
HeapClient heapClient(const NodeSource& node);
bool enumerateBth(const NodeSource& node, BthRecordVisitor visitor, void* context);

}  // namespace veltra::ltp
