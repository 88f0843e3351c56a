// Test helper: a node database writer that keeps every node in memory, and
// readers for the property and table contexts the store builds, so store
// tests can look at what would reach the file.
#pragma once

#include <gtest/gtest.h>

#include <map>
#include <memory>
#include <string>

#include "engine/ltp/ltp_format.h"
#include "engine/pst/node_database_writer.h"
#include "tests/pst/heap_image.h"

namespace veltra::pst::testing {

struct RecordedNode {
  uint32_t parentNid = 0;
  NodeContent content;
};

// The node map belongs to the caller and must outlive the writer, which lets tests read the nodes
// after the store has closed it.
class RecordingWriter : public NodeDatabaseWriter {
 public:
  // `limit`: putNode throws PstWriteError once the data put exceeds it.
  explicit RecordingWriter(LayoutKind format, std::map<uint32_t, RecordedNode>* nodes, uint64_t limit = ~0ull)
      : format_(format), nodes_(nodes), limit_(limit) {}

  LayoutKind format() const override { return format_; }
  void putNode(uint32_t nid, uint32_t parentNid, const NodeContent& content) override {
    if (closed_) throw PstWriteError("closed");
    const uint64_t size = sizeOf(content);
    // The check runs before anything changes, so a refused node leaves both the map and the byte
    // count as they were. The count only grows: writing a node again adds its full size once more,
    // and deleteNode gives nothing back.
    if (bytes_ + size > limit_) throw PstWriteError("size limit");
    bytes_ += size;
    (*nodes_)[nid] = {parentNid, content};
  }
  void deleteNode(uint32_t nid) override { nodes_->erase(nid); }
  bool hasNode(uint32_t nid) const override { return nodes_->count(nid) != 0; }
  uint32_t allocateNid(uint8_t nidType) override {
    uint32_t& index = nextIndex_[nidType];
    // Zero marks a type not asked for yet. The increment comes before the shift, so the first ID
    // of type 0x02 is 0x401 << 5 | 2 = 0x8022, and that of type 0x04 is 0x10001 << 5 | 4 =
    // 0x200024.
    if (index == 0) index = nidType == 0x04 || nidType == 0x08 ? 0x10000 : 0x400;
    return (++index << 5) | nidType;
  }
  uint64_t fileSize() const override { return bytes_; }
  uint64_t sizeOnDisk() const override { return bytes_; }
  void close() override { closed_ = true; }
  const std::string& writeFailure() const override { return noFailure_; }

 private:
  // Recurses through nested subnodes, so attachment data counts against the limit too.
  static uint64_t sizeOf(const NodeContent& content) {
    uint64_t size = content.data.size();
    for (const Subnode& s : content.subnodes) size += sizeOf(s.content);
    return size;
  }

  LayoutKind format_;
  std::map<uint32_t, RecordedNode>* nodes_;
  uint64_t limit_;
  uint64_t bytes_ = 0;
  std::map<uint8_t, uint32_t> nextIndex_;
  bool closed_ = false;
  std::string noFailure_;
};

// The property context of a node: tag (as stored) to value bytes.
inline std::map<uint32_t, std::vector<uint8_t>> readProperties(const NodeContent& node, LayoutKind format) {
  std::map<uint32_t, std::vector<uint8_t>> props;
  HeapImage heap(node.data, format);
  // EXPECT, not ASSERT: a fatal assertion can only be used in a function returning void.
  EXPECT_EQ(heap.header.bClientSig, ltp::kClientPropertyContext);
  for (const auto& record : heap.bthRecords(heap.header.hidUserRoot)) {
    const ltp::PcRecord pc = ltp::PcRecord::read(record.data());
    const uint32_t tag = (uint32_t{pc.wPropId} << 16) | pc.wPropType;
    std::vector<uint8_t> value(4);
    ltp::storeU32(value.data(), pc.dwValueHnid);
    switch (pc.wPropType) {
      // These types keep their value in the record itself, so the four bytes stored above are the
      // result, even for a two-byte or boolean type. For other types the field is a reference to
      // the bytes, and zero means an empty value.
      case 0x0002: case 0x0003: case 0x0004: case 0x000A: case 0x000B: break;
      default: value = pc.dwValueHnid == 0 ? std::vector<uint8_t>{} : hnidBytes(heap, node, pc.dwValueHnid);
    }
    props[tag] = value;
  }
  return props;
}

struct TableImage {
  std::vector<uint32_t> columns;
  std::vector<uint32_t> rowIds;
};

// Row IDs come from the row index, in index order, and not from the row data; cell values are not
// read.
inline TableImage readTable(const NodeContent& node, LayoutKind format) {
  TableImage table;
  HeapImage heap(node.data, format);
  EXPECT_EQ(heap.header.bClientSig, ltp::kClientTableContext);
  const std::vector<uint8_t> infoBytes = heap.item(heap.header.hidUserRoot);
  const ltp::TcInfo info = ltp::TcInfo::read(infoBytes.data());
  for (size_t i = 0; i < info.cCols; ++i) {
    table.columns.push_back(ltp::TcColumn::read(infoBytes.data() + ltp::TcInfo::kHeaderSize + 8 * i).tag);
  }
  for (const auto& record : heap.bthRecords(info.hidRowIndex)) table.rowIds.push_back(ltp::loadU32(record.data()));
  return table;
}

// Keeps the first byte of each little-endian pair, so it is right for ASCII text only; an odd last
// byte is dropped.
inline std::string utf16Text(const std::vector<uint8_t>& bytes) {
  std::string text;
  for (size_t i = 0; i + 1 < bytes.size(); i += 2) text.push_back(static_cast<char>(bytes[i]));
  return text;
}

}  // namespace veltra::pst::testing
