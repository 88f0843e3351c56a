// NodeSource is what the heap, property and table readers need from one node
// of the source file: its decoded data blocks, its whole data, and the current
// candidate of each of its subnodes. The node database's NodeRecord is served
// through this interface (node_record_source.h); tests serve nodes from memory.
//
// Implementations never throw: a block or subnode that cannot be had is a
// false result or a null pointer.
#pragma once

#include <cstdint>
#include <memory>
#include <vector>

namespace veltra::ltp {

class NodeSource {
 public:
  virtual ~NodeSource() = default;

  // Number of data blocks of the node.
  virtual uint32_t blockCount() const = 0;
  // The decoded bytes of data block `index`; false when it cannot be read.
  virtual bool readBlock(uint32_t index, std::vector<uint8_t>& bytes) const = 0;
  // Whether data block `index` comes from a copy whose CRC fails: its bytes
  // read, but what it holds must prove itself (see damaged_heap.h).
  virtual bool blockDamaged(uint32_t) const { return false; }
  // The node's whole data; false when a block of it is missing (its bytes
  // are left zero).
  virtual bool readData(std::vector<uint8_t>& bytes) const = 0;
  // The current candidate of subnode `nid`, or null when the node has none.
  virtual std::unique_ptr<NodeSource> subnode(uint32_t nid) const = 0;
};

}  // namespace veltra::ltp
