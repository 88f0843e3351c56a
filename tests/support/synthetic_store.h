// Builds files shaped like node databases for tests and benchmarks: blocks
// with valid trailers, B-tree pages with valid tails and CRCs, and header
// copies, placed wherever the caller wants them. It writes through the
// engine's own layouts and codec, so what it builds is what the reader is
// meant to recognise. Header-only, so benchmarks can use it without the test
// libraries.
#pragma once

#include <algorithm>
#include <cstdint>
#include <cstring>
#include <optional>
#include <random>
#include <vector>

#include "engine/ndb/block_compression.h"
#include "engine/ndb/codec.h"
#include "engine/ndb/layout.h"

namespace pelorin::test {

class SyntheticStore {
 public:
  explicit SyntheticStore(const veltra::ndb::NdbLayout& layout) : layout_(layout) {}

  const veltra::ndb::NdbLayout& layout() const { return layout_; }
  std::vector<uint8_t>& bytes() { return bytes_; }
  uint64_t size() const { return bytes_.size(); }

  // Pads with zeros up to a multiple of alignment.
  void align(uint64_t alignment) { bytes_.resize((bytes_.size() + alignment - 1) / alignment * alignment, 0); }
  void zeros(uint64_t count) { bytes_.resize(bytes_.size() + count, 0); }

  // Writes a block (data, then trailer at the end of its aligned size) at
  // offset, growing the file as needed; wSig defaults to the signature of
  // the offset. cbInflated (layouts that compress only) marks data as the
  // stored bytes of a compressed block of that size; it defaults to the
  // size of data. Answers the aligned size.
  uint32_t writeBlock(uint64_t offset, uint64_t bid, const std::vector<uint8_t>& data,
                      std::optional<uint16_t> wSig = std::nullopt, std::optional<uint32_t> crc = std::nullopt,
                      std::optional<uint16_t> cbInflated = std::nullopt) {
    const uint32_t aligned = layout_.alignedBlockSize(uint32_t(data.size()));
    ensure(offset + aligned);
    std::copy(data.begin(), data.end(), bytes_.begin() + std::ptrdiff_t(offset));
    std::fill(bytes_.begin() + std::ptrdiff_t(offset + data.size()),
              bytes_.begin() + std::ptrdiff_t(offset + aligned - layout_.trailerSize), 0);
    veltra::ndb::BlockTrailer trailer;
    trailer.cb = uint16_t(data.size());
    trailer.wSig = wSig ? *wSig : veltra::ndb::computeSig(offset, bid);
    trailer.crc = crc ? *crc : veltra::ndb::computeCrc(0, data.data(), data.size());
    trailer.bid = bid;
    trailer.cbInflated = cbInflated ? *cbInflated : uint16_t(data.size());
    trailer.write(layout_, bytes_.data() + offset + aligned - layout_.trailerSize);
    return aligned;
  }
  // Appends a block at the next multiple of 64; answers its offset.
  uint64_t addBlock(uint64_t bid, const std::vector<uint8_t>& data) {
    align(64);
    const uint64_t offset = bytes_.size();
    writeBlock(offset, bid, data);
    return offset;
  }
  // Appends data as a compressed block (a zlib stream that inflates to
  // data) at the next multiple of the layout's block alignment; answers its
  // offset and sets storedSize to the stream's size.
  uint64_t addCompressedBlock(uint64_t bid, const std::vector<uint8_t>& data, uint16_t* storedSize = nullptr) {
    const std::vector<uint8_t> stream = veltra::ndb::deflateBlock(data.data(), data.size());
    align(layout_.blockAlignment);
    const uint64_t offset = bytes_.size();
    writeBlock(offset, bid, stream, std::nullopt, std::nullopt, uint16_t(data.size()));
    if (storedSize) *storedSize = uint16_t(stream.size());
    return offset;
  }

