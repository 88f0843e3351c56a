#include "engine/pst/block_writer.h"

#include <algorithm>
#include <cstring>
#include <limits>

#include "engine/ndb/codec.h"
#include "engine/pst/node_database_writer.h"

namespace veltra::pst {

using ndb::NdbLayout;

namespace {

// Each block keeps one reference for its place in the block B-tree and one for
// the node or internal block that points to it, as the desktop client counts.
constexpr uint16_t kSingleUseRefCount = 2;

uint64_t ceilDiv(uint64_t a, uint64_t b) { return (a + b - 1) / b; }

}  // namespace

BlockWriter::BlockWriter(const NdbLayout& layout, NodeEncoding crypt, OutputFile& file, AllocationMap& space,
                         BlockTable& blocks)
    : layout_(layout), crypt_(crypt), file_(file), space_(space), blocks_(blocks),
      buffer_(layout.maxBlockSize) {}

uint64_t BlockWriter::writeBlock(const uint8_t* data, uint32_t cb, bool internal) {
  const uint64_t bid = nextBid_ | (internal ? 2 : 0);
  nextBid_ += 4;
  const uint32_t size = layout_.alignedBlockSize(cb);
  const uint64_t ib = space_.allocateBlock(size);
  if (inTransaction_) written_.emplace_back(ib, size);

  uint8_t* block = buffer_.data();
  if (cb != 0) std::memcpy(block, data, cb);  // empty data may come as a null pointer
  if (!internal) {
    if (crypt_ == NodeEncoding::Permute) ndb::cryptPermute(block, cb, true);
    if (crypt_ == NodeEncoding::Cyclic) ndb::cryptCyclic(block, cb, uint32_t(bid));
  }
  std::memset(block + cb, 0, size - cb);
  ndb::BlockTrailer trailer;
  trailer.cb = uint16_t(cb);
  trailer.wSig = ndb::computeSig(ib, bid);
  trailer.crc = ndb::computeCrc(0, block, cb);
  trailer.bid = bid;
  trailer.write(layout_, block + size - layout_.trailerSize);
  file_.write(ib, block, size);
  blocks_.add({bid, ib, uint16_t(cb), kSingleUseRefCount});
  return bid;
}

uint64_t BlockWriter::writeInternal(uint8_t btype, uint8_t cLevel, uint32_t lcbTotal,
                                    std::span<const uint64_t> bids) {
  std::vector<uint8_t> block(layout_.xblockEntriesOffset + bids.size() * layout_.idSize, 0);
  ndb::InternalBlockHeader header;
  header.btype = btype;
  header.cLevel = cLevel;
  header.cEnt = uint16_t(bids.size());
  header.lcbTotal = lcbTotal;
  header.write(layout_, block.data());
  for (size_t i = 0; i < bids.size(); ++i) {
    ndb::storeLe(block.data() + layout_.xblockEntriesOffset + i * layout_.idSize, layout_.idSize, bids[i]);
  }
  return writeBlock(block.data(), uint32_t(block.size()), true);
}

// An XBLOCK over the next `size` bytes of the data (at most one XBLOCK's worth).
uint64_t BlockWriter::writeXBlock(uint64_t size, const NextBytes& next) {
  const uint64_t max = layout_.maxBlockDataSize;
  std::vector<uint64_t> bids;
  bids.reserve(ceilDiv(size, max));
  for (uint64_t offset = 0; offset < size; offset += max) {
    const uint32_t cb = uint32_t(std::min<uint64_t>(max, size - offset));
    bids.push_back(writeBlock(next(cb), cb, false));
  }
  return writeInternal(ndb::kBlockTypeData, 1, uint32_t(size), bids);
}

uint64_t BlockWriter::writeData(uint64_t size, const NextBytes& next) {
  if (size == 0) return 0;
  const uint64_t max = layout_.maxBlockDataSize;
  if (size <= max) return writeBlock(next(uint32_t(size)), uint32_t(size), false);
  const uint64_t perXBlock = layout_.bidsPerXBlock();
  const uint64_t xblockSpan = perXBlock * max;
  if (size <= xblockSpan) return writeXBlock(size, next);
  if (ceilDiv(size, xblockSpan) > perXBlock || size > std::numeric_limits<uint32_t>::max()) {
    throw PstWriteError("node data of " + std::to_string(size) + " bytes is larger than the format holds");
  }
  std::vector<uint64_t> xbids;
  for (uint64_t offset = 0; offset < size; offset += xblockSpan) {
    xbids.push_back(writeXBlock(std::min(xblockSpan, size - offset), next));
  }
  return writeInternal(ndb::kBlockTypeData, 2, uint32_t(size), xbids);
}

uint64_t BlockWriter::writeData(std::span<const uint8_t> data) {
  size_t offset = 0;
  return writeData(data.size(), [&](uint32_t cb) {
    const uint8_t* at = data.data() + offset;
    offset += cb;
    return at;
  });
}

uint64_t BlockWriter::writeData(const NodeContent& content) {
  if (!content.stream.read) return writeData(content.data);
  std::vector<uint8_t> chunk(layout_.maxBlockDataSize);
  return writeData(content.stream.size, [&](uint32_t cb) {
    content.stream.read(std::span<uint8_t>(chunk.data(), cb));
    return chunk.data();
  });
}

uint64_t BlockWriter::writeSubnodes(const std::vector<Subnode>& subnodes) {
  if (subnodes.empty()) return 0;
  std::vector<const Subnode*> order;
  order.reserve(subnodes.size());
  for (const Subnode& s : subnodes) order.push_back(&s);
  std::sort(order.begin(), order.end(), [](const Subnode* a, const Subnode* b) { return a->nid < b->nid; });
  for (size_t i = 1; i < order.size(); ++i) {
    if (order[i]->nid == order[i - 1]->nid) {
      throw PstWriteError("subnode " + std::to_string(order[i]->nid) + " appears twice in one node");
    }
  }

  std::vector<ndb::SlEntry> entries;
  entries.reserve(order.size());
  for (const Subnode* s : order) {
    ndb::SlEntry entry;
    entry.nid = s->nid;
    entry.bidData = writeData(s->content);
    entry.bidSub = writeSubnodes(s->content.subnodes);
    entries.push_back(entry);
  }

  const size_t perSl = (layout_.maxBlockDataSize - layout_.subnodeEntriesOffset) / layout_.slEntrySize;
  const size_t perSi = (layout_.maxBlockDataSize - layout_.subnodeEntriesOffset) / layout_.siEntrySize;
  if (ceilDiv(entries.size(), perSl) > perSi) {
    throw PstWriteError(std::to_string(entries.size()) + " subnodes are more than one node holds");
  }
  std::vector<uint8_t> block;
  auto writeLevel = [&](uint8_t cLevel, size_t count, size_t entrySize, auto&& writeEntry) {
    block.assign(layout_.subnodeEntriesOffset + count * entrySize, 0);
    ndb::InternalBlockHeader header;
    header.btype = ndb::kBlockTypeSubnode;
    header.cLevel = cLevel;
    header.cEnt = uint16_t(count);
    header.write(layout_, block.data());
    for (size_t i = 0; i < count; ++i) {
      writeEntry(i, block.data() + layout_.subnodeEntriesOffset + i * entrySize);
    }
    return writeBlock(block.data(), uint32_t(block.size()), true);
  };
  auto writeSl = [&](size_t first, size_t count) {
    return writeLevel(0, count, layout_.slEntrySize,
                      [&](size_t i, uint8_t* at) { entries[first + i].write(layout_, at); });
  };
  if (entries.size() <= perSl) return writeSl(0, entries.size());

  std::vector<ndb::SiEntry> slBlocks;
  for (size_t first = 0; first < entries.size(); first += perSl) {
    ndb::SiEntry si;
    si.nid = entries[first].nid;
    si.bid = writeSl(first, std::min(perSl, entries.size() - first));
    slBlocks.push_back(si);
  }
  return writeLevel(1, slBlocks.size(), layout_.siEntrySize,
                    [&](size_t i, uint8_t* at) { slBlocks[i].write(layout_, at); });
}

void BlockWriter::freeTree(uint64_t bid) {
  const std::optional<BlockRecord> found = bid ? blocks_.find(bid) : std::nullopt;
  if (!found) return;
  const BlockRecord record = *found;
  if (ndb::isInternalBid(bid)) {
    std::vector<uint8_t> raw(record.cb);
    file_.read(record.ib, raw.data(), raw.size());
    const ndb::InternalBlockHeader header = ndb::InternalBlockHeader::read(raw.data());
    if (header.btype == ndb::kBlockTypeData) {
      const size_t fits = (raw.size() - std::min<size_t>(raw.size(), layout_.xblockEntriesOffset)) / layout_.idSize;
      for (size_t i = 0; i < std::min<size_t>(header.cEnt, fits); ++i) {
        freeTree(ndb::loadLe(raw.data() + layout_.xblockEntriesOffset + i * layout_.idSize, layout_.idSize));
      }
    } else if (header.btype == ndb::kBlockTypeSubnode) {
      const size_t entrySize = header.cLevel == 0 ? layout_.slEntrySize : layout_.siEntrySize;
      const size_t fits = (raw.size() - std::min<size_t>(raw.size(), layout_.subnodeEntriesOffset)) / entrySize;
      for (size_t i = 0; i < std::min<size_t>(header.cEnt, fits); ++i) {
        const uint8_t* at = raw.data() + layout_.subnodeEntriesOffset + i * entrySize;
        if (header.cLevel == 0) {
          const ndb::SlEntry entry = ndb::SlEntry::read(layout_, at);
          freeTree(entry.bidData);
          freeTree(entry.bidSub);
        } else {
          freeTree(ndb::SiEntry::read(layout_, at).bid);
        }
      }
    }
  }
  space_.release(record.ib, layout_.alignedBlockSize(record.cb));
  blocks_.remove(bid);
}

void BlockWriter::begin() {
  inTransaction_ = true;
  spaceMark_ = space_.mark();
  tableMark_ = blocks_.size();
  written_.clear();
}

void BlockWriter::commit() {
  inTransaction_ = false;
  written_.clear();
}

void BlockWriter::rollback() {
  if (!inTransaction_) return;
  space_.rollback(spaceMark_, written_);
  blocks_.truncate(tableMark_);
  inTransaction_ = false;
  written_.clear();
}

}  // namespace veltra::pst
