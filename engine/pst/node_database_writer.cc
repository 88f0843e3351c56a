#include "engine/pst/node_database_writer.h"

#include <algorithm>
#include <array>
#include <deque>
#include <map>
#include <optional>
#include <vector>

#include "engine/base/spill_file.h"
#include "engine/ndb/allocation_layout.h"
#include "engine/ndb/layout.h"
#include "engine/pst/allocation_map.h"
#include "engine/pst/allocation_page_writer.h"
#include "engine/pst/block_table.h"
#include "engine/pst/block_writer.h"
#include "engine/pst/btree_writer.h"
#include "engine/pst/header_writer.h"
#include "engine/pst/output_file.h"
#include "engine/pst/output_io.h"

namespace veltra::pst {
namespace {

// What close() needs for the node's B-tree entry, kept in memory until then. freeTrees() starts
// from the same two block IDs when the node is replaced or deleted.
struct NodeRecord {
  uint64_t bidData = 0;
  uint64_t bidSub = 0;
  uint32_t parentNid = 0;
};

// The node B-tree's entries until close(), 20 bytes each. Nodes mostly come
// in increasing NID order (messages as their NIDs are handed out) and join
// the sorted entries at their end; the others (folders and tables, written last)
// wait in a small map until it grows large or the entries are read, and are
// then sorted in.
class NodeTable {
 public:
  // BIDs keep their low 48 bits: putNode refuses a block beyond them (at
  // 2^46 blocks of 64 bytes and more, a store far past any disk).
  static constexpr uint64_t kBidLimit = uint64_t{1} << 47;
  struct Entry {
    uint32_t nid;
    uint32_t parentNid;
    uint32_t dataLow;
    uint32_t subLow;
    uint16_t dataHigh;
    uint16_t subHigh;
    uint64_t bidData() const { return uint64_t{dataHigh} << 32 | dataLow; }
    uint64_t bidSub() const { return uint64_t{subHigh} << 32 | subLow; }
  };
  static_assert(sizeof(Entry) == 20);

  size_t size() const { return sorted_.size() + late_.size(); }

  std::optional<NodeRecord> find(uint32_t nid) const {
    const auto it = lowerBound(nid);
    if (it != sorted_.end() && it->nid == nid) return NodeRecord{it->bidData(), it->bidSub(), it->parentNid};
    const auto late = late_.find(nid);
    if (late == late_.end()) return std::nullopt;
    return late->second;
  }

  void put(uint32_t nid, const NodeRecord& record) {
    const auto it = lowerBound(nid);
    if (it != sorted_.end() && it->nid == nid) {
      *it = entry(nid, record);
    } else if (it == sorted_.end() && late_.count(nid) == 0 && (sorted_.empty() || nid > sorted_.back().nid)) {
      sorted_.push_back(entry(nid, record));
    } else {
      late_[nid] = record;
      if (late_.size() >= kLateLimit) merge();
    }
  }

  void erase(uint32_t nid) {
    const auto it = lowerBound(nid);
    if (it != sorted_.end() && it->nid == nid) {
      sorted_.erase(it);
    } else {
      late_.erase(nid);
    }
  }

  // Every entry, in NID order.
  const std::deque<Entry>& entries() {
    merge();
    return sorted_;
  }

 private:
  static constexpr size_t kLateLimit = 4096;
  static Entry entry(uint32_t nid, const NodeRecord& record) {
    return {nid,
            record.parentNid,
            static_cast<uint32_t>(record.bidData),
            static_cast<uint32_t>(record.bidSub),
            static_cast<uint16_t>(record.bidData >> 32),
            static_cast<uint16_t>(record.bidSub >> 32)};
  }
  std::deque<Entry>::const_iterator lowerBound(uint32_t nid) const {
    return std::lower_bound(sorted_.begin(), sorted_.end(), nid, [](const Entry& e, uint32_t key) { return e.nid < key; });
  }
  std::deque<Entry>::iterator lowerBound(uint32_t nid) {
    return std::lower_bound(sorted_.begin(), sorted_.end(), nid, [](const Entry& e, uint32_t key) { return e.nid < key; });
  }
  void merge() {
    if (late_.empty()) return;
    for (const auto& [nid, record] : late_) sorted_.push_back(entry(nid, record));
    late_.clear();
    std::sort(sorted_.begin(), sorted_.end(), [](const Entry& a, const Entry& b) { return a.nid < b.nid; });
  }