  // Writes a B-tree page with the given entries (each entrySize bytes, as the
  // level and type require) at offset. wSig defaults to the signature of
  // (offset, pageBid).
  void writePage(uint64_t offset, uint8_t ptype, uint8_t cLevel, uint64_t pageBid,
                 const std::vector<std::vector<uint8_t>>& entries, std::optional<uint16_t> wSig = std::nullopt) {
    ensure(offset + layout_.pageSize);
    uint8_t* page = bytes_.data() + offset;
    std::fill(page, page + layout_.pageSize, 0);
    const unsigned entrySize = layout_.pageEntrySize(cLevel, ptype);
    for (size_t k = 0; k < entries.size(); ++k) {
      std::memcpy(page + k * entrySize, entries[k].data(), std::min<size_t>(entrySize, entries[k].size()));
    }
    veltra::ndb::PageTail tail;
    tail.cEnt = uint32_t(entries.size());
    tail.cEntMax = layout_.pageEntryArea / entrySize;
    tail.cbEnt = uint8_t(entrySize);
    tail.cLevel = cLevel;
    tail.ptype = ptype;
    tail.ptypeRepeat = ptype;
    tail.wSig = wSig ? *wSig : veltra::ndb::computeSig(offset, pageBid);
    tail.bid = pageBid;
    tail.write(layout_, page);
    veltra::ndb::sealPage(layout_, page);
  }
  uint64_t addPage(uint8_t ptype, uint8_t cLevel, uint64_t pageBid, const std::vector<std::vector<uint8_t>>& entries) {
    align(512);
    const uint64_t offset = bytes_.size();
    writePage(offset, ptype, cLevel, pageBid, entries);
    return offset;
  }

  // cbInflated defaults to cb (a block stored uncompressed).
  std::vector<uint8_t> bbtEntry(uint64_t bid, uint64_t ib, uint16_t cb, uint16_t cRef = 2,
                                std::optional<uint16_t> cbInflated = std::nullopt) const {
    std::vector<uint8_t> e(layout_.bbtEntrySize);
    veltra::ndb::BbtEntry{{bid, ib}, cb, cRef, cbInflated ? *cbInflated : cb}.write(layout_, e.data());
    return e;
  }
  std::vector<uint8_t> nbtEntry(uint32_t nid, uint64_t bidData, uint64_t bidSub, uint32_t nidParent) const {
    std::vector<uint8_t> e(layout_.nbtEntrySize);
    veltra::ndb::NbtEntry{nid, bidData, bidSub, nidParent}.write(layout_, e.data());
    return e;
  }
  std::vector<uint8_t> btEntry(uint64_t btkey, uint64_t bid, uint64_t ib) const {
    std::vector<uint8_t> e(layout_.btEntrySize);
    veltra::ndb::BtEntry{btkey, {bid, ib}}.write(layout_, e.data());
    return e;
  }

  // Writes a valid header at offset with the given root BREFs.
  void writeHeader(uint64_t offset, veltra::ndb::Bref rootNbt, veltra::ndb::Bref rootBbt) {
    const auto& h = layout_.header;
    ensure(offset + h.fullSize);
    uint8_t* header = bytes_.data() + offset;
    std::fill(header, header + h.fullSize, 0);
    veltra::ndb::storeLe(header, 4, veltra::ndb::kHeaderMagic);
    h.magicClient.write(header, 0x4D53);
    h.version.write(header, h.requiredVersion != 0                            ? h.requiredVersion
                            : layout_.kind == veltra::ndb::LayoutKind::Ansi ? 14
                                                                             : 23);
    rootNbt.write(layout_, header + h.rootNbtOffset);
    rootBbt.write(layout_, header + h.rootBbtOffset);
    h.sentinel.write(header, 0x80);
    veltra::ndb::storeLe(header + h.partialCrcOffset, 4,
                         veltra::ndb::computeCrc(0, header + h.crcStart, h.partialCrcLength));
    veltra::ndb::storeLe(header + h.crcOffset, 4, veltra::ndb::computeCrc(0, header + h.crcStart, h.crcLength));
  }

  // A heap-on-node-looking block of size bytes (first bytes of a heap
  // header, then pseudo-random content), permute-encoded when asked.
  static std::vector<uint8_t> heapData(std::mt19937& rng, size_t size, bool permute) {
    std::vector<uint8_t> data(size);
    for (auto& b : data) b = uint8_t(rng());
    if (size >= 18) {
      const uint16_t ibHnpm = uint16_t(std::max<size_t>(12, (size - 6) & ~size_t(1)));
      data[0] = uint8_t(ibHnpm);
      data[1] = uint8_t(ibHnpm >> 8);
      data[2] = 0xEC;
      data[3] = 0xBC;
    }
    if (permute) veltra::ndb::cryptPermute(data.data(), data.size(), true);
    return data;
  }

 private:
  void ensure(uint64_t end) {
    if (bytes_.size() < end) bytes_.resize(end, 0);
  }

  const veltra::ndb::NdbLayout& layout_;
  std::vector<uint8_t> bytes_;
};

}  // namespace pelorin::test
