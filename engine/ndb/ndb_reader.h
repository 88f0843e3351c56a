// NdbReader finds everything that survives in a damaged node database: it
// scans the whole file for blocks, B-tree pages and header copies wherever
// they lie (scanFile), ranks competing copies by how well the surviving
// B-tree pages vouch for them, and builds the BlockIndex and the NodeIndex.
// Nothing here throws for bad content: missing or damaged structures make
// look-ups answer none, 0 or false, and missing data reads as zeros where the
// read also answers false.
//
// AnsiNdbReader, UnicodeNdbReader and Unicode4kNdbReader differ only in the
// NdbLayout they are built on. readBlockData inflates compressed blocks
// before anything else looks at their data.
#pragma once

#include <cstddef>
#include <cstdint>
#include <optional>
#include <unordered_map>
#include <unordered_set>
#include <vector>

#include "engine/ndb/block_index.h"
#include "engine/ndb/layout.h"
#include "engine/ndb/nid_coverage.h"
#include "engine/ndb/node_map.h"
#include "engine/ndb/reader_session.h"

namespace veltra::ndb {

class CFile64Ex;

// What one scan found besides the indexes; for diagnostics.
struct ScanSummary {
  uint64_t bbtPages = 0;
  uint64_t nbtPages = 0;
  uint64_t blockCandidates = 0;
  uint64_t damagedCandidates = 0;      // of those, copies whose CRC fails (BlockCandidate::damaged)
  uint64_t repairedCandidates = 0;     // copies repaired from their CRC (BlockCandidate::repaired)
  uint64_t refusedCandidates = 0;      // copies left out of the index (ScanResult::refusedCandidates)
  uint64_t damagedPages = 0;           // B-tree pages kept although their CRC fails (isDamagedPage)
  uint64_t repairedPages = 0;          // B-tree pages that pass once repaired (judgePage)
  uint64_t nodesFromDamagedPages = 0;  // NIDs only an entry of such a page lists
  bool headerFound = false;
  std::optional<Bref> rootNbt;  // the header's BREFs, when a header was found
  std::optional<Bref> rootBbt;
};

class NdbReader {
 public:
  // Bounds on walking trees stored in the file, which may be damaged into
  // cycles: subnode trees have at most two levels below their top; nested
  // subnodes (attachments holding messages) go deeper. Data trees need no
  // bound: their levels must fall by one at each step down.
  static constexpr unsigned kMaxSubnodeTreeDepth = 4;
  // Each attached message nests two trees (its attachment's and its own):
  // room for the 32 levels of attached messages the recovery follows.
  static constexpr unsigned kMaxSubnodeNesting = 2 * 32 + 2;
  // Most subnode entries one top-level prepare or loadSubnodes call visits
  // (a damaged tree can name the same subtrees over and over).
  static constexpr size_t kSubnodeBudget = 100'000;

  virtual ~NdbReader();
  NdbReader(const NdbReader&) = delete;
  NdbReader& operator=(const NdbReader&) = delete;

  const NdbLayout& layout() const { return layout_; }
  ReaderSession& session() const { return session_; }
  CFile64Ex& file() const { return file_; }

  // One pass over the file counting valid B-tree pages of this layout and
  // looking for a valid header; reports progress base + position% / divisor.
  void detectFormat(bool& headerFound, uint64_t& validPageCount, uint8_t progressBase, uint8_t progressDivisor);
  // Scans the file, builds both indexes; answers BIDs + NIDs found, or 0
  // when the caller asked to stop during the scan (the indexes are not built then).
  uint32_t scanFile(uint8_t progressBase, uint8_t progressDivisor);
  size_t collectRootDataBlocks();
  // Also marks the data blocks that subnode entries name (BlockCandidate::named).
  size_t collectRootSubnodeBlocks();
  // The index-th data block (from 0) of the data tree whose top is bid.
  BlockCandidate* getDataBlock(uint64_t bid, uint32_t index);
  // The byte size of the data tree whose top is bid: its lcbTotal, but no
  // more than one full block for each distinct data block its XBLOCKs name
  // (entries of the wrong kind or level name none), so that a damaged tree
  // never claims more than its blocks could hold.
  uint32_t getDataSize(uint64_t bid);
  // Clears map and fills it with the subnodes of the tree whose top is
  // bidSub; answers the number of NIDs placed.
  uint32_t loadSubnodes(uint64_t bidSub, NodeMap& map);
  uint32_t maxBlockDataSize() const { return layout_.maxBlockDataSize; }
  uint16_t computeSig(uint64_t ib, uint64_t bid) const;
  void cryptPermute(uint8_t* data, size_t length, bool encrypt) const;
  void cryptCyclic(uint8_t* data, size_t length, uint32_t key) const;
  uint32_t computeCrc(uint32_t seed, const uint8_t* data, size_t length) const;

  // Seeks the file to offset and reads length bytes; answers the count delivered.
  size_t readAt(uint64_t offset, void* buffer, size_t length);
  // Reads the page at offset (layout().pageSize bytes) as the scan took it:
  // with the bits of a repaired page flipped back. False when short.
  bool readPage(uint64_t offset, uint8_t* page);
  // The data of a block as its node sees it before any encoding is undone:
  // the cb stored bytes, inflated to cbInflated bytes when compressed. False
  // (data empty) when the bytes cannot be read whole or do not inflate to
  // exactly that size: such a block is as unreadable as a missing one.
  bool readBlockData(const BlockCandidate& candidate, std::vector<uint8_t>& data);
  // The first length bytes of what readBlockData gives (fewer when the data
  // is shorter) and the size of the whole data: an uncompressed block is not
  // read past them.
  bool readBlockStart(const BlockCandidate& candidate, uint8_t* start, size_t length, size_t& dataSize);
  // The length of the source file, taken when the reader was made and again
  // by each scan.
  uint64_t sourceLength() const { return sourceLength_; }
  // The most bytes of node data the source could hold: its length, or where
  // blocks are compressed, its room for blocks of the smallest aligned size
  // times the largest inflated data size. A damaged size above it is not
  // believed.
  uint64_t largestDataSize() const;

