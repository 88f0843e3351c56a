// Arbitrary bytes as the stored stream of compressed blocks of the
// 4096-byte-page layout. Raw fuzz bytes almost never form a block whose CRC
// matches, so the input is wrapped into one: the first two bytes name the
// inflated size, the rest is stored as a data block (with a valid trailer
// and CRC, so the scan takes it whatever it holds) under a compressed XBLOCK
// and as the stored bytes of a compressed SLBLOCK. The node is then read as
// a recovery reads it: sizes, encoding, every block, the data, the subnodes.
#pragma once

#include <cstdint>
#include <vector>

#include "engine/ndb/block_compression.h"
#include "engine/ndb/codec.h"
#include "engine/ndb/layout.h"
#include "tests/fuzz/ndb_fuzz_input.h"

namespace veltra::ndb::fuzzing {

// Appends a block of stored bytes naming cbInflated at the next 512-byte
// boundary of store.
inline void appendBlock(std::vector<uint8_t>& store, uint64_t bid, const std::vector<uint8_t>& stored,
                        uint16_t cbInflated) {
  const NdbLayout& layout = unicode4kLayout();
  store.resize((store.size() + layout.blockAlignment - 1) / layout.blockAlignment * layout.blockAlignment);
  const uint64_t offset = store.size();
  const uint32_t aligned = layout.alignedBlockSize(uint32_t(stored.size()));
  store.resize(offset + aligned, 0);
  std::copy(stored.begin(), stored.end(), store.begin() + std::ptrdiff_t(offset));
  BlockTrailer trailer;
  trailer.cb = uint16_t(stored.size());
  trailer.wSig = computeSig(offset, bid);
  trailer.crc = computeCrc(0, stored.data(), stored.size());
  trailer.bid = bid;
  trailer.cbInflated = cbInflated;
  trailer.write(layout, store.data() + offset + aligned - layout.trailerSize);
}

// The store file for an input: the stream as data block 8 under XBLOCK 0x22
// and as SLBLOCK 0x26, plus an NBT leaf page naming node 0x8022 with both.
inline std::vector<uint8_t> compressedStore(const uint8_t* data, size_t size) {
  const NdbLayout& layout = unicode4kLayout();
  std::vector<uint8_t> store(layout.pageSize, 0);
  if (size < 3) return store;
  const uint16_t cbInflated = uint16_t(data[0] | data[1] << 8);
  std::vector<uint8_t> stored(data + 2, data + size);
  if (stored.size() > layout.maxBlockDataSize) stored.resize(layout.maxBlockDataSize);
  appendBlock(store, 8, stored, cbInflated);
  std::vector<uint8_t> xblock(16, 0);
  InternalBlockHeader{kBlockTypeData, 1, 1, cbInflated}.write(layout, xblock.data());
  storeLe(xblock.data() + layout.xblockEntriesOffset, 8, 8);
  appendBlock(store, 0x22, deflateBlock(xblock.data(), xblock.size()), uint16_t(xblock.size()));
  appendBlock(store, 0x26, stored, cbInflated);
  // The NBT leaf page.
  store.resize((store.size() + layout.pageSize - 1) / layout.pageSize * layout.pageSize + layout.pageSize, 0);
  uint8_t* page = store.data() + store.size() - layout.pageSize;
  NbtEntry{0x8022, 0x22, 0x26, 0x122}.write(layout, page);
  PageTail tail;
  tail.cEnt = 1;
  tail.cbEnt = uint8_t(layout.nbtEntrySize);
  tail.cEntMax = layout.pageEntryArea / layout.nbtEntrySize;
  tail.ptype = tail.ptypeRepeat = kPageTypeNbt;
  tail.bid = 0x100;
  tail.write(layout, page);
  sealPage(layout, page);
  return store;
}

// Inflates the input directly, then writes its store to a scratch file and
// reads it with every layout.
inline void readCompressed(const uint8_t* data, size_t size) {
  if (size >= 2) {
    std::vector<uint8_t> inflated;
    inflateBlock(data + 2, size - 2, size_t(data[0] | data[1] << 8), inflated);
  }
  std::vector<uint8_t> input = compressedStore(data, size);
  input.insert(input.begin(), uint8_t(size > 0 ? data[size - 1] & 3 : 0));  // the scan options
  readBytes(input.data(), input.size());
}

}  // namespace veltra::ndb::fuzzing
