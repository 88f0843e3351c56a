// BlockWriter turns node content into blocks in the file: data blocks encoded
// with the store's crypt method, XBLOCK / XXBLOCK data trees and SLBLOCK /
// SIBLOCK subnode trees, each recorded in the BlockTable with its space taken
// from the AllocationMap; freeTree() gives a whole tree back. rollback() frees
// everything written since begin(), so a node that cannot be written whole
// leaves no trace.
#pragma once

#include <cstdint>
#include <functional>
#include <span>
#include <utility>
#include <vector>

#include "engine/ndb/layout.h"
#include "engine/pst/allocation_map.h"
#include "engine/pst/block_table.h"
#include "engine/pst/node_content.h"
#include "engine/pst/output_file.h"

namespace veltra::pst {

class BlockWriter {
 public:
  BlockWriter(const ndb::NdbLayout& layout, NodeEncoding crypt, OutputFile& file, AllocationMap& space,
              BlockTable& blocks);

  // Writes `data` as one data block or a data tree and answers the BID of its
  // top. Empty data has no block at all: BID 0, as the desktop client stores
  // empty nodes. Throws PstWriteError when the data is larger than an XXBLOCK
  // tree holds.
  uint64_t writeData(std::span<const uint8_t> data);
  // The node's data as above, from its bytes or from its stream.
  uint64_t writeData(const NodeContent& content);
  // Writes the subnodes (each with its own data and subnodes) as an SLBLOCK or
  // an SIBLOCK over SLBLOCKs; answers 0 for none. Subnode NIDs must differ.
  uint64_t writeSubnodes(const std::vector<Subnode>& subnodes);
  // Frees a data or subnode tree and every block below it.
  void freeTree(uint64_t bid);

  void begin();
  void commit();
  void rollback();

  // The next BID that a block will get (the header's bidNextB).
  uint64_t nextBid() const { return nextBid_; }

 private:
  uint64_t writeBlock(const uint8_t* data, uint32_t cb, bool internal);
  uint64_t writeInternal(uint8_t btype, uint8_t cLevel, uint32_t lcbTotal, std::span<const uint64_t> bids);
  // Hands out the data in order: the next `cb` bytes, valid until the next call.
  using NextBytes = std::function<const uint8_t*(uint32_t cb)>;
  uint64_t writeData(uint64_t size, const NextBytes& next);
  uint64_t writeXBlock(uint64_t size, const NextBytes& next);

  const ndb::NdbLayout& layout_;
  NodeEncoding crypt_;
  OutputFile& file_;
  AllocationMap& space_;
  BlockTable& blocks_;
  uint64_t nextBid_ = 4;  // BIDs count in steps of 4: bit 0 is reserved, bit 1 marks internal blocks
  std::vector<uint8_t> buffer_;  // one block being assembled

  bool inTransaction_ = false;
  AllocationMap::Mark spaceMark_;
  size_t tableMark_ = 0;
  std::vector<std::pair<uint64_t, uint32_t>> written_;  // extents of this transaction
};

}  // namespace veltra::pst
