/*
 * Scans a node database into a block index and a node index, then answers reads and tree walks
 * from them. The walks look BIDs up in blockIndex_, so scanFile, or buildBlockIndex called
 * directly, has to come before them. Reads go down through readAt; above it, readPage and
 * readBlockData undo recorded bit flips, and block data is inflated after that. Counts and levels
 * come from blocks that may be damaged, so the walks cap entries by the bytes present and stop by
 * level, depth or a shared budget. The two collect methods pass over the current copies and keep
 * the tops that no other block names.
 */
#include "engine/ndb/ndb_reader.h"

#include <algorithm>
#include <cstddef>
#include <utility>

#include "engine/ndb/block_compression.h"
#include "engine/ndb/codec.h"
#include "engine/ndb/file64.h"
#include "engine/ndb/file_scanner.h"
#include "engine/ndb/read_ahead.h"

namespace veltra::ndb {
namespace {

constexpr uint32_t kNodeIndexBuckets = 14983;

}  // namespace

// The layout is held by reference, so it has to outlive the reader, as do the session and the
// file.
NdbReader::NdbReader(ReaderSession& session, CFile64Ex& file, const NdbLayout& layout)
    : session_(session), file_(file), layout_(layout), nodeIndex_(kNodeIndexBuckets) {
  // A file that cannot tell its length does not stop construction: the length stays 0, and
  // largestDataSize answers 0, until a scan asks again.
  try {
    sourceLength_ = file_.GetLength();
  } catch (...) {
    sourceLength_ = 0;
  }
}

// Members are destroyed in reverse order of declaration, so nodePages_ would go before nodeIndex_.
// Clearing the index here lets its records go while the rest of the reader still exists.
NdbReader::~NdbReader() { nodeIndex_.clear(); }

AnsiNdbReader::AnsiNdbReader(ReaderSession& session, CFile64Ex& file)
    : NdbReader(session, file, ansiLayout()) {}

UnicodeNdbReader::UnicodeNdbReader(ReaderSession& session, CFile64Ex& file)
    : NdbReader(session, file, unicodeLayout()) {}

Unicode4kNdbReader::Unicode4kNdbReader(ReaderSession& session, CFile64Ex& file)
    : NdbReader(session, file, unicode4kLayout()) {}

// The ndb:: is needed here and in the next three wrappers: inside the class the bare name finds
// the member first, which would call itself without end.
uint16_t NdbReader::computeSig(uint64_t ib, uint64_t bid) const { return ndb::computeSig(ib, bid); }

void NdbReader::cryptPermute(uint8_t* data, size_t length, bool encrypt) const {
  ndb::cryptPermute(data, length, encrypt);
}

void NdbReader::cryptCyclic(uint8_t* data, size_t length, uint32_t key) const {
  ndb::cryptCyclic(data, length, key);
}

uint32_t NdbReader::computeCrc(uint32_t seed, const uint8_t* data, size_t length) const {
  return ndb::computeCrc(seed, data, length);
}

// The division comes first and drops a partial unit at the end of the file. With an alignment of
// 512 and a largest data size of 8000, a source of 1300 bytes has room for 2 blocks, so the answer
// is 16000.
uint64_t NdbReader::largestDataSize() const {
  if (!layout_.compressesBlocks()) return sourceLength_;
  return sourceLength_ / layout_.blockAlignment * layout_.maxBlockDataSize;
}

// Seek and Read share the file's position, so nothing may move it between the two calls.
// ReadDirect takes the offset itself and needs no Seek. A short count is passed on, and callers
// compare it with what they asked for.
size_t NdbReader::readAt(uint64_t offset, void* buffer, size_t length) {
  if (recordingCache() != nullptr) return file_.ReadDirect(offset, buffer, length);
  file_.Seek(int64_t(offset), CFile64::Begin);
  return file_.Read(buffer, length);
}

bool NdbReader::readPage(uint64_t offset, uint8_t* page) {
  if (readAt(offset, page, layout_.pageSize) < layout_.pageSize) return false;
  if (pageRepairs_.empty()) return true;
  // Repairs are keyed by the page's exact offset, so a page read from another offset that overlaps
  // it gets none.
  if (const auto found = pageRepairs_.find(offset); found != pageRepairs_.end()) {
    found->second.apply(page, layout_.pageSize);
  }
  return true;
}

// The flips count positions in the stored bytes, so they have to be applied before inflating;
// begin tells where in the block the bytes at data start.
void NdbReader::undoFlips(const BlockCandidate& candidate, uint8_t* data, size_t length, size_t begin) const {
  if (const BitFlips* flips = blockIndex_.repairOf(candidate)) flips->apply(data, length, begin);
}

// A served copy answers first, including one kept as unreadable: its whole flag is then false and
// the file is not tried again.
bool NdbReader::readBlockData(const BlockCandidate& candidate, std::vector<uint8_t>& data) {
  if (const BlockReadCache* served = servingCache()) {
    if (const BlockReadCache::Read* held = served->find(candidate)) {
      data = held->data;
      return held->whole;
    }
  }
  data.assign(candidate.cb, 0);
  bool whole = false;
  if (readAt(candidate.offset(), data.data(), data.size()) < data.size()) {
    data.clear();
  } else {
    // The flips have to be undone before inflating, since the compressed stream is what they
    // describe.
    undoFlips(candidate, data.data(), data.size());
    whole = inflateStored(candidate, data);
  }
  // Failed reads are kept as well, with whole false, so that a later look-up learns of the failure
  // without reading again.
  if (BlockReadCache* recording = recordingCache()) recording->keep(candidate, whole, data);
  return whole;
}

bool NdbReader::inflateStored(const BlockCandidate& candidate, std::vector<uint8_t>& data) {
  if (!candidate.compressed()) return true;
  // The stored bytes move to their own vector because data becomes the output; inflating into the
  // buffer being read would overwrite the input.
  const std::vector<uint8_t> stored = std::move(data);
  return inflateBlock(stored.data(), stored.size(), candidate.cbInflated, data);
}

bool NdbReader::readBlockStart(const BlockCandidate& candidate, uint8_t* start, size_t length, size_t& dataSize) {
  // Compressed data has no start that can be read alone, so the whole block is inflated and its
  // first bytes copied.
  if (candidate.compressed()) {
    std::vector<uint8_t> data;
    if (!readBlockData(candidate, data)) return false;
    dataSize = data.size();
    std::copy_n(data.begin(), std::min(length, data.size()), start);
    return true;
  }
  // The size is set before the read, so it is filled in even when the answer is false; callers
  // have to go by the answer.
  dataSize = candidate.cb;
  const size_t wanted = std::min<size_t>(length, candidate.cb);
  // The start of a block read whole, ahead or now for the cache; what a read
  // of the start alone gives where the whole does not read.
  const BlockReadCache* served = servingCache();
  const BlockReadCache::Read* held = served != nullptr ? served->find(candidate) : nullptr;
  std::vector<uint8_t> data;
  if (held == nullptr && recordingCache() != nullptr && readBlockData(candidate, data)) held = recordingCache()->find(candidate);
  if (held != nullptr && held->whole) {
    std::copy_n(held->data.begin(), wanted, start);
    return true;
  }
  if (readAt(candidate.offset(), start, wanted) != wanted) return false;
  undoFlips(candidate, start, wanted);
  return true;
}

// Example: 100 bytes of data with entries of 8 bytes from offset 8 have room for (100 - 8) / 8 =
// 11, so an announced 20 becomes 11 and an announced 5 stays 5. Callers rely on this to read each
// counted entry without a bounds check of their own.
size_t NdbReader::entriesPresent(const std::vector<uint8_t>& data, size_t entriesOffset, size_t entrySize) const {
  // A damaged cEnt may announce more entries than the block holds; entries
  // past the block's data are not taken.
  if (data.size() < 4) return 0;
  const size_t announced = loadU16(data.data() + 2);
  // The comparison guards the unsigned subtraction, which would wrap to a huge count for data
  // shorter than entriesOffset.
  const size_t fitting = data.size() > entriesOffset ? (data.size() - entriesOffset) / entrySize : 0;
  return std::min(announced, fitting);
}

// ---- Format detection and scan -------------------------------------------------

void NdbReader::detectFormat(bool& headerFound, uint64_t& validPageCount, uint8_t progressBase,
                             uint8_t progressDivisor) {
  FileScanner(*this).detect(progressBase, progressDivisor, headerFound, validPageCount);
}

// Everything a previous scan left is dropped first, so a reader can scan again. The order of the
// later steps matters: page repairs are stored before the index builds, and the block index is
// built before the node index.
uint32_t NdbReader::scanFile(uint8_t progressBase, uint8_t progressDivisor) {
  blockIndex_.clear();
  rootDataBlocks_ = BidSet();
  rootSubnodeBlocks_ = BidSet();
  nodeIndex_.clear();
  pageRepairs_.clear();
  summary_ = {};
  nidCoverage_ = {};
  // If the length cannot be taken now, the one from before stays in force.
  try {
    sourceLength_ = file_.GetLength();
  } catch (...) {
  }
  const auto& options = session_.recoveryOptions();
  ScanResult found =
      FileScanner(*this).scan(progressBase, progressDivisor, options.fastScan != 0, options.ignoreZeroBlocks != 0,
                              blockIndex_);
  if (found.stopped) return 0;
  summary_.bbtPages = found.bbtPages.size();
  summary_.nbtPages = found.nbtPages.size();
  summary_.damagedPages = found.damagedBbtPages.size() + found.damagedNbtPages.size();
  summary_.repairedPages = found.pageRepairs.size();
  // Stored before either index is built, because readPage undoes flips only for pages entered
  // here.
  for (const auto& [offset, flips] : found.pageRepairs) pageRepairs_.emplace(offset, flips);
  summary_.blockCandidates = blockIndex_.pendingCount();
  summary_.refusedCandidates = found.refusedCandidates;
  if (!found.header.empty()) {
    summary_.headerFound = true;
    summary_.rootNbt = Bref::read(layout_, found.header.data() + layout_.header.rootNbtOffset);
    summary_.rootBbt = Bref::read(layout_, found.header.data() + layout_.header.rootBbtOffset);
  }
  found.header.clear();
  const size_t bids = buildBlockIndex(found.bbtPages, summary_.rootBbt, found.damagedBbtPages);
  for (const BlockCandidate& candidate : blockIndex_.candidates()) {
    summary_.damagedCandidates += candidate.damaged;
    summary_.repairedCandidates += candidate.repaired;
  }
  // The swap gives the vector's memory back before the node index is built, which clear() would
  // not promise.
  std::vector<uint64_t>().swap(found.bbtPages);
  session_.stillWorking();
  const size_t nids = buildNodeIndex(found.nbtPages, summary_.rootNbt, found.damagedNbtPages);
  session_.stillWorking();
  nidCoverage_ = NidCoverage::walk(*this, found.nbtPages, summary_.rootNbt);
  return uint32_t(bids + nids);
}

// ---- Data trees -----------------------------------------------------------------

bool NdbReader::readInternalBlock(const BlockCandidate& candidate, std::vector<uint8_t>& block,
                                  InternalBlockHeader& header) {
  if (!readBlockData(candidate, block) || block.size() < InternalBlockHeader::kSize) return false;
  header = InternalBlockHeader::read(block.data());
  return true;
}

// At level 1 each data block counts as one full block; at level 2 each readable XBLOCK adds its
// own capacity. Entries A, A and B in an XBLOCK give two full blocks. Recursion goes down only
// from level 2 to a block of level 1, so a tree that names itself still ends.
uint64_t NdbReader::dataTreeCapacity(const std::vector<uint8_t>& block, const InternalBlockHeader& header) {
  const size_t entries = entriesPresent(block, layout_.xblockEntriesOffset, layout_.idSize);
  const uint64_t perXBlock = uint64_t(layout_.bidsPerXBlock()) * layout_.maxBlockDataSize;
  uint64_t capacity = 0;
  // A tree names each of its blocks once: a block named again adds nothing
  // (lost entries, BID 0, keep their share).
  std::unordered_set<uint64_t> named;
  for (size_t k = 0; k < entries; ++k) {
    const uint64_t child =
        normalizeBid(loadLe(block.data() + layout_.xblockEntriesOffset + k * layout_.idSize, layout_.idSize));
    if (child != 0 && !named.insert(child).second) continue;
    if (header.cLevel == 1) {
      if (!isInternalBid(child)) capacity += layout_.maxBlockDataSize;
      continue;
    }
    if (!isInternalBid(child)) continue;
    const BlockCandidate* candidate = blockIndex_.find(child);
    std::vector<uint8_t> below;
    InternalBlockHeader belowHeader;
    if (candidate == nullptr || !readInternalBlock(*candidate, below, belowHeader)) {
      // A lost XBLOCK keeps its share of the data, which reads as zeros.
      capacity += perXBlock;
    } else if (belowHeader.btype == kBlockTypeData && belowHeader.cLevel == 1) {
      capacity += dataTreeCapacity(below, belowHeader);
    }
  }
  return capacity;
}

// A BID that is 0, unknown or unreadable gives 0, and a plain data block gives its inflated size.
// Only internal blocks are read from the file.
uint32_t NdbReader::getDataSize(uint64_t bid) {
  const BlockCandidate* candidate = bid ? blockIndex_.find(bid) : nullptr;
  if (!candidate) return 0;
  if (!isInternalBid(bid)) return candidate->cbInflated;
  std::vector<uint8_t> block;
  InternalBlockHeader header;
  if (!readInternalBlock(*candidate, block, header)) return 0;
  if (header.btype != kBlockTypeData || (header.cLevel != 1 && header.cLevel != 2)) return header.lcbTotal;
  // Example: an lcbTotal of 50000 over two distinct data blocks of at most 8000 bytes gives 16000.
  // The smaller value wins, so a block that is not full is still counted by lcbTotal.
  return uint32_t(std::min<uint64_t>(header.lcbTotal, dataTreeCapacity(block, header)));
}

// Each call walks down from the top and reads the internal blocks on the way again.
BlockCandidate* NdbReader::getDataBlock(uint64_t bid, uint32_t index) { return getDataBlockAt(bid, index, 0); }

BlockCandidate* NdbReader::getDataBlockAt(uint64_t bid, uint32_t index, uint8_t aboveLevel) {
  BlockCandidate* candidate = bid ? blockIndex_.find(bid) : nullptr;
  if (!candidate) return nullptr;
  if (isInternalBid(bid)) {
    std::vector<uint8_t> block;
    InternalBlockHeader header;
    if (!readInternalBlock(*candidate, block, header)) return nullptr;
    if (header.btype == kBlockTypeData && (header.cLevel == 1 || header.cLevel == 2)) {
      // Levels fall by one from the top down: a block of another level where
      // an XBLOCK is due is damage, a tree that names itself among them.
      if (aboveLevel != 0 && header.cLevel + 1 != aboveLevel) return nullptr;
      const size_t entries = entriesPresent(block, layout_.xblockEntriesOffset, layout_.idSize);
      // Each child XBLOCK of an XXBLOCK is taken to be full.
      const uint32_t perChild = header.cLevel == 2 ? layout_.bidsPerXBlock() : 1;
      // Example for an XXBLOCK with 1000 BIDs per XBLOCK: index 2500 takes entry 2 here and goes
      // on with index 500 in that child. In an XBLOCK perChild is 1, so the index is the entry and
      // the data block below is asked for its index 0.
      const size_t entry = index / perChild;
      if (entry >= entries) return nullptr;
      const uint64_t child =
          normalizeBid(loadLe(block.data() + layout_.xblockEntriesOffset + entry * layout_.idSize, layout_.idSize));
      return getDataBlockAt(child, header.cLevel == 2 ? index % perChild : 0, header.cLevel);
    }
    // Below an XBLOCK only data blocks are due.
    if (aboveLevel != 0) return nullptr;
  } else if (aboveLevel == 2) {
    // An XXBLOCK may name only XBLOCKs, so a data block directly below one is refused.
    return nullptr;
  }
  // A single block is a tree of one, so only index 0 exists.
  return index == 0 ? candidate : nullptr;
}

// ---- Subnode trees -------------------------------------------------------------

uint32_t NdbReader::loadSubnodes(uint64_t bidSub, NodeMap& map) {
  // One budget is passed by reference through the whole walk, so all branches draw on the same
  // allowance.
  size_t budget = kSubnodeBudget;
  return loadSubnodesBudgeted(bidSub, map, budget);
}

uint32_t NdbReader::loadSubnodesBudgeted(uint64_t bidSub, NodeMap& map, size_t& budget) {
  loadSubnodesAt(bidSub, map, 0, budget);
  map.removeDuplicates();
  return uint32_t(map.size());
}

// The map is cleared before any check, so each early return leaves it empty. Depth stops cycles,
// and the budget stops wide trees that repeat the same subtrees.
void NdbReader::loadSubnodesAt(uint64_t bidSub, NodeMap& map, unsigned depth, size_t& budget) {
  map.clear();
  const BlockCandidate* candidate = bidSub ? blockIndex_.find(bidSub) : nullptr;
  if (!candidate || !isInternalBid(bidSub)) return;
  std::vector<uint8_t> block;
  if (!readBlockData(*candidate, block) || block.size() < InternalBlockHeader::kSize) return;
  const InternalBlockHeader header = InternalBlockHeader::read(block.data());
  if (header.btype != kBlockTypeSubnode) return;
  if (header.cLevel == 1) {
    // SIBLOCK: each entry names an SLBLOCK (or, damaged, deeper trees).
    if (depth >= kMaxSubnodeTreeDepth) return;
    const size_t entries =
        entriesPresent(block, layout_.subnodeEntriesOffset, layout_.siEntrySize);
    for (size_t k = 0; k < entries && budget > 0; ++k) {
      // Entries are paid for at both levels: a SIBLOCK with 3 entries, each naming an SLBLOCK of
      // 4, costs 3 + 12 = 15.
      --budget;
      const SiEntry entry =
          SiEntry::read(layout_, block.data() + layout_.subnodeEntriesOffset + k * layout_.siEntrySize);
      NodeMap below;
      loadSubnodesAt(normalizeBid(entry.bid), below, depth + 1, budget);
      // Duplicates go before the move, so repeated entries of one subtree do not pile up in the
      // parent's map.
      below.removeDuplicates();
      map.moveFrom(below);
    }
  } else if (header.cLevel == 0) {
    const size_t entries =
        entriesPresent(block, layout_.subnodeEntriesOffset, layout_.slEntrySize);
    for (size_t k = 0; k < entries && budget > 0; ++k) {
      --budget;
      const SlEntry entry =
          SlEntry::read(layout_, block.data() + layout_.subnodeEntriesOffset + k * layout_.slEntrySize);
      // The entry's own bidSub is only handed to the record; nested subnodes are not followed
      // here.
      map.add(NodeRecord(this, entry.nid, entry.bidData, entry.bidSub, 0));
    }
  }
}

// ---- Unreferenced trees ----------------------------------------------------------

template <typename Visit>
void NdbReader::forEachCurrentBlock(uint8_t blockType, Visit visit) {
  // The internal BIDs with a current copy, sorted below by the copy's
  // offset: there is about one per message, so each takes twelve bytes.
  struct Internal {
    // The offset is split in two because a uint64_t member would align the struct to eight bytes
    // on common platforms and pad it from twelve to sixteen.
    uint32_t offsetHigh, offsetLow, index;
    uint64_t offset() const { return uint64_t(offsetHigh) << 32 | offsetLow; }
  };
  std::vector<Internal> byOffset;
  // Counting first lets the vector be reserved at its exact size instead of growing by copies.
  size_t internal = 0;
  for (size_t i = 0; i < blockIndex_.bidCount(); ++i) {
    internal += isInternalBid(blockIndex_.bidAt(i)) && blockIndex_.currentAt(i) != nullptr ? 1 : 0;
  }
  byOffset.reserve(internal);
  for (size_t i = 0; i < blockIndex_.bidCount(); ++i) {
    if (i % kBlocksPerHeartbeat == 0) session_.stillWorking();
    const BlockCandidate* candidate = blockIndex_.currentAt(i);
    if (candidate == nullptr) continue;
    const uint64_t bid = blockIndex_.bidAt(i);
    if (isInternalBid(bid)) {
      byOffset.push_back({uint32_t(candidate->offset() >> 32), uint32_t(candidate->offset()), uint32_t(i)});
    } else {
      visit(bid, static_cast<const std::vector<uint8_t>*>(nullptr));
    }
  }
  std::sort(byOffset.begin(), byOffset.end(),
            [](const Internal& a, const Internal& b) { return a.offset() < b.offset(); });
  // Neighbouring blocks share one large read of the file.
  constexpr size_t kSpan = size_t(1) << 20;
  std::vector<uint8_t> span;
  uint64_t spanStart = 0;
  size_t spanHeld = 0;
  std::vector<uint8_t> block;
  for (size_t k = 0; k < byOffset.size(); ++k) {
    if (k % kBlocksPerHeartbeat == 0) session_.stillWorking();
    const size_t i = byOffset[k].index;
    const BlockCandidate& candidate = *blockIndex_.currentAt(i);
    // A block has to lie wholly inside the span. With a span of 1048576 bytes from 0, a block of
    // 1000 bytes at 1048000 ends at 1049000, so a new span is read from 1048000.
    if (candidate.offset() < spanStart || candidate.offset() + candidate.cb > spanStart + spanHeld) {
      spanStart = candidate.offset();
      // A block larger than the usual span widens it, so that one read can still hold the block.
      span.resize(std::max<size_t>(kSpan, candidate.cb));
      spanHeld = readAt(spanStart, span.data(), span.size());
    }
    bool read = false;
    if (candidate.offset() + candidate.cb <= spanStart + spanHeld) {
      const auto first = span.begin() + std::ptrdiff_t(candidate.offset() - spanStart);
      // The block is copied out because undoing flips and inflating change it, while the span has
      // to keep the bytes as stored for later blocks.
      block.assign(first, first + candidate.cb);
      undoFlips(candidate, block.data(), block.size());
      read = inflateStored(candidate, block);
    } else {
      // A block the file ends in reads as readBlockData reads it.
      read = readBlockData(candidate, block);
    }
    if (read && !block.empty() && block[0] == blockType) visit(blockIndex_.bidAt(i), &block);
  }
}

// A child may be visited before or after the block that names it, and both sets are needed for
// that. If visited before, it is already in rootDataBlocks_ and is erased once named; if visited
// after, children keeps it from being inserted.
size_t NdbReader::collectRootDataBlocks() {
  rootDataBlocks_ = BidSet(blockIndex_);
  BidSet children(blockIndex_);
  forEachCurrentBlock(kBlockTypeData, [&](uint64_t bid, const std::vector<uint8_t>* block) {
    if (!children.contains(bid)) rootDataBlocks_.insert(bid);
    if (block == nullptr) return;
    const size_t entries = entriesPresent(*block, layout_.xblockEntriesOffset, layout_.idSize);
    for (size_t k = 0; k < entries; ++k) {
      const uint64_t child =
          normalizeBid(loadLe(block->data() + layout_.xblockEntriesOffset + k * layout_.idSize, layout_.idSize));
      if (child == 0) continue;
      rootDataBlocks_.erase(child);
      children.insert(child);
    }
  });
  return rootDataBlocks_.size();
}

size_t NdbReader::collectRootSubnodeBlocks() {
  rootSubnodeBlocks_ = BidSet(blockIndex_);
  BidSet children(blockIndex_);
  forEachCurrentBlock(kBlockTypeSubnode, [&](uint64_t bid, const std::vector<uint8_t>* block) {
    // Data blocks arrive with a null pointer and play no part as tops here; a block of one byte
    // has no cLevel to read.
    if (block == nullptr || block->size() < 2) return;
    if (!children.contains(bid)) rootSubnodeBlocks_.insert(bid);
    const uint8_t cLevel = (*block)[1];
    const size_t entrySize = cLevel == 1 ? layout_.siEntrySize : layout_.slEntrySize;
    const size_t entries = entriesPresent(*block, layout_.subnodeEntriesOffset, entrySize);
    // A level above 1 has no known entry format, so its entries are skipped, though the block
    // itself can still count as a top.
    for (size_t k = 0; k < entries && cLevel <= 1; ++k) {
      const uint8_t* entry = block->data() + layout_.subnodeEntriesOffset + k * entrySize;
      if (cLevel == 0) {
        // All listed copies of the data block are marked, not just the current one.
        for (BlockCandidate& data : blockIndex_.list(SlEntry::read(layout_, entry).bidData)) data.named = true;
      }
      // An SLBLOCK entry names the subnode tree nested below its node, so such nested trees are
      // not tops either. A BID of 0 names no tree.
      const uint64_t child = normalizeBid(cLevel == 1 ? SiEntry::read(layout_, entry).bid
                                                      : SlEntry::read(layout_, entry).bidSub);
      if (child == 0) continue;
      rootSubnodeBlocks_.erase(child);
      children.insert(child);
    }
  });
  return rootSubnodeBlocks_.size();
}

}  // namespace veltra::ndb