  std::deque<Entry> sorted_;
  std::map<uint32_t, NodeRecord> late_;
};

// A NID has 32 bits and its type takes the low five, so 27 are left for the index: the largest is
// 134,217,727.
constexpr uint32_t kMaxNidIndex = (1u << 27) - 1;

// The counters a new store starts from: the last NID index taken per type.
std::array<uint32_t, 32> initialNidCounters() {
  std::array<uint32_t, 32> counters;
  counters.fill(0x400);
  counters[0x03] = 0x4000;   // search folders
  counters[0x04] = 0x10000;  // normal messages
  counters[0x08] = 0x8000;   // associated messages
  return counters;
}

uint64_t contentBytes(const NodeContent& content) {
  uint64_t total = content.data.size() + content.stream.size;
  for (const Subnode& s : content.subnodes) total += contentBytes(s.content);
  return total;
}

class NdbFileWriter final : public NodeDatabaseWriter {
 public:
  NdbFileWriter(std::unique_ptr<OutputFile> file, std::unique_ptr<base::SpillFile> blockSpill, LayoutKind format,
                NodeEncoding crypt, uint64_t maxFileSize)
      : layout_(writtenLayout(format)),
        format_(format),
        crypt_(crypt),
        maxFileSize_(maxFileSize),
        file_(std::move(file)),
        blockSpill_(std::move(blockSpill)),
        blocks_(*blockSpill_),
        blockWriter_(layout_, crypt, *file_, space_, blocks_),
        nidCounters_(initialNidCounters()) {}

  LayoutKind format() const override { return format_; }

  void putNode(uint32_t nid, uint32_t parentNid, const NodeContent& content) override {
    checkOpen();
    try {
      put(nid, parentNid, content);
    } catch (const base::SpillFileError& failure) {
      throw spillFailed(failure);
    }
  }

  void deleteNode(uint32_t nid) override {
    checkOpen();
    const std::optional<NodeRecord> record = nodes_.find(nid);
    if (!record) return;
    nodes_.erase(nid);
    try {
      freeTrees(*record);
    } catch (const base::SpillFileError& failure) {
      throw spillFailed(failure);
    }
  }

  bool hasNode(uint32_t nid) const override { return nodes_.find(nid).has_value(); }

  uint32_t allocateNid(uint8_t nidType) override {
    uint32_t& counter = nidCounters_[nidType & 0x1F];
    if (counter >= kMaxNidIndex) throw PstWriteError("no NID of type " + std::to_string(nidType & 0x1F) + " is left");
    ++counter;
    return counter << 5 | (nidType & 0x1F);
  }

  const std::string& writeFailure() const override {
    return spillFailure_.empty() ? file_->failure() : spillFailure_;
  }

  uint64_t fileSize() const override {
    if (closed_) return closedSize_;
    return projectedSize(blocks_.liveCount(), nodes_.size());
  }

  uint64_t sizeOnDisk() const override { return file_->size(); }

  void close() override {
    if (closed_) return;
    closed_ = true;
    try {
      writeIndexes();
    } catch (const base::SpillFileError& failure) {
      throw spillFailed(failure);
    }
  }

 private:
  void writeIndexes() {
    uint64_t nextPageBid = 1;
    BTreeWriter trees(layout_, *file_, space_, nextPageBid, *blockSpill_);

    BlockTable::Cursor block(blocks_);
    const ndb::Bref rootBbt = trees.write(ndb::kPageTypeBbt, blocks_.liveCount(), [&](uint64_t, uint8_t* at) {
      const BlockRecord record = block.next();
      ndb::BbtEntry entry;
      entry.bref = {record.bid, record.ib};
      entry.cb = record.cb;
      entry.cRef = record.cRef;
      entry.write(layout_, at);
      return record.bid;
    });
    const auto& nodes = nodes_.entries();
    auto node = nodes.begin();
    const ndb::Bref rootNbt = trees.write(ndb::kPageTypeNbt, nodes.size(), [&](uint64_t, uint8_t* at) {
      ndb::NbtEntry entry;
      entry.nid = node->nid;
      entry.bidData = node->bidData();
      entry.bidSub = node->bidSub();
      entry.nidParent = node->parentNid;
      entry.write(layout_, at);
      return uint64_t((node++)->nid);
    });

    AllocationPageWriter maps(layout_, *file_, space_);
    maps.writeMaps();
    if (format_ == LayoutKind::Unicode) maps.writeDensityList(nextPageBid++);
    file_->resize(space_.fileEnd());

    HeaderState state;
    state.crypt = crypt_;
    state.nextBid = blockWriter_.nextBid();
    state.nextPageBid = nextPageBid;
    state.unique = 1;
    state.rgnid = nidCounters_;
    state.fileEof = space_.fileEnd();
    state.amapLast = ndb::amapOffset(space_.rangeCount() - 1);
    state.amapFree = space_.freeBytes();
    state.pmapFree = 0;
    state.rootNbt = rootNbt;
    state.rootBbt = rootBbt;
    state.amapValid = mapsExact_ ? ndb::kAMapValid : 0;
    for (size_t i = 0; i < state.rgbFm.size(); ++i) state.rgbFm[i] = maps.fmapByte(i);
    state.rgbFp.fill(0xFF);
    const std::vector<uint8_t> header = buildHeader(layout_, state);
    file_->write(0, header.data(), header.size());
    file_->close();
    closedSize_ = space_.fileEnd();
  }

