// Nodes served from memory for the heap, property and table tests: a list of
// decoded data blocks (a missing block fails to read) and subnodes, plus a
// builder that lays out heap-on-node blocks with their page maps.
#pragma once

#include <cstdint>
#include <map>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "engine/ltp/ltp_format.h"
#include "engine/ltp/node_source.h"

namespace veltra::ltp::test {

using Bytes = std::vector<uint8_t>;

// Data blocks of a Unicode node hold at most this many bytes.
inline constexpr size_t kBlockDataSize = 8176;

class FakeNode : public NodeSource {
 public:
  FakeNode() = default;
  explicit FakeNode(std::vector<std::optional<Bytes>> blocks) : blocks_(std::move(blocks)) {}
  explicit FakeNode(const std::vector<Bytes>& blocks) {
    for (const Bytes& block : blocks) blocks_.emplace_back(block);
  }

  uint32_t blockCount() const override { return static_cast<uint32_t>(blocks_.size()); }
  bool readBlock(uint32_t index, Bytes& bytes) const override {
    bytes.clear();
    ++blockReads;
    if (index >= blocks_.size() || !blocks_[index]) return false;
    bytes = *blocks_[index];
    return true;
  }
  // Block i lands at i * blockDataSize; a missing block leaves zeros and
  // makes the read fail.
  bool readData(Bytes& bytes) const override {
    bytes.clear();
    bool whole = true;
    for (size_t i = 0; i < blocks_.size(); ++i) {
      const size_t size = blocks_[i] ? blocks_[i]->size() : (i + 1 < blocks_.size() ? blockDataSize : 0);
      bytes.resize(i * blockDataSize + size, 0);
      if (blocks_[i]) std::copy(blocks_[i]->begin(), blocks_[i]->end(), bytes.begin() + i * blockDataSize);
      whole = whole && blocks_[i].has_value();
    }
    return whole;
  }
  std::unique_ptr<NodeSource> subnode(uint32_t nid) const override {
    auto found = subnodes_.find(nid);
    if (found == subnodes_.end()) return nullptr;
    return std::make_unique<FakeNode>(found->second);
  }

  std::vector<std::optional<Bytes>>& blocks() { return blocks_; }
  void addSubnode(uint32_t nid, FakeNode node) { subnodes_[nid] = std::move(node); }
  // A subnode whose data is one block holding `data`.
  void addDataSubnode(uint32_t nid, Bytes data) { subnodes_[nid] = FakeNode(std::vector<Bytes>{std::move(data)}); }

  mutable size_t blockReads = 0;
  size_t blockDataSize = kBlockDataSize;

 private:
  std::vector<std::optional<Bytes>> blocks_;
  std::map<uint32_t, FakeNode> subnodes_;
};

// Lays out the blocks of a heap-on-node: block 0 starts with the HNHDR,
// later blocks with their page header, allocations follow back to back and
// each block ends with its page map.
class TestHeap {
 public:
  explicit TestHeap(uint8_t clientSig, size_t blockCount = 1) : clientSig_(clientSig), blocks_(blockCount) {}

  uint32_t add(const Bytes& bytes, uint32_t block = 0) {
    blocks_.at(block).push_back(bytes);
    return makeHid(block, static_cast<uint32_t>(blocks_[block].size()));
  }
  void setUserRoot(uint32_t hid) { userRoot_ = hid; }

  Bytes buildBlock(uint32_t index) const {
    Bytes out(heapBlockHeaderSize(index), 0);
    std::vector<uint16_t> offsets;
    for (const Bytes& allocation : blocks_[index]) {
      offsets.push_back(static_cast<uint16_t>(out.size()));
      out.insert(out.end(), allocation.begin(), allocation.end());
    }
    offsets.push_back(static_cast<uint16_t>(out.size()));
    if (out.size() % 2) out.push_back(0);
    const uint16_t pageMap = static_cast<uint16_t>(out.size());
    out.resize(out.size() + kPageMapHeaderSize + 2 * offsets.size());
    storeU16(out.data() + pageMap, static_cast<uint16_t>(blocks_[index].size()));
    for (size_t k = 0; k < offsets.size(); ++k) storeU16(out.data() + pageMap + 4 + 2 * k, offsets[k]);
    storeU16(out.data(), pageMap);
    if (index == 0) {
      out[2] = kHeapSignature;
      out[3] = clientSig_;
      storeU32(out.data() + 4, userRoot_);
    }
    return out;
  }
  std::vector<Bytes> build() const {
    std::vector<Bytes> out;
    for (uint32_t i = 0; i < blocks_.size(); ++i) out.push_back(buildBlock(i));
    return out;
  }
  FakeNode node() const { return FakeNode(build()); }

 private:
  uint8_t clientSig_;
  uint32_t userRoot_ = 0;
  std::vector<std::vector<Bytes>> blocks_;
};

inline Bytes u16(uint16_t v) { return {static_cast<uint8_t>(v), static_cast<uint8_t>(v >> 8)}; }
inline Bytes u32(uint32_t v) {
  Bytes b(4);
  storeU32(b.data(), v);
  return b;
}
inline Bytes u64(uint64_t v) {
  Bytes b(8);
  storeU64(b.data(), v);
  return b;
}
inline Bytes cat(std::initializer_list<Bytes> parts) {
  Bytes out;
  for (const Bytes& p : parts) out.insert(out.end(), p.begin(), p.end());
  return out;
}
inline Bytes text(const std::string& s) { return Bytes(s.begin(), s.end()); }
inline Bytes utf16(const std::u16string& s) {
  Bytes out;
  for (char16_t c : s) {
    out.push_back(static_cast<uint8_t>(c));
    out.push_back(static_cast<uint8_t>(c >> 8));
  }
  return out;
}
inline Bytes bthHeader(uint8_t cbKey, uint8_t cbEnt, uint8_t levels, uint32_t hidRoot) {
  Bytes b(BthHeader::kSize);
  BthHeader{kClientBth, cbKey, cbEnt, levels, hidRoot}.write(b.data());
  return b;
}
inline Bytes pcRecord(uint16_t id, uint16_t type, uint32_t value) {
  Bytes b(PcRecord::kSize);
  PcRecord{id, type, value}.write(b.data());
  return b;
}

// A property context node: one leaf array with the given records; values
// that need heap room are added by the caller first through `heap`.
struct PcBuilder {
  TestHeap heap{kClientPropertyContext};
  Bytes records;

  PcBuilder& add(uint16_t id, uint16_t type, uint32_t value) {
    const Bytes r = pcRecord(id, type, value);
    records.insert(records.end(), r.begin(), r.end());
    return *this;
  }
  uint32_t item(const Bytes& bytes) { return heap.add(bytes); }
  FakeNode node() {
    const uint32_t root = heap.add(records);
    heap.setUserRoot(heap.add(bthHeader(2, 6, 0, root)));
    return heap.node();
  }
};

}  // namespace veltra::ltp::test
