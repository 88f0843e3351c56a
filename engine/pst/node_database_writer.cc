/*
 * Builds a store from nodes: putNode() writes a node's blocks at once and keeps a small record of
 * it in memory, and close() turns the records into the two B-trees, the allocation maps and the
 * header. Blocks written or freed along the way change the shared space map and block table, which
 * the size checks and close() read. The limit is held against the projected size of the closed
 * file, not the bytes written so far. After close(), putNode() and deleteNode() throw.
 */
#include "engine/pst/node_database_writer.h"

#include <array>
#include <map>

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

// Adds the data of nested subnodes by recursion. Block trailers and tree blocks are not counted,
// so the sum is a lower bound of what the node takes in the file.
uint64_t contentBytes(const NodeContent& content) {
  uint64_t total = content.data.size();
  for (const Subnode& s : content.subnodes) total += contentBytes(s.content);
  return total;
}

class NdbFileWriter final : public NodeDatabaseWriter {
 public:
  NdbFileWriter(std::unique_ptr<OutputFile> file, LayoutKind format, NodeEncoding crypt, uint64_t maxFileSize)
      : layout_(writtenLayout(format)),
        format_(format),
        crypt_(crypt),
        maxFileSize_(maxFileSize),
        file_(std::move(file)),
        blockWriter_(layout_, crypt, *file_, space_, blocks_),
        nidCounters_(initialNidCounters()) {}

  LayoutKind format() const override { return format_; }

  void putNode(uint32_t nid, uint32_t parentNid, const NodeContent& content) override {
    checkOpen();
    const bool replaces = nodes_.count(nid) != 0;
    // Until the new version is committed the old one's blocks still count as live, so a
    // replacement needs room for both under the limit.
    const uint64_t nodesAfter = nodes_.size() + (replaces ? 0 : 1);
    // A first check before anything is written: with a limit of 1,000,000 bytes, a projected
    // 950,000 and 60,000 bytes of content, the node is refused here. The check after the write
    // also counts the new blocks.
    if (maxFileSize_ && projectedSize(blocks_.liveCount(), nodesAfter) + contentBytes(content) > maxFileSize_) {
      throw limitError(nid);
    }
    NodeRecord record;
    record.parentNid = parentNid;
    blockWriter_.begin();
    try {
      record.bidData = blockWriter_.writeData(content.data);
      record.bidSub = blockWriter_.writeSubnodes(content.subnodes);
      if (maxFileSize_ && projectedSize(blocks_.liveCount(), nodesAfter) > maxFileSize_) throw limitError(nid);
    } catch (...) {
      blockWriter_.rollback();
      throw;
    }
    blockWriter_.commit();

    const NodeRecord previous = replaces ? nodes_[nid] : NodeRecord{};
    nodes_[nid] = record;
    // Keeps allocateNid() clear of NIDs the caller chose: putting 0x200024 (type 4, index 0x10001)
    // lifts a fresh counter of 0x10000 to 0x10001, and the next NID handed out is 0x200044.
    const uint32_t index = nid >> 5;
    uint32_t& counter = nidCounters_[ndb::nidType(nid)];
    if (index > counter) counter = index;
    // The old trees go last: had the write failed, the previous record and its blocks would still
    // be in place.
    if (replaces) freeTrees(previous);
  }

  void deleteNode(uint32_t nid) override {
    checkOpen();
    auto it = nodes_.find(nid);
    if (it == nodes_.end()) return;
    const NodeRecord record = it->second;
    nodes_.erase(it);
    freeTrees(record);
  }

  bool hasNode(uint32_t nid) const override { return nodes_.count(nid) != 0; }

  uint32_t allocateNid(uint8_t nidType) override {
    uint32_t& counter = nidCounters_[nidType & 0x1F];
    if (counter >= kMaxNidIndex) throw PstWriteError("no NID of type " + std::to_string(nidType & 0x1F) + " is left");
    ++counter;
    return counter << 5 | (nidType & 0x1F);
  }

  const std::string& writeFailure() const override { return file_->failure(); }

  uint64_t fileSize() const override {
    if (closed_) return closedSize_;
    return projectedSize(blocks_.liveCount(), nodes_.size());
  }

  uint64_t sizeOnDisk() const override { return file_->size(); }

  void close() override {
    if (closed_) return;
    closed_ = true;
    uint64_t nextPageBid = 1;
    BTreeWriter trees(layout_, *file_, space_, nextPageBid);

    auto block = blocks_.records().begin();
    // The callback fills one entry and returns its key. liveCount() must equal the number of
    // records with a nonzero cRef: one call more and the skipping loop would run past the end of
    // the table.
    const ndb::Bref rootBbt = trees.write(ndb::kPageTypeBbt, blocks_.liveCount(), [&](uint64_t, uint8_t* at) {
      while (block->cRef == 0) ++block;
      ndb::BbtEntry entry;
      entry.bref = {block->bid, block->ib};
      entry.cb = block->cb;
      entry.cRef = block->cRef;
      entry.write(layout_, at);
      return (block++)->bid;
    });
    auto node = nodes_.begin();
    const ndb::Bref rootNbt = trees.write(ndb::kPageTypeNbt, nodes_.size(), [&](uint64_t, uint8_t* at) {
      ndb::NbtEntry entry;
      entry.nid = node->first;
      entry.bidData = node->second.bidData;
      entry.bidSub = node->second.bidSub;
      entry.nidParent = node->second.parentNid;
      entry.write(layout_, at);
      return uint64_t((node++)->first);
    });

    // The maps come after both trees, whose pages take space too; writing them earlier would leave
    // those pages out.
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

 private:
  void checkOpen() const {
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
  AllocationMap space_;
  BlockTable blocks_;
  // Built with references to file_, space_ and blocks_, so it must stay declared after them:
  // members are constructed in declaration order, and the constructor dereferences file_ for it.
  BlockWriter blockWriter_;
  std::map<uint32_t, NodeRecord> nodes_;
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
  // A 0 that is still there after this means no limit, and putNode() then skips its checks.
  if (maxFileSize == 0) maxFileSize = outputIo().largestFile(format);
  // An ANSI file is capped even when the caller asks for more: 3,000,000,000 becomes
  // 2,000,000,000, while a smaller limit stands.
  if (format == LayoutKind::Ansi && maxFileSize > kAnsiMaxFileSize) maxFileSize = kAnsiMaxFileSize;
  std::unique_ptr<OutputFile> file = OutputFile::create(path, error);
  if (!file) return nullptr;
  return std::make_unique<NdbFileWriter>(std::move(file), format, crypt, maxFileSize);
}

}  // namespace veltra::pst