  BlockIndex& blockIndex() { return blockIndex_; }
  NodeMap& nodeIndex() { return nodeIndex_; }
  // The tops of trees that no block of the index names, as collectRoot*
  // found them (in BID order).
  const BidSet& rootDataBlocks() const { return rootDataBlocks_; }
  const BidSet& rootSubnodeBlocks() const { return rootSubnodeBlocks_; }
  const ScanSummary& scanSummary() const { return summary_; }
  // Which NIDs the surviving node B-tree still answers for (see NidCoverage).
  const NidCoverage& nidCoverage() const { return nidCoverage_; }

  // Index building from scan results; public for tests and tools that scan
  // by other means. Both are called by scanFile, BBT first. The damaged
  // pages (isDamagedPage) lend their leaf entries on the terms of
  // damaged_copies.h.
  size_t buildBlockIndex(const std::vector<uint64_t>& bbtPages, const std::optional<Bref>& bbtRoot,
                         const std::vector<uint64_t>& damagedBbtPages = {});
  size_t buildNodeIndex(const std::vector<uint64_t>& nbtPages, const std::optional<Bref>& nbtRoot,
                        const std::vector<uint64_t>& damagedNbtPages = {});
  // Fills every node's children anew from the parents of the current
  // records, in the index's order; for changes made after the build.
  void linkChildren();

 protected:
  NdbReader(ReaderSession& session, CFile64Ex& file, const NdbLayout& layout);

 private:
  friend class NodeRecord;
  // aboveLevel: the level of the XBLOCK (1) or XXBLOCK (2) naming bid, 0 at the top.
  BlockCandidate* getDataBlockAt(uint64_t bid, uint32_t index, uint8_t aboveLevel);
  // Reads an internal block whole; false when it is unreadable or shorter than its header.
  bool readInternalBlock(const BlockCandidate& candidate, std::vector<uint8_t>& block, InternalBlockHeader& header);
  // The most bytes an XBLOCK or XXBLOCK (block, read whole) can describe.
  uint64_t dataTreeCapacity(const std::vector<uint8_t>& block, const InternalBlockHeader& header);
  // The BID of the node B-tree leaf page a record's pageRef names.
  uint64_t nodePageBid(uint32_t pageRef) const { return nodePages_[pageRef - 1]; }
  void loadSubnodesAt(uint64_t bidSub, NodeMap& map, unsigned depth, size_t& budget);
  uint32_t loadSubnodesBudgeted(uint64_t bidSub, NodeMap& map, size_t& budget);
  // The number of entries of entrySize bytes from entriesOffset that an
  // internal block's header announces and its data really holds.
  size_t entriesPresent(const std::vector<uint8_t>& data, size_t entriesOffset, size_t entrySize) const;

  // Undoes the flips of a repaired copy in `length` of its stored bytes,
  // those from `begin` on, held at data.
  void undoFlips(const BlockCandidate& candidate, uint8_t* data, size_t length, size_t begin = 0) const;
  // Steps that go over every block without progress of their own tell the
  // session they are still at it after this many.
  static constexpr size_t kBlocksPerHeartbeat = 1024;
  // Inflates `data`, the stored bytes of `candidate`, when the block is
  // compressed; false (data empty) when they do not inflate to its size.
  static bool inflateStored(const BlockCandidate& candidate, std::vector<uint8_t>& data);
  // Calls visit(bid, data) for every BID that has a current copy: first
  // every data block in index order, data null; then every internal BID in
  // the file order of its copy, so that neighbours share the reads of the
  // file, data the copy's, which must be of blockType (the others are not
  // visited). One block is held at a time, so what a visitor gathers must
  // not depend on that order. With the heartbeat above.
  template <typename Visit>
  void forEachCurrentBlock(uint8_t blockType, Visit visit);

  ReaderSession& session_;
  CFile64Ex& file_;
  const NdbLayout& layout_;
  BlockIndex blockIndex_;
  NodeMap nodeIndex_;
  std::vector<uint64_t> nodePages_;  // the leaf page BIDs of the node index's entries, ascending
  BidSet rootDataBlocks_;
  BidSet rootSubnodeBlocks_;
  std::unordered_map<uint64_t, BitFlips> pageRepairs_;  // by page offset
  ScanSummary summary_;
  NidCoverage nidCoverage_;
  uint64_t sourceLength_ = 0;
};

class AnsiNdbReader final : public NdbReader {
 public:
  AnsiNdbReader(ReaderSession& session, CFile64Ex& file);
};

class UnicodeNdbReader final : public NdbReader {
 public:
  UnicodeNdbReader(ReaderSession& session, CFile64Ex& file);
};

// The Unicode layout with 4096-byte pages and compressed blocks.
class Unicode4kNdbReader final : public NdbReader {
 public:
  Unicode4kNdbReader(ReaderSession& session, CFile64Ex& file);
};

}  // namespace veltra::ndb