  void put(uint32_t nid, uint32_t parentNid, const NodeContent& content) {
    const std::optional<NodeRecord> previous = nodes_.find(nid);
    const bool replaces = previous.has_value();
    const uint64_t nodesAfter = nodes_.size() + (replaces ? 0 : 1);
    if (maxFileSize_ && projectedSize(blocks_.liveCount(), nodesAfter) + contentBytes(content) > maxFileSize_) {
      throw limitError(nid);
    }
    if (blockWriter_.nextBid() >= NodeTable::kBidLimit) {
      throw PstWriteError("the store " + file_->path() + " has used every block ID its writer keeps");
    }
    NodeRecord record;
    record.parentNid = parentNid;
    blockWriter_.begin();
    try {
      record.bidData = blockWriter_.writeData(content);
      record.bidSub = blockWriter_.writeSubnodes(content.subnodes);
      if (maxFileSize_ && projectedSize(blocks_.liveCount(), nodesAfter) > maxFileSize_) throw limitError(nid);
    } catch (...) {
      blockWriter_.rollback();
      throw;
    }
    blockWriter_.commit();

    nodes_.put(nid, record);
    const uint32_t index = nid >> 5;
    uint32_t& counter = nidCounters_[ndb::nidType(nid)];
    if (index > counter) counter = index;
    if (replaces) freeTrees(*previous);
  }

  // The writer's records are lost with its spill file: the store is broken.
  PstWriteError spillFailed(const base::SpillFileError& failure) {
    if (spillFailure_.empty()) spillFailure_ = failure.description();
    return PstWriteError(spillFailure_);
  }

  void checkOpen() const {
    if (!spillFailure_.empty()) throw PstWriteError(spillFailure_);
    if (closed_) throw PstWriteError("the store " + file_->path() + " is already closed");
  }

  PstWriteError limitError(uint32_t nid) const {
    return PstWriteError("node " + std::to_string(nid) + " would take the store past its size limit of " +
                         std::to_string(maxFileSize_) + " bytes");
  }

  // The file size close() would produce with this many blocks and nodes.
  uint64_t projectedSize(uint64_t blockCount, uint64_t nodeCount) const {
    return space_.projectedFileEnd(BTreeWriter::pageCount(layout_, ndb::kPageTypeBbt, blockCount) +
                                   BTreeWriter::pageCount(layout_, ndb::kPageTypeNbt, nodeCount));
  }

  void freeTrees(const NodeRecord& record) {
    try {
      blockWriter_.freeTree(record.bidData);
      blockWriter_.freeTree(record.bidSub);
    } catch (const PstWriteError&) {
      // Blocks that could not be read back stay allocated without an owner:
      // the maps no longer describe the file exactly, and the header says so.
      mapsExact_ = false;
      throw;
    }
  }

  const ndb::NdbLayout& layout_;
  LayoutKind format_;
  NodeEncoding crypt_;
  uint64_t maxFileSize_;
  std::unique_ptr<OutputFile> file_;
  std::unique_ptr<base::SpillFile> blockSpill_;
  std::string spillFailure_;
  AllocationMap space_;
  BlockTable blocks_;
  BlockWriter blockWriter_;
  NodeTable nodes_;
  std::array<uint32_t, 32> nidCounters_;
  bool mapsExact_ = true;
  bool closed_ = false;
  uint64_t closedSize_ = 0;
};

}  // namespace

std::unique_ptr<NodeDatabaseWriter> NodeDatabaseWriter::create(const std::string& path, LayoutKind format,
                                                               NodeEncoding crypt, std::string* error) {
  return create(path, format, crypt, 0, error);
}

std::unique_ptr<NodeDatabaseWriter> NodeDatabaseWriter::create(const std::string& path, LayoutKind format,
                                                               NodeEncoding crypt, uint64_t maxFileSize,
                                                               std::string* error) {
  if (maxFileSize == 0) maxFileSize = outputIo().largestFile(format);
  if (format == LayoutKind::Ansi && maxFileSize > kAnsiMaxFileSize) maxFileSize = kAnsiMaxFileSize;
  std::unique_ptr<OutputFile> file = OutputFile::create(path, error);
  if (!file) return nullptr;
  std::unique_ptr<base::SpillFile> blockSpill;
  try {
    blockSpill = base::SpillFile::beside(path);
  } catch (const base::SpillFileError& failure) {
    if (error) *error = failure.description();
    return nullptr;
  }
  return std::make_unique<NdbFileWriter>(std::move(file), std::move(blockSpill), format, crypt, maxFileSize);
}

}  // namespace veltra::pst
