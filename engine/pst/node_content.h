// What the writer stores for one node: its data bytes and its subnodes, each
// of which is again data plus subnodes. The lists-tables-properties builders
// produce it, the node database writer turns it into blocks.
#pragma once

#include <cstddef>
#include <cstdint>
#include <functional>
#include <span>
#include <stdexcept>
#include <vector>

#include "engine/ndb/codec.h"
#include "engine/ndb/layout.h"

namespace veltra::pst {

// The writer makes files of the ANSI and the 512-byte-page Unicode layout,
// and encodes their blocks by one ndb::NodeEncoding.
using ndb::LayoutKind;
using ndb::NodeEncoding;

// The layout of the files the writer makes as `format`.
inline const ndb::NdbLayout& writtenLayout(LayoutKind format) {
  switch (format) {
    case LayoutKind::Ansi: return ndb::ansiLayout();
    case LayoutKind::Unicode: return ndb::unicodeLayout();
    case LayoutKind::Unicode4k: break;
  }
  throw std::invalid_argument("the writer makes ANSI and Unicode files only");
}

// The most data one data block holds: 8 KiB less the block trailer. The node
// database writer cuts a node's data (and each subnode's) into blocks of
// exactly this size, the last one taking the rest; the heap and row-matrix
// builders rely on that to make their own block boundaries line up.
inline size_t maxDataBlockSize(LayoutKind format) { return writtenLayout(format).maxBlockDataSize; }

struct Subnode;

// Node data too large to hold, produced in order while the node is written:
// `size` bytes, of which read(out) fills the next out.size().
struct DataStream {
  uint64_t size = 0;
  std::function<void(std::span<uint8_t> out)> read;
};

struct NodeContent {
  std::vector<uint8_t> data;
  std::vector<Subnode> subnodes;
  DataStream stream;  // when it has a reader, the data comes from it and `data` is empty
};

struct Subnode {
  uint32_t nid = 0;
  NodeContent content;
};

// Hands out subnode NIDs that are unique within one node: index counting up
// from 1 with the requested NID type in the low five bits.
class SubnodeNidAllocator {
 public:
  uint32_t next(uint8_t nidType) { return (nextIndex_++ << 5) | (nidType & 0x1F); }

 private:
  uint32_t nextIndex_ = 1;
};

}  // namespace veltra::pst
