// The checking of tools/pstcheck, for the program and for callers that check
// the stores they write (the recovery fuzzer and its replay test).
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cinttypes>
#include <cstdarg>
#include <cstdio>
#include <cstring>
#include <map>
#include <memory>
#include <optional>
#include <set>
#include <string>
#include <string_view>
#include <unordered_map>
#include <utility>
#include <vector>

#include "tools/pst_checker.h"

#include "engine/ltp/heap_on_node.h"
#include "engine/ltp/ltp_format.h"
#include "engine/ltp/node_source.h"
#include "engine/ltp/property_context.h"
#include "engine/ltp/table_context.h"
#include "engine/ndb/allocation_layout.h"
#include "engine/ndb/block_compression.h"
#include "engine/ndb/codec.h"
#include "engine/ndb/layout.h"
#include "engine/prop/mapi_memory.h"
#include "engine/prop/property_constants.h"
#include "engine/prop/property_tags.h"

namespace {

using veltra::ndb::BbtEntry;
using veltra::ndb::BlockTrailer;
using veltra::ndb::BtEntry;
using veltra::ndb::InternalBlockHeader;
using veltra::ndb::NbtEntry;
using veltra::ndb::NdbLayout;
using veltra::ndb::PageTail;
using veltra::ndb::SiEntry;
using veltra::ndb::SlEntry;
using veltra::ndb::computeCrc;
using veltra::ndb::computeSig;
using veltra::ndb::isInternalBid;
using veltra::ndb::loadU32;
using veltra::ndb::normalizeBid;

using veltra::ndb::kAMapCoverage;
using veltra::ndb::kDListOffset;
using veltra::ndb::kFirstAMapOffset;
using veltra::ndb::kPageTypeAMap;
using veltra::ndb::kPageTypeDList;
using veltra::ndb::kPageTypeFMap;
using veltra::ndb::kPageTypeFPMap;
using veltra::ndb::kPageTypePMap;
// Bounds three recursions: the B-tree pages, the subnode trees and the messages embedded in
// attachments. Data trees have a tighter limit of their own, two internal levels, in checkDataTree
// and addLeaves.
constexpr unsigned kMaxTreeDepth = 8;  // guards against self-referencing trees

// The nodes and values the table check relates.
using veltra::ndb::kNidAttachmentTable;
using veltra::ndb::kNidRecipientTable;
using veltra::ndb::kNidTypeAssocContentsTable;
using veltra::ndb::kNidTypeAssocMessage;
using veltra::ndb::kNidTypeAttachment;
using veltra::ndb::kNidTypeContentsTable;
using veltra::ndb::kNidTypeHierarchyTable;
using veltra::ndb::kNidTypeNormalFolder;
using veltra::ndb::kNidTypeNormalMessage;
using veltra::ndb::kNidTypeSearchFolder;
// The low 16 bits of a tag are its property type; numberProperty relies on them to tell a boolean
// from a long.
constexpr uint32_t kTagMessageFlags = veltra::prop::PR_MESSAGE_FLAGS;
constexpr uint32_t kTagContentCount = veltra::prop::PR_CONTENT_COUNT;
constexpr uint32_t kTagContentUnread = veltra::prop::PR_CONTENT_UNREAD;
constexpr uint32_t kTagSubfolders = veltra::prop::PR_SUBFOLDERS;
constexpr uint32_t kMessageFlagRead = veltra::prop::MSGFLAG_READ;
constexpr uint32_t kTagAttachMethod = veltra::prop::PR_ATTACH_METHOD;
constexpr uint32_t kTagAttachDataObject = veltra::prop::PR_ATTACH_DATA_OBJ;
constexpr uint32_t kAttachEmbeddedMessage = veltra::prop::ATTACH_EMBEDDED_MSG;

// Declared ahead because the two classes need each other: CheckedNode keeps a reference to a
// Checker, and the Checker's methods take CheckedNode arguments.
class Checker;

// A table context as read: its columns, every row of its row matrix, and the
// rows its row index names (PidTagLtpRowId -> position in the matrix).
struct TableRows {
  // Parallel to the cells: entry i of a matrix row belongs to column i, which is how tableRows
  // finds the row id and compareCells the tag to expect.
  std::vector<veltra::prop::ULONG> columns;
  // One array of values per matrix row, owned by this object and released with freeRows in the
  // destructor.
  std::vector<veltra::prop::SPropValue*> cells;
  // A position of UINT32_MAX stands for a row that the index names but whose matrix row does not
  // carry its id; test the position against cells.size() before using it.
  std::map<uint32_t, unsigned> byId;

  TableRows() = default;
  // A copy would hold the same row pointers and free them a second time, so tables travel by
  // unique_ptr.
  TableRows(const TableRows&) = delete;
  TableRows& operator=(const TableRows&) = delete;
  ~TableRows() { veltra::ltp::freeRows(cells); }
};

// A node of the checked file as the LTP readers take it: its data blocks,
// decoded, in the order of its data tree, and its subnodes from its subnode
// tree. Trees are followed through the block B-tree as checkBlocks does;
// what is broken there was reported there and is simply missing here.
class CheckedNode final : public veltra::ltp::NodeSource {
 public:
  // Walks both trees at once and collects their BIDs; the data itself is read later, on request. A
  // BID of 0 stands for no tree. The checker's block list must be filled before.
  CheckedNode(const Checker& checker, uint64_t bidData, uint64_t bidSub);

  // Counts the leaves the tree names, readable or not; readBlock is what fails for a leaf that
  // cannot be had.
  uint32_t blockCount() const override { return static_cast<uint32_t>(leaves_.size()); }
  bool readBlock(uint32_t index, std::vector<uint8_t>& bytes) const override;
  bool readData(std::vector<uint8_t>& bytes) const override;
  std::unique_ptr<NodeSource> subnode(uint32_t nid) const override { return child(nid); }

  // Same node as subnode() gives, but with its own type, so that checkMessage can go on to
  // subnodeNids() and child(). Null when the NID is not among the subnodes.
  std::unique_ptr<CheckedNode> child(uint32_t nid) const;
  // The NIDs of its subnodes.
  std::vector<uint32_t> subnodeNids() const;
  // False when a block of its trees is not in the block B-tree or cannot be
  // read (the structural checks report that).
  bool complete() const;

 private:
  void addLeaves(uint64_t bid, unsigned depth);
  void addSubnodes(uint64_t bid, unsigned depth);

  // A plain reference: the checker has to outlive the node, and blocks are fetched through it on
  // each read.
  const Checker& checker_;
  // BIDs of the data blocks in the order of their bytes, without a test that the block B-tree
  // lists them.
  std::vector<uint64_t> leaves_;
  std::map<uint32_t, std::pair<uint64_t, uint64_t>> subnodes_;  // nid -> bidData, bidSub
  // Cleared when an internal block cannot be read, is shorter than its header or lies too deep.
  // The leaves are not covered here; complete() tries them itself.
  bool treesWhole_ = true;
};

// One pass over one open file. The header picks the layout, the two B-tree walks fill blocks_ and
// nodes_, and the later steps compare everything else with those two maps. Problems are counted
// and the check goes on; what cannot be parsed is left out. CheckedNode reads blocks back through
// the const blockBytes().
class Checker {
 public:
  // The descriptor and the report stream remain the caller's. Reading goes through pread, so the
  // descriptor's file position does not move.
  Checker(int fd, uint64_t fileSize, const pelorin::tools::PstCheckOptions& options)
      : fd_(fd), fileSize_(fileSize), report_(options.report), quiet_(options.quiet), tables_(options.tables) {}

  // Answers the number of problems found, or -1 when the file cannot be read as a PST.
  long run();

  // The bytes of a block the block B-tree lists (decoded when `decode`), or
  // nothing when it is not listed or cannot be read.
  std::optional<std::vector<uint8_t>> blockBytes(uint64_t bid, bool decode) const;
  // To be called after checkHeader() has succeeded; until then layout_ is null.
  const NdbLayout& layout() const { return *layout_; }

 private:
  // What a BBT leaf entry says about a block, together with the number of references found while
  // walking the nodes.
  struct Block {
    uint64_t ib = 0;
    // Bytes as stored, without padding and trailer. A value that differs from cbInflated marks the
    // block as compressed.
    uint16_t cb = 0;
    uint16_t cbInflated = 0;
    uint16_t cRef = 0;
    // Raised by reference() and compared with cRef at the end of checkBlocks.
    unsigned references = 0;
  };

  // The format string is argument 2 because the implicit this counts as argument 1.
  void problem(const char* format, ...) __attribute__((format(printf, 2, 3)));
  void say(const char* format, ...) const __attribute__((format(printf, 2, 3)));
  bool readAt(uint64_t offset, void* buffer, size_t length) const;

  bool checkHeader();
  void walkTree(uint64_t bid, uint64_t ib, uint8_t ptype, int expectedLevel, uint64_t lowerKey,
                bool haveLowerKey, uint64_t* firstKey, unsigned depth);
  void checkPageAsLeafOrIndex(const std::vector<uint8_t>& page, const PageTail& tail, uint64_t ib,
                              uint8_t ptype, uint64_t lowerKey, bool haveLowerKey, uint64_t* firstKey,
                              unsigned depth);
  std::vector<uint8_t> readBlock(uint64_t bid, const char* role, uint32_t nid);
  uint64_t checkDataTree(uint64_t bid, uint32_t nid, unsigned depth);
  void checkSubnodeTree(uint64_t bid, uint32_t nid, unsigned depth);
  void reference(uint64_t bid, uint32_t nid, const char* role);
  void claim(uint64_t offset, uint64_t size, const std::string& what);
  void checkBlocks();
  void checkAllocationMaps();
  void checkCounters();
  void checkTables();
  void checkFolder(uint32_t nid, const std::map<uint32_t, std::vector<uint32_t>>& children);
  void checkMessage(const CheckedNode& message, const char* owner, uint32_t nid, unsigned depth);
  std::unique_ptr<TableRows> tableRows(const CheckedNode& node, const char* owner, uint32_t ownerNid,
                                       const char* what);
  void compareRows(const char* owner, uint32_t ownerNid, const char* what, const TableRows& table,
                   const std::set<uint32_t>& nodes, const char* nodeKind);
  void compareCells(const char* owner, uint32_t ownerNid, const char* what, const TableRows& table, uint32_t rowId,
                    const veltra::ltp::NodeSource& node);

  int fd_;
  uint64_t fileSize_;
  // May be null, in which case nothing is written and the count is the sole result.
  FILE* report_;
  // Silences the problem lines; what say() writes still goes to the report.
  bool quiet_;
  // Turns on checkTables and, in checkBlocks, the test that a node's parent exists.
  bool tables_;
  long problems_ = 0;

  const NdbLayout* layout_ = nullptr;
  // The first 564 bytes of the file, kept because run, checkAllocationMaps and checkCounters read
  // further fields from it.
  std::vector<uint8_t> header_;
  uint8_t cryptMethod_ = 0;
  bool amapValid_ = false;

  // Keys are normalized BIDs, with bit 0 clear, so every lookup has to go through normalizeBid
  // first.
  std::map<uint64_t, Block> blocks_;     // BBT leaf entries by BID
  std::map<uint32_t, NbtEntry> nodes_;   // NBT leaf entries by NID
  // Shared by both trees, so a page BID that turns up once in the NBT and once in the BBT is
  // reported too.
  std::set<uint64_t> pageBids_;
  size_t foldersChecked_ = 0, messagesChecked_ = 0;
  uint64_t maxPageBid_ = 0;
  // Who owns each 64-byte slot from the first AMap on; empty = free.
  std::unordered_map<uint64_t, std::string> owners_;
};

// Counts before it looks at quiet_ and report_, so the result of run() does not depend on whether
// anything is printed.
void Checker::problem(const char* format, ...) {
  ++problems_;
  if (quiet_ || report_ == nullptr) return;
  va_list args;
  va_start(args, format);
  std::fputs("problem: ", report_);
  std::vfprintf(report_, format, args);
  std::fputc('\n', report_);
  va_end(args);
}

// For notes and errors that are not counted as problems.
void Checker::say(const char* format, ...) const {
  if (report_ == nullptr) return;
  va_list args;
  va_start(args, format);
  std::vfprintf(report_, format, args);
  va_end(args);
}

bool Checker::readAt(uint64_t offset, void* buffer, size_t length) const {
  // Subtracting instead of adding keeps a huge offset or length from wrapping around. With a file
  // of 1000 bytes, offset 900 and length 200, 200 is more than the 100 bytes left and the read is
  // refused before any I/O.
  if (offset > fileSize_ || length > fileSize_ - offset) return false;
  size_t done = 0;
  while (done < length) {
    // pread may deliver fewer bytes than asked for, so the loop goes on from what has arrived. A
    // result of 0, the end of the file, counts as a failure just as an error does.
    ssize_t got = ::pread(fd_, static_cast<char*>(buffer) + done, length - done,
                          static_cast<off_t>(offset + done));
    if (got <= 0) return false;
    done += static_cast<size_t>(got);
  }
  return true;
}

// Answers false when no layout can be chosen, since no later step could then find its fields. Any
// other fault in the header is counted as a problem and the check continues.
bool Checker::checkHeader() {
  header_.assign(564, 0);
  if (!readAt(0, header_.data(), std::min<uint64_t>(564, fileSize_)) && fileSize_ < 564) {
    say("error: file too short for a PST header (%" PRIu64 " bytes)\n", fileSize_);
    return false;
  }
  if (loadU32(header_.data()) != veltra::ndb::kHeaderMagic) {
    say("error: no PST header magic \"!BDN\" at offset 0\n");
    return false;
  }
  // Read at a fixed offset because the layout is not known yet; this number selects it. 23 to 35
  // take the Unicode layout, and the range stops before 36 so that the layout with 4096-byte pages
  // gets its turn.
  const uint16_t version = veltra::ndb::loadU16(header_.data() + 10);
  if (version == 14 || version == 15) {
    layout_ = &veltra::ndb::ansiLayout();
  } else if (version >= 23 && version < 36) {
    layout_ = &veltra::ndb::unicodeLayout();
  } else if (version == veltra::ndb::unicode4kLayout().header.requiredVersion) {
    layout_ = &veltra::ndb::unicode4kLayout();
  } else {
    say("error: header version %u is not a layout this checker knows (14/15 ANSI, 23 Unicode, "
                "36 Unicode with 4096-byte pages)\n",
                version);
    return false;
  }
  const auto& h = layout_->header;
  say("layout: %s (wVer %u)\n", layout_->name, version);

  const uint8_t* bytes = header_.data();
  // The bytes are little-endian: 'S' 'M' is stored as 0x53 0x4D and loads as 0x4D53.
  const uint16_t magicClient = static_cast<uint16_t>(h.magicClient.read(bytes));
  if (magicClient != 0x4D53 && magicClient != 0x4F53) problem("header: wMagicClient 0x%04X is neither \"SM\" nor \"SO\"", magicClient);
  if (computeCrc(0, bytes + 8, h.partialCrcLength) != loadU32(bytes + h.partialCrcOffset)) {
    problem("header: dwCRCPartial does not match the header bytes");
  }
  // A layout with a single header checksum gives both offsets the same value, and the second
  // comparison is then skipped.
  if (h.crcOffset != h.partialCrcOffset && computeCrc(0, bytes + h.crcStart, h.crcLength) != loadU32(bytes + h.crcOffset)) {
    problem("header: dwCRCFull does not match the header bytes");
  }
  cryptMethod_ = static_cast<uint8_t>(h.cryptMethod.read(bytes));
  // A strange method does not end the check: the structural tests work on the stored bytes and
  // need no decoding.
  if (cryptMethod_ > 2) problem("header: bCryptMethod %u is not 0, 1 or 2", cryptMethod_);
  if (h.sentinel.read(bytes) != 0x80) problem("header: bSentinel is not 0x80");
  const uint64_t amapValid = h.amapValid.read(bytes);
  // Both 1 and 2 mean valid. With any other value checkAllocationMaps still examines the map
  // pages, but compares neither their slots nor the free total.
  amapValid_ = amapValid == 1 || amapValid == 2;
  if (amapValid > 2) problem("header: fAMapValid %" PRIu64 " is not 0, 1 or 2", amapValid);
  if (h.fileEof.read(bytes) != fileSize_) {
    problem("header: ibFileEof %" PRIu64 " differs from the file size %" PRIu64, h.fileEof.read(bytes), fileSize_);
  }
  return true;
}

// Enters a page or block into owners_ under every 64-byte slot it covers; a 512-byte page takes 8
// slots. checkAllocationMaps later holds these slots against the bits of the AMaps, so all claims
// must be made before it runs.
void Checker::claim(uint64_t offset, uint64_t size, const std::string& what) {
  if (offset < kFirstAMapOffset || offset % 64 != 0) {
    problem("%s at 0x%" PRIx64 " is not at a 64-byte slot of the mapped area", what.c_str(), offset);
    return;
  }
  if (offset + size > fileSize_) {
    problem("%s at 0x%" PRIx64 " runs past the end of the file", what.c_str(), offset);
    return;
  }
  for (uint64_t slot = offset; slot < offset + size; slot += 64) {
    // emplace leaves an earlier owner in place, which is how the message can name it. Stopping at
    // the first clash gives one problem per overlapping item instead of one per slot.
    auto [it, inserted] = owners_.emplace(slot, what);
    if (!inserted) {
      problem("%s at 0x%" PRIx64 " overlaps %s", what.c_str(), offset, it->second.c_str());
      return;
    }
  }
}

// Checks a page's identity, then passes its entries to checkPageAsLeafOrIndex, which calls back
// here for child pages. A page outside the file or of the wrong type is abandoned; one with a bad
// CRC, BID, signature or level is reported and still read, so that its entries are not lost to the
// later checks.
void Checker::walkTree(uint64_t bid, uint64_t ib, uint8_t ptype, int expectedLevel, uint64_t lowerKey,
                       bool haveLowerKey, uint64_t* firstKey, unsigned depth) {
  const char* treeName = ptype == veltra::ndb::kPageTypeNbt ? "NBT" : "BBT";
  // The root has depth 0, so depth 8 is still accepted and 9 is reported. This is what ends the
  // walk when a page points back to one of its ancestors.
  if (depth > kMaxTreeDepth) {
    problem("%s: page 0x%" PRIx64 " lies deeper than %u levels (loop?)", treeName, ib, kMaxTreeDepth);
    return;
  }
  std::vector<uint8_t> page(layout_->pageSize);
  if (!readAt(ib, page.data(), page.size())) {
    problem("%s: page bid 0x%" PRIx64 " at 0x%" PRIx64 " lies outside the file", treeName, bid, ib);
    return;
  }
  const PageTail tail = PageTail::read(*layout_, page.data());
  if (tail.ptype != ptype || tail.ptypeRepeat != ptype) {
    problem("%s: page at 0x%" PRIx64 " has ptype 0x%02X/0x%02X", treeName, ib, tail.ptype, tail.ptypeRepeat);
    return;
  }
  if (computeCrc(0, page.data(), layout_->pageCrcRange) != tail.crc) problem("%s: page at 0x%" PRIx64 " fails its CRC", treeName, ib);
  if (tail.bid != bid) problem("%s: page at 0x%" PRIx64 " carries bid 0x%" PRIx64 ", its parent says 0x%" PRIx64, treeName, ib, tail.bid, bid);
  // The signature is computed from the offset and the BID together, so a page whose content was
  // written to another place, or under another BID, does not match.
  if (tail.wSig != computeSig(ib, bid)) problem("%s: page at 0x%" PRIx64 " has a wrong signature", treeName, ib);
  // The root is called with -1, because its own level defines the height of the tree; below it,
  // each level has to be one less than the parent's.
  if (expectedLevel >= 0 && tail.cLevel != expectedLevel) {
    problem("%s: page at 0x%" PRIx64 " has level %u, expected %d", treeName, ib, tail.cLevel, expectedLevel);
  }
  if (!pageBids_.insert(bid).second) problem("%s: page bid 0x%" PRIx64 " is used twice", treeName, bid);
  maxPageBid_ = std::max(maxPageBid_, bid);
  claim(ib, layout_->pageSize, std::string(treeName) + " page");
  checkPageAsLeafOrIndex(page, tail, ib, ptype, lowerKey, haveLowerKey, firstKey, depth);
}

// Walks the entries of one page: an index entry leads to a child page, a leaf entry goes into
// nodes_ or blocks_. The first key is handed back through firstKey so that the parent can compare
// it with its separator.
void Checker::checkPageAsLeafOrIndex(const std::vector<uint8_t>& page, const PageTail& tail, uint64_t ib,
                                     uint8_t ptype, uint64_t lowerKey, bool haveLowerKey,
                                     uint64_t* firstKey, unsigned depth) {
  const bool nbt = ptype == veltra::ndb::kPageTypeNbt;
  const char* treeName = nbt ? "NBT" : "BBT";
  const unsigned entrySize = layout_->pageEntrySize(tail.cLevel, ptype);
  // Entry size follows from page level and tree, and the maximum from the entry area: 488 bytes
  // with 24-byte entries give 20. The loop steps by entrySize, so a page that declares something
  // else is not read on.
  if (tail.cbEnt != entrySize || tail.cEntMax != layout_->pageEntryArea / entrySize) {
    problem("%s: page at 0x%" PRIx64 " declares cbEnt %u, cEntMax %u", treeName, ib, tail.cbEnt, tail.cEntMax);
    return;
  }
  // Since cEntMax was just found equal to the area divided by the entry size, this bound keeps the
  // loop inside the page.
  if (tail.cEnt > tail.cEntMax) {
    problem("%s: page at 0x%" PRIx64 " holds %u entries, more than %u", treeName, ib, tail.cEnt, tail.cEntMax);
    return;
  }
  // An empty root is simply an empty tree; below the root an index entry must lead to at least one
  // key.
  if (tail.cEnt == 0 && depth > 0) problem("%s: page at 0x%" PRIx64 " is empty", treeName, ib);
  uint64_t previous = 0;
  for (unsigned i = 0; i < tail.cEnt; ++i) {
    const uint8_t* entry = page.data() + i * entrySize;
    uint64_t key = 0;
    if (tail.cLevel > 0) {
      const BtEntry bt = BtEntry::read(*layout_, entry);
      key = bt.btkey;
      // Stays 0 when the child is given up before its entries are read. The separator is then
      // reported as well, next to the problem with the child itself.
      uint64_t childFirst = 0;
      walkTree(bt.bref.bid, bt.bref.ib, ptype, tail.cLevel - 1, key, true, &childFirst, depth + 1);
      if (childFirst != key) {
        problem("%s: separator key 0x%" PRIx64 " at 0x%" PRIx64 " differs from the first key 0x%" PRIx64 " of its child",
                treeName, key, ib, childFirst);
      }
    } else if (nbt) {
      const NbtEntry node = NbtEntry::read(*layout_, entry);
      key = node.nid;
      // A NID that occurs twice keeps the later entry; the key order test below reports the
      // repetition within a page.
      nodes_[node.nid] = node;
    } else {
      const BbtEntry leaf = BbtEntry::read(*layout_, entry);
      key = leaf.bref.bid;
      // The entry is reported but stored under the cleared BID, so that references to the block
      // still find it.
      if (normalizeBid(leaf.bref.bid) != leaf.bref.bid) problem("BBT: entry for bid 0x%" PRIx64 " has bit 0 set", leaf.bref.bid);
      Block& block = blocks_[normalizeBid(leaf.bref.bid)];
      block.ib = leaf.bref.ib;
      block.cb = leaf.cb;
      block.cbInflated = leaf.cbInflated;
      block.cRef = leaf.cRef;
    }
    // The first key has no predecessor and is compared with the parent's separator instead. From
    // the second on, keys must rise strictly, so equal neighbours count as out of order.
    if (i == 0) {
      if (firstKey != nullptr) *firstKey = key;
      if (haveLowerKey && key < lowerKey) problem("%s: key 0x%" PRIx64 " at 0x%" PRIx64 " lies below its separator", treeName, key, ib);
    } else if (key <= previous) {
      problem("%s: keys out of order at 0x%" PRIx64 " (0x%" PRIx64 " after 0x%" PRIx64 ")", treeName, ib, key, previous);
    }
    previous = key;
  }
}

// Gives the inflated but undecoded bytes, which suits the internal blocks it is used for, as they
// are not encoded. Every failure yields an empty vector; callers test the size before they parse.
std::vector<uint8_t> Checker::readBlock(uint64_t bid, const char* role, uint32_t nid) {
  if (blocks_.count(normalizeBid(bid)) == 0) {
    problem("node 0x%X: %s bid 0x%" PRIx64 " is not in the block B-tree", nid, role, bid);
    return {};
  }
  auto bytes = blockBytes(bid, false);  // what cannot be read was reported by checkBlocks
  return bytes ? std::move(*bytes) : std::vector<uint8_t>();
}

void Checker::reference(uint64_t bid, uint32_t nid, const char* role) {
  // BID 0 means that a node has no such tree, so there is nothing to count.
  if (bid == 0) return;
  auto found = blocks_.find(normalizeBid(bid));
  if (found == blocks_.end()) {
    problem("node 0x%X: %s bid 0x%" PRIx64 " is not in the block B-tree", nid, role, bid);
    return;
  }
  ++found->second.references;
}

// Checks a data tree and answers the number of data bytes it holds.
uint64_t Checker::checkDataTree(uint64_t bid, uint32_t nid, unsigned depth) {
  // A data block ends the recursion. Its size comes from the block B-tree without reading the
  // block; a missing one counts as 0 bytes and was reported by reference().
  if (!isInternalBid(bid)) {
    auto found = blocks_.find(normalizeBid(bid));
    return found == blocks_.end() ? 0 : found->second.cbInflated;
  }
  // Callers start at 1: an XXBLOCK has depth 1, its XBLOCKs 2, and the data blocks at 3 have
  // already returned above. An internal block at depth 3 is therefore one level too many, and a
  // loop ends here too.
  if (depth > 2) {
    problem("node 0x%X: data tree deeper than an XXBLOCK at bid 0x%" PRIx64, nid, bid);
    return 0;
  }
  const std::vector<uint8_t> bytes = readBlock(bid, "data tree", nid);
  if (bytes.size() < InternalBlockHeader::kSize) return 0;
  const InternalBlockHeader header = InternalBlockHeader::read(bytes.data());
  if (header.btype != veltra::ndb::kBlockTypeData || header.cLevel < 1 || header.cLevel > 2) {
    problem("node 0x%X: internal data block 0x%" PRIx64 " has btype %u level %u", nid, bid, header.btype, header.cLevel);
    return 0;
  }
  // The entry count comes from the file, so the room it needs is checked before the loop reads any
  // BID. BIDs are idSize bytes wide, which depends on the layout.
  const size_t needed = layout_->xblockEntriesOffset + size_t{header.cEnt} * layout_->idSize;
  if (needed > bytes.size()) {
    problem("node 0x%X: XBLOCK 0x%" PRIx64 " lists %u BIDs in %zu bytes", nid, bid, header.cEnt, bytes.size());
    return 0;
  }
  uint64_t total = 0;
  for (unsigned i = 0; i < header.cEnt; ++i) {
    const uint64_t child = veltra::ndb::loadLe(bytes.data() + layout_->xblockEntriesOffset + i * layout_->idSize, layout_->idSize);
    reference(child, nid, "XBLOCK child");
    if (header.cLevel == 2 && !isInternalBid(child)) problem("node 0x%X: XXBLOCK 0x%" PRIx64 " names data block 0x%" PRIx64, nid, bid, child);
    if (header.cLevel == 1 && isInternalBid(child)) problem("node 0x%X: XBLOCK 0x%" PRIx64 " names internal block 0x%" PRIx64, nid, bid, child);
    const uint64_t childSize = checkDataTree(child, nid, depth + 1);
    // Every block but the last must be full, because a reader finds the block for an offset by
    // division. If a full block holds 8176 bytes, children of 8176, 8176 and 100 pass, while 8176,
    // 100 and 8176 are reported for block 1.
    if (header.cLevel == 1 && i + 1 < header.cEnt && childSize != layout_->maxBlockDataSize) {
      problem("node 0x%X: data block %u of XBLOCK 0x%" PRIx64 " holds %" PRIu64 " bytes, not a full block", nid, i, bid, childSize);
    }
    total += childSize;
  }
  // For an XXBLOCK the children are XBLOCKs and the sum runs over all data below them.
  if (total != header.lcbTotal) {
    problem("node 0x%X: XBLOCK 0x%" PRIx64 " says lcbTotal %u, its children hold %" PRIu64, nid, bid, header.lcbTotal, total);
  }
  // The counted sum goes up, not the header's figure, so a wrong lcbTotal in one block does not
  // produce a second problem in its parent.
  return total;
}

// Follows index blocks and also the subnodes of subnodes; both add to the same depth, so the limit
// covers the two kinds of nesting together.
void Checker::checkSubnodeTree(uint64_t bid, uint32_t nid, unsigned depth) {
  if (!isInternalBid(bid)) {
    problem("node 0x%X: subnode bid 0x%" PRIx64 " is not an internal block", nid, bid);
    return;
  }
  if (depth > kMaxTreeDepth) {
    problem("node 0x%X: subnode tree too deep (loop?)", nid);
    return;
  }
  const std::vector<uint8_t> bytes = readBlock(bid, "subnode tree", nid);
  if (bytes.size() < 4) return;
  const InternalBlockHeader header = InternalBlockHeader::read(bytes.data());
  if (header.btype != veltra::ndb::kBlockTypeSubnode || header.cLevel > 1) {
    problem("node 0x%X: subnode block 0x%" PRIx64 " has btype %u level %u", nid, bid, header.btype, header.cLevel);
    return;
  }
  // Level 0 holds the subnodes themselves, level 1 holds references to further subnode blocks, and
  // the two kinds of entry differ in size.
  const unsigned entrySize = header.cLevel == 0 ? layout_->slEntrySize : layout_->siEntrySize;
  if (layout_->subnodeEntriesOffset + size_t{header.cEnt} * entrySize > bytes.size()) {
    problem("node 0x%X: subnode block 0x%" PRIx64 " lists %u entries in %zu bytes", nid, bid, header.cEnt, bytes.size());
    return;
  }
  uint64_t previous = 0;
  for (unsigned i = 0; i < header.cEnt; ++i) {
    const uint8_t* entry = bytes.data() + layout_->subnodeEntriesOffset + i * entrySize;
    uint64_t key;
    if (header.cLevel == 0) {
      const SlEntry sl = SlEntry::read(*layout_, entry);
      key = sl.nid;
      reference(sl.bidData, nid, "subnode data");
      reference(sl.bidSub, nid, "subnode subnodes");
      // The data tree of a subnode is a tree of its own and starts again at depth 1, whereas its
      // subnode tree continues the current depth.
      if (sl.bidData != 0) checkDataTree(sl.bidData, nid, 1);
      if (sl.bidSub != 0) checkSubnodeTree(sl.bidSub, nid, depth + 1);
    } else {
      const SiEntry si = SiEntry::read(*layout_, entry);
      key = si.nid;
      reference(si.bid, nid, "SIBLOCK child");
      checkSubnodeTree(si.bid, nid, depth + 1);
    }
    if (i > 0 && key <= previous) problem("node 0x%X: subnode block 0x%" PRIx64 " keys out of order", nid, bid);
    previous = key;
  }
}

// Works in three passes whose order matters: verify every listed block and claim its slots, walk
// the nodes and count references, then compare the counts. Both B-trees must have been walked
// before, or blocks would appear missing or leaked.
void Checker::checkBlocks() {
  for (auto& [bid, block] : blocks_) {
    // The space on disk, with padding and trailer. In the Unicode layout with 512-byte pages, 100
    // data bytes and a 16-byte trailer make 116, which rounds up to 128.
    const uint32_t aligned = layout_->alignedBlockSize(block.cb);
    std::vector<uint8_t> bytes(aligned);
    // A block that fails here or cannot be read claims no slots, so its space may also show up as
    // allocated but unused in checkAllocationMaps.
    if (block.cb == 0 || aligned > layout_->maxBlockSize) {
      problem("block 0x%" PRIx64 ": size %u is impossible", bid, block.cb);
      continue;
    }
    if (!readAt(block.ib, bytes.data(), aligned)) {
      problem("block 0x%" PRIx64 " at 0x%" PRIx64 " lies outside the file", bid, block.ib);
      continue;
    }
    // The trailer sits at the end of the aligned space, not directly after the data; padding may
    // lie between them.
    const BlockTrailer trailer = BlockTrailer::read(*layout_, bytes.data() + aligned - layout_->trailerSize);
    if (trailer.cb != block.cb) problem("block 0x%" PRIx64 ": trailer cb %u, block B-tree says %u", bid, trailer.cb, block.cb);
    if (normalizeBid(trailer.bid) != bid) problem("block 0x%" PRIx64 " at 0x%" PRIx64 ": trailer names bid 0x%" PRIx64, bid, block.ib, trailer.bid);
    if (trailer.wSig != computeSig(block.ib, bid)) problem("block 0x%" PRIx64 ": wrong signature", bid);
    // The CRC covers the stored bytes, before inflating and without the padding.
    if (computeCrc(0, bytes.data(), block.cb) != trailer.crc) problem("block 0x%" PRIx64 " at 0x%" PRIx64 ": CRC mismatch", bid, block.ib);
    if (trailer.cbInflated != block.cbInflated) {
      problem("block 0x%" PRIx64 ": trailer inflated size %u, block B-tree says %u", bid, trailer.cbInflated, block.cbInflated);
    }
    std::vector<uint8_t> inflated;
    // Equal sizes mean that the block is stored uncompressed. The inflated bytes are dropped; this
    // is a trial whose failure would otherwise surface as a silently missing block in blockBytes.
    if (block.cbInflated != block.cb && !veltra::ndb::inflateBlock(bytes.data(), block.cb, block.cbInflated, inflated)) {
      problem("block 0x%" PRIx64 " at 0x%" PRIx64 ": does not inflate to %u bytes", bid, block.ib, block.cbInflated);
    }
    claim(block.ib, aligned, "block");
  }

  for (const auto& [nid, node] : nodes_) {
    // Counts the references to the two root blocks. The tree checks below count those to the
    // blocks beneath, so each root must be referenced here by the caller.
    reference(node.bidData, nid, "data");
    reference(node.bidSub, nid, "subnodes");
    if (node.bidData != 0) checkDataTree(node.bidData, nid, 1);
    if (node.bidSub != 0) checkSubnodeTree(node.bidSub, nid, 1);
    // A node's parent is a folder: part of the messaging structure, which
    // a bare node database need not have.
    if (tables_ && node.nidParent != 0 && nodes_.count(node.nidParent) == 0) {
      problem("node 0x%X: parent 0x%X is not in the node B-tree", nid, node.nidParent);
    }
  }

  // Each reference holds one count; the block B-tree's own entry holds one more.
  for (const auto& [bid, block] : blocks_) {
    // A data block named by one node should have cRef 2, one named by two nodes 3. Without any
    // reference the block is called leaked and its cRef is not compared.
    if (block.references == 0) {
      problem("block 0x%" PRIx64 " is not referenced by any node (leaked)", bid);
    } else if (block.cRef != block.references + 1) {
      problem("block 0x%" PRIx64 ": cRef %u, but %u references + 1 expected", bid, block.cRef, block.references);
    }
  }
}

// Compares the bits of the AMaps with owners_ in both directions: allocated slots need an owner
// and owned slots must be allocated. That requires the claims of both B-tree walks and of
// checkBlocks to be complete.
void Checker::checkAllocationMaps() {
  if (layout_->kind == veltra::ndb::LayoutKind::Unicode4k) {
    say("note: the allocation maps of the 4096-byte-page layout are not checked\n");
    return;
  }
  const auto& h = layout_->header;
  const uint8_t* bytes = header_.data();
  uint64_t lastAMap = 0;
  // Counted in slots of 64 bytes; converted to bytes when it is compared with the header.
  uint64_t amapFree = 0;
  // Map pages (AMap, PMap, FMap, FPMap) own their page; their BID is their offset.
  auto checkMapPage = [&](uint64_t ib, uint8_t ptype, const char* name, std::vector<uint8_t>& page) {
    // 512 bytes can be fixed here, as the layout with larger pages has already returned.
    page.assign(512, 0);
    if (!readAt(ib, page.data(), page.size())) {
      problem("%s page at 0x%" PRIx64 " is missing (file ends first)", name, ib);
      return false;
    }
    const PageTail tail = PageTail::read(*layout_, page.data());
    if (tail.ptype != ptype || tail.ptypeRepeat != ptype) {
      problem("%s page at 0x%" PRIx64 " has ptype 0x%02X", name, ib, tail.ptype);
      return false;
    }
    if (tail.wSig != 0) problem("%s page at 0x%" PRIx64 " has a non-zero signature", name, ib);
    if (tail.bid != ib) problem("%s page at 0x%" PRIx64 " carries bid 0x%" PRIx64 " instead of its offset", name, ib, tail.bid);
    if (computeCrc(0, page.data(), layout_->pageCrcRange) != tail.crc) problem("%s page at 0x%" PRIx64 " fails its CRC", name, ib);
    return true;
  };

  // Allocated space that nothing uses is reported as one problem per run of slots.
  uint64_t leakStart = 0, leakEnd = 0;
  // Closes the current run of unused slots. An empty run reports nothing, so it can be called at
  // any time.
  auto reportLeak = [&] {
    if (leakEnd > leakStart) {
      problem("AMap marks 0x%" PRIx64 "-0x%" PRIx64 " (%" PRIu64 " bytes) allocated, but nothing lies there",
              leakStart, leakEnd, leakEnd - leakStart);
    }
    leakStart = leakEnd = 0;
  };
  std::vector<uint8_t> page;
  for (uint64_t amap = kFirstAMapOffset; amap < fileSize_; amap += kAMapCoverage) {
    lastAMap = amap;
    // The slots of an unusable map are neither compared nor counted as free, so the header's free
    // total may then be reported as different too.
    if (!checkMapPage(amap, kPageTypeAMap, "AMap", page)) continue;
    const uint8_t* bits = page.data() + veltra::ndb::mapBytesOffset(*layout_);
    // 496 map bytes of 8 bits describe 3968 slots, or 253952 bytes of file, beginning with the
    // AMap page itself.
    for (unsigned slot = 0; slot < 496 * 8; ++slot) {
      const uint64_t offset = amap + uint64_t{slot} * 64;
      // Slot 10, for example, is in byte 10 / 8 = 1 under the mask 0x80 >> 2 = 0x20.
      const bool allocated = (bits[slot / 8] & (0x80u >> (slot % 8))) != 0;  // first slot in the high bit
      // The first 8 slots are the 512 bytes of the AMap page, which no one has claimed in owners_.
      const bool owned = owners_.count(offset) != 0 || slot < 8;
      // The last AMap usually describes more than the file holds. Those slots must be clear, and
      // they are not counted as free space.
      if (offset >= fileSize_) {
        if (allocated) problem("AMap at 0x%" PRIx64 " marks slot 0x%" PRIx64 " beyond the end of the file", amap, offset);
        continue;
      }
      if (!allocated) ++amapFree;
      if (!amapValid_) continue;
      if (allocated && !owned) {
        // PMap, FMap and FPMap pages are allocated out of the data section like blocks.
        std::vector<uint8_t> other(512);
        // Map pages are not reached through the B-trees, so they are recognized by content:
        // page-aligned, a map page type, and a BID equal to their own offset. The last condition
        // makes a chance match of other data unlikely.
        const bool mapPage = offset % 512 == 0 && readAt(offset, other.data(), 512) &&
                             [&] {
                               const PageTail tail = PageTail::read(*layout_, other.data());
                               return (tail.ptype == kPageTypePMap || tail.ptype == kPageTypeFMap ||
                                       tail.ptype == kPageTypeFPMap) &&
                                      tail.bid == offset;
                             }();
        if (mapPage) {
          // Registers the whole page on its first slot, so that the following seven are found
          // owned when the loop reaches them.
          for (unsigned k = 0; k < 8; ++k) owners_.emplace(offset + k * 64, "map page");
          continue;
        }
        // A slot extends the run when it starts where the run ends: after 0x5000 the end is
        // 0x5040, so 0x5040 joins it and 0x5080 would not. A slot that does not join closes the
        // old run first.
        if (leakEnd != offset) {
          reportLeak();
          leakStart = offset;
        }
        leakEnd = offset + 64;
      } else if (!allocated && owned) {
        problem("%s at slot 0x%" PRIx64 " is not marked allocated in the AMap", owners_[offset].c_str(), offset);
      }
    }
    // The first map byte covers 8 slots of 64 bytes, exactly the 512 bytes of the page itself.
    if ((bits[0] & 0xFF) != 0xFF) problem("AMap at 0x%" PRIx64 " does not mark its own page allocated", amap);
  }
  // A run that reaches the last slot examined has no later slot to close it.
  reportLeak();
  // A PMap does not accompany every AMap; hasPMap tells at which indexes one is due. The page is
  // checked for its trailer fields, and its bits are not compared.
  for (uint64_t amapIndex = 0; veltra::ndb::amapOffset(amapIndex) < fileSize_; ++amapIndex) {
    if (veltra::ndb::hasPMap(amapIndex)) checkMapPage(veltra::ndb::pmapOffset(amapIndex), kPageTypePMap, "PMap", page);
  }
  if (h.amapLast.read(bytes) != lastAMap) {
    problem("header: ibAMapLast 0x%" PRIx64 ", but the last AMap lies at 0x%" PRIx64, h.amapLast.read(bytes), lastAMap);
  }
  // Slots to bytes: 10 free slots must appear in the header as 640.
  if (amapValid_ && h.amapFree.read(bytes) != amapFree * 64) {
    problem("header: cbAMapFree %" PRIu64 ", but the AMaps leave %" PRIu64 " bytes free", h.amapFree.read(bytes), amapFree * 64);
  }
  if (!amapValid_) say("note: the header marks the allocation maps invalid; they were not compared\n");
  if (layout_->kind == veltra::ndb::LayoutKind::Unicode && fileSize_ >= kDListOffset + 512) {
    std::vector<uint8_t> dlist(512);
    readAt(kDListOffset, dlist.data(), dlist.size());
    const PageTail tail = PageTail::read(*layout_, dlist.data());
    if (tail.ptype != kPageTypeDList || tail.ptypeRepeat != kPageTypeDList) {
      problem("density list page at 0x%" PRIx64 " has ptype 0x%02X", kDListOffset, tail.ptype);
    } else if (computeCrc(0, dlist.data(), layout_->pageCrcRange) != tail.crc) {
      problem("density list page fails its CRC");
    }
  }
}

// The header's counters supply the next identifiers. One that is not beyond what is already in use
// would lead a writer to hand out the same identifier again.
void Checker::checkCounters() {
  const auto& h = layout_->header;
  const uint8_t* bytes = header_.data();
  const uint64_t nextBid = h.nextBid.read(bytes);
  // The map is ordered by BID, so its last key is the largest.
  const uint64_t maxBid = blocks_.empty() ? 0 : blocks_.rbegin()->first;
  if (nextBid <= maxBid) problem("header: bidNextB 0x%" PRIx64 " is not above the largest block BID 0x%" PRIx64, nextBid, maxBid);
  const uint64_t nextPage = h.nextPage.read(bytes);
  if (nextPage <= maxPageBid_) problem("header: bidNextP 0x%" PRIx64 " is not above the largest page BID 0x%" PRIx64, nextPage, maxPageBid_);
  for (const auto& [nid, node] : nodes_) {
    // A NID has its type in the low 5 bits and its index above them: 0x8022 is type 2 with index
    // 0x401, so rgnid[2] must be at least 0x401.
    const unsigned type = nid & 0x1F;
    const uint32_t counter = loadU32(bytes + h.rgnidOffset + 4 * type);
    // The counter holds the highest index handed out so far for its type.
    if ((nid >> 5) > counter) problem("header: rgnid[%u] = 0x%X lies below node 0x%X", type, counter, nid);
  }
}

// Depth starts at 0 here, not at 1 as in the checker's own walks; the limits in addLeaves and
// addSubnodes are written for that.
CheckedNode::CheckedNode(const Checker& checker, uint64_t bidData, uint64_t bidSub) : checker_(checker) {
  if (bidData != 0) addLeaves(bidData, 0);
  if (bidSub != 0) addSubnodes(bidSub, 0);
}

// Goes depth first through the children in their listed order, which puts the leaves in the order
// of the data.
void CheckedNode::addLeaves(uint64_t bid, unsigned depth) {
  if (!isInternalBid(bid)) {
    leaves_.push_back(bid);
    return;
  }
  const auto bytes = checker_.blockBytes(bid, false);
  // XXBLOCK at depth 0, XBLOCK at 1, leaves at 2: an internal block at depth 2 exceeds the same
  // limit that checkDataTree sets.
  if (!bytes || bytes->size() < InternalBlockHeader::kSize || depth >= 2) {
    treesWhole_ = false;
    return;
  }
  const InternalBlockHeader header = InternalBlockHeader::read(bytes->data());
  const NdbLayout& layout = checker_.layout();
  if (header.btype != veltra::ndb::kBlockTypeData) return;
  for (unsigned i = 0; i < header.cEnt; ++i) {
    const size_t at = layout.xblockEntriesOffset + size_t{i} * layout.idSize;
    if (at + layout.idSize > bytes->size()) return;
    addLeaves(veltra::ndb::loadLe(bytes->data() + at, layout.idSize), depth + 1);
  }
}

// Flattens the index levels into one map by NID. If a NID is listed twice, the entry read last
// remains.
void CheckedNode::addSubnodes(uint64_t bid, unsigned depth) {
  const auto bytes = checker_.blockBytes(bid, false);
  if (!bytes || bytes->size() < InternalBlockHeader::kSize || depth > kMaxTreeDepth) {
    treesWhole_ = false;
    return;
  }
  const InternalBlockHeader header = InternalBlockHeader::read(bytes->data());
  const NdbLayout& layout = checker_.layout();
  if (header.btype != veltra::ndb::kBlockTypeSubnode) return;
  const unsigned entrySize = header.cLevel == 0 ? layout.slEntrySize : layout.siEntrySize;
  for (unsigned i = 0; i < header.cEnt; ++i) {
    const size_t at = layout.subnodeEntriesOffset + size_t{i} * entrySize;
    if (at + entrySize > bytes->size()) return;
    if (header.cLevel == 0) {
      const SlEntry sl = SlEntry::read(layout, bytes->data() + at);
      // Just the two BIDs are noted; the subnode's own trees are walked when child() is called for
      // it.
      subnodes_[static_cast<uint32_t>(sl.nid)] = {sl.bidData, sl.bidSub};
    } else {
      addSubnodes(SiEntry::read(layout, bytes->data() + at).bid, depth + 1);
    }
  }
}

// Hands out decoded data, unlike Checker::readBlock. The buffer is cleared first, so a failure
// leaves it empty instead of holding an earlier block.
bool CheckedNode::readBlock(uint32_t index, std::vector<uint8_t>& bytes) const {
  bytes.clear();
  if (index >= leaves_.size()) return false;
  auto block = checker_.blockBytes(leaves_[index], true);
  if (!block) return false;
  bytes = std::move(*block);
  return true;
}

// Joins all blocks that can be read and answers false if one was missing; the bytes after a gap
// then stand at lower offsets than they should.
bool CheckedNode::readData(std::vector<uint8_t>& bytes) const {
  bytes.clear();
  bool whole = true;
  std::vector<uint8_t> block;
  for (uint32_t i = 0; i < leaves_.size(); ++i) {
    // readBlock comes first in the condition so that it still runs after an earlier block has
    // failed.
    whole = readBlock(i, block) && whole;
    bytes.insert(bytes.end(), block.begin(), block.end());
  }
  return whole;
}

// Builds a new node on each call and walks its trees again; callers that need it more than once
// should keep it.
std::unique_ptr<CheckedNode> CheckedNode::child(uint32_t nid) const {
  const auto found = subnodes_.find(nid);
  if (found == subnodes_.end()) return nullptr;
  return std::make_unique<CheckedNode>(checker_, found->second.first, found->second.second);
}

bool CheckedNode::complete() const {
  // Reads and inflates every leaf just to see whether that works, so this costs as much I/O as
  // reading the data. Subnodes are not included.
  return treesWhole_ && std::all_of(leaves_.begin(), leaves_.end(),
                                    [this](uint64_t bid) { return checker_.blockBytes(bid, false).has_value(); });
}

std::vector<uint32_t> CheckedNode::subnodeNids() const {
  std::vector<uint32_t> nids;
  for (const auto& [nid, bids] : subnodes_) nids.push_back(nid);
  return nids;
}

// The order of the steps is fixed: read the stored bytes, inflate them, then decode. CRC and
// trailer are not looked at here; checkBlocks has reported on those.
std::optional<std::vector<uint8_t>> Checker::blockBytes(uint64_t bid, bool decode) const {
  const auto found = blocks_.find(normalizeBid(bid));
  if (found == blocks_.end() || found->second.cb == 0) return std::nullopt;
  const Block& block = found->second;
  std::vector<uint8_t> bytes(block.cb);
  if (!readAt(block.ib, bytes.data(), bytes.size())) return std::nullopt;
  if (block.cbInflated != block.cb) {
    std::vector<uint8_t> inflated;
    if (!veltra::ndb::inflateBlock(bytes.data(), bytes.size(), block.cbInflated, inflated)) return std::nullopt;
    bytes = std::move(inflated);
  }
  // Encoding applies to data blocks; internal blocks hold their BIDs and NIDs in plain form.
  if (decode && !isInternalBid(bid)) {
    using veltra::ndb::NodeEncoding;
    if (cryptMethod_ == veltra::ndb::cryptMethodOf(NodeEncoding::Permute)) {
      veltra::ndb::cryptPermute(bytes.data(), bytes.size(), false);
    }
    if (cryptMethod_ == veltra::ndb::cryptMethodOf(NodeEncoding::Cyclic)) {
      // The key is the low 32 bits of the BID with bit 0 cleared, so the same bytes under another
      // BID decode to something else.
      veltra::ndb::cryptCyclic(bytes.data(), bytes.size(), static_cast<uint32_t>(normalizeBid(bid)));
    }
  }
  return bytes;
}

// The rows of a table context by PidTagLtpRowId, each with its position in
// the row matrix; nothing (and a problem) when the node is no readable table,
// nothing (the structural checks named the fault) when its blocks are not
// all there.
// The row index names the rows; every name must lead to a matrix row that
// carries it.
std::unique_ptr<TableRows> Checker::tableRows(const CheckedNode& node, const char* owner, uint32_t ownerNid,
                                              const char* what) {
  if (!node.complete()) return nullptr;
  auto table = std::make_unique<TableRows>();
  if (!veltra::ltp::readTable(node, table->columns, table->cells)) {
    problem("%s 0x%X: its %s is not a readable table context", owner, ownerNid, what);
    return nullptr;
  }
  const auto idColumn = std::find(table->columns.begin(), table->columns.end(), veltra::ltp::kTagLtpRowId);
  if (idColumn == table->columns.end()) {
    problem("%s 0x%X: its %s has no PidTagLtpRowId column", owner, ownerNid, what);
    return nullptr;
  }
  const size_t idAt = static_cast<size_t>(idColumn - table->columns.begin());
  // The row id that a matrix row carries, or nothing when the position is beyond the matrix or the
  // cell holds no id.
  auto matrixId = [&](unsigned position) -> std::optional<uint32_t> {
    if (position >= table->cells.size() || table->cells[position][idAt].ulPropTag != veltra::ltp::kTagLtpRowId) {
      return std::nullopt;
    }
    return table->cells[position][idAt].Value.ul;
  };

  // Passed through the void pointer of enumerateBth, since a lambda that goes there as a plain
  // callback cannot capture. The row position takes 2 bytes in the ANSI layout and 4 in the
  // others.
  struct Index {
    std::vector<std::pair<uint32_t, uint32_t>> entries;  // dwRowID, dwRowIndex
    unsigned indexSize;
  } index{{}, layout_->kind == veltra::ndb::LayoutKind::Ansi ? 2u : 4u};
  const bool walked = veltra::ltp::enumerateBth(
      node,
      [](uint8_t, const uint8_t* key, uint32_t cbKey, const uint8_t* data, uint32_t cbEnt, void* context) {
        auto* found = static_cast<Index*>(context);
        // Records of another shape are passed over; the rows they would have named then show up in
        // the comparison of counts below.
        if (cbKey == 4 && cbEnt >= found->indexSize) {
          found->entries.emplace_back(veltra::ndb::loadLe(key, 4), veltra::ndb::loadLe(data, found->indexSize));
        }
        return 0;
      },
      &index);
  if (!walked) {
    problem("%s 0x%X: the row index of its %s cannot be read", owner, ownerNid, what);
    return nullptr;
  }
  for (const auto& [rowId, position] : index.entries) {
    if (!table->byId.emplace(rowId, position).second) {
      problem("%s 0x%X: its %s lists row 0x%X twice", owner, ownerNid, what, rowId);
    }
    // An empty optional is unequal to every id, so a position outside the matrix is caught by the
    // same comparison.
    if (matrixId(position) != rowId) {
      problem("%s 0x%X: its %s row index sends row 0x%X to matrix row %u, which does not carry it", owner, ownerNid,
              what, rowId, position);
      // The name stays in the map so that compareRows does not report the row as missing too,
      // while the impossible position makes compareCells pass it over.
      table->byId.erase(rowId);
      table->byId.emplace(rowId, UINT32_MAX);
    }
  }
  // Finds matrix rows that no index entry names. With 3 matrix rows and ids for 2 of them, the
  // table is reported.
  if (table->byId.size() != table->cells.size()) {
    problem("%s 0x%X: its %s row index names %zu rows, its row matrix holds %zu", owner, ownerNid, what,
            table->byId.size(), table->cells.size());
  }
  return table;
}

// Rows and nodes must name the same NIDs.
void Checker::compareRows(const char* owner, uint32_t ownerNid, const char* what, const TableRows& table,
                          const std::set<uint32_t>& nodes, const char* nodeKind) {
  for (const auto& [rowId, position] : table.byId) {
    if (nodes.count(rowId) != 0) continue;
    const auto listed = nodes_.find(rowId);
    // Separates a row for something absent from the node B-tree from a row for a node that exists
    // but does not belong to this owner.
    if (listed == nodes_.end()) {
      problem("%s 0x%X: its %s has a row for 0x%X, which is no node", owner, ownerNid, what, rowId);
    } else {
      problem("%s 0x%X: its %s has a row for 0x%X, which is not its %s (node parent 0x%X)", owner, ownerNid, what, rowId,
              nodeKind, listed->second.nidParent);
    }
  }
  for (uint32_t nid : nodes) {
    if (table.byId.count(nid) == 0) {
      problem("%s 0x%X: its %s has no row for its %s 0x%X", owner, ownerNid, what, nodeKind, nid);
    }
  }
}

// Whether two decoded values of the same tag are equal; multi-valued and
// unusual types count as equal (they are not compared).
bool sameValue(const veltra::prop::SPropValue& a, const veltra::prop::SPropValue& b) {
  namespace prop = veltra::prop;
  switch (a.ulPropTag & 0xFFFF) {
    case prop::PT_I2:
      return a.Value.i == b.Value.i;
    case prop::PT_LONG:
      return a.Value.l == b.Value.l;
    case prop::PT_BOOLEAN:
      // Any nonzero value is true, so two different nonzero values are still equal.
      return (a.Value.b != 0) == (b.Value.b != 0);
    case prop::PT_I8:
      return a.Value.li == b.Value.li;
    case prop::PT_SYSTIME:
      return a.Value.ft.dwLowDateTime == b.Value.ft.dwLowDateTime && a.Value.ft.dwHighDateTime == b.Value.ft.dwHighDateTime;
    case prop::PT_STRING8:
      return std::strcmp(a.Value.lpszA, b.Value.lpszA) == 0;
    case prop::PT_UNICODE:
      return std::u16string_view(a.Value.lpszW) == std::u16string_view(b.Value.lpszW);
    case prop::PT_BINARY:
      // With no bytes to compare, memcmp is not called, and the pointers may then be null.
      return a.Value.bin.cb == b.Value.bin.cb &&
             (a.Value.bin.cb == 0 || std::memcmp(a.Value.bin.lpb, b.Value.bin.lpb, a.Value.bin.cb) == 0);
    default:
      return true;
  }
}

// The columns a row must agree on with the node it names, when both hold
// them: what a mail client shows of the folder, message or attachment from
// the table alone. Other columns may legitimately differ or be the table's
// own: the client's contents tables hold a message size of their own and
// change keys, status and modification times the message node lacks.
bool identityColumn(veltra::prop::ULONG tag) {
  // Compares the property id alone, without the type. compareCells looks up the full tag
  // afterwards, so a string held in two different types is not compared.
  switch (tag >> 16) {
    case 0x3001:  // PidTagDisplayName
    case 0x3602:  // PidTagContentCount
    case 0x3603:  // PidTagContentUnreadCount
    case 0x360A:  // PidTagSubfolders
    case 0x0037:  // PidTagSubject
    case 0x001A:  // PidTagMessageClass
    case 0x0E07:  // PidTagMessageFlags
    case 0x3704:  // PidTagAttachFilename
    case 0x3707:  // PidTagAttachLongFilename
    case 0x3705:  // PidTagAttachMethod
      return true;
    default:
      return false;
  }
}

// The identity cells of a row must hold what the node it names holds under
// the same tag.
void Checker::compareCells(const char* owner, uint32_t ownerNid, const char* what, const TableRows& table,
                           uint32_t rowId, const veltra::ltp::NodeSource& node) {
  // at() throws for an unknown row, so rowId has to come from this table's byId, as it does in
  // both callers.
  const unsigned position = table.byId.at(rowId);
  // Covers the UINT32_MAX that tableRows enters for rows it could not match.
  if (position >= table.cells.size()) return;
  uint32_t count = 0;
  veltra::prop::SPropValue* props = nullptr;
  if (!veltra::ltp::readAllProperties(node, count, props)) return;
  std::map<veltra::prop::ULONG, const veltra::prop::SPropValue*> byTag;
  for (uint32_t i = 0; i < count; ++i) byTag.emplace(props[i].ulPropTag, &props[i]);
  const veltra::prop::SPropValue* row = table.cells[position];
  for (size_t i = 0; i < table.columns.size(); ++i) {
    const veltra::prop::ULONG tag = table.columns[i];
    // A cell whose tag differs from its column's holds no value of that property, so there is
    // nothing to compare.
    if (!identityColumn(tag) || row[i].ulPropTag != tag) continue;
    const auto found = byTag.find(tag);
    if (found != byTag.end() && !sameValue(row[i], *found->second)) {
      problem("%s 0x%X: its %s row for 0x%X holds another value of property 0x%08X than the node", owner, ownerNid,
              what, rowId, tag);
    }
  }
  // byTag points into this array, so it is released after the last comparison; a new early return
  // above would have to release it as well.
  veltra::prop::MAPIFreeBuffer(props);
}

// A property of type PT_LONG or PT_BOOLEAN, when the node holds it.
std::optional<uint32_t> numberProperty(const veltra::ltp::NodeSource& node, uint32_t tag) {
  veltra::prop::SPropValue* prop = nullptr;
  if (!veltra::ltp::readProperty(node, tag, prop)) return std::nullopt;
  // Booleans become exactly 0 or 1, which the PidTagSubfolders comparison in checkFolder depends
  // on.
  const uint32_t value = (tag & 0xFFFF) == veltra::prop::PT_BOOLEAN ? uint32_t{prop->Value.b != 0} : prop->Value.ul;
  veltra::prop::MAPIFreeBuffer(prop);
  return value;
}

void Checker::checkFolder(uint32_t nid, const std::map<uint32_t, std::vector<uint32_t>>& children) {
  ++foldersChecked_;
  std::set<uint32_t> subfolders, messages, associated;
  if (const auto found = children.find(nid); found != children.end()) {
    for (uint32_t child : found->second) {
      // The low 5 bits of a NID tell what kind of child it is; other kinds, such as the folder's
      // own tables, fall through all three tests.
      const uint8_t type = child & 0x1F;
      if (type == kNidTypeNormalFolder || type == kNidTypeSearchFolder) subfolders.insert(child);
      if (type == kNidTypeNormalMessage) messages.insert(child);
      if (type == kNidTypeAssocMessage) associated.insert(child);
    }
  }
  struct Table {
    uint8_t type;
    const char* what;
    // Refers to the sets filled above, so those must be complete before the array is built. The
    // order of the entries matters too: tables[0] and tables[1] are used by index further down.
    const std::set<uint32_t>& nodes;
    const char* nodeKind;
    std::unique_ptr<TableRows> rows;
  } tables[] = {{kNidTypeHierarchyTable, "hierarchy table", subfolders, "subfolder", {}},
                {kNidTypeContentsTable, "contents table", messages, "message", {}},
                {kNidTypeAssocContentsTable, "associated contents table", associated, "associated message", {}}};
  for (Table& table : tables) {
    // A folder's tables share its index and differ in the type bits: folder 0x122 has its
    // hierarchy table at 0x120 | 0x0D = 0x12D.
    const uint32_t tableNid = (nid & ~0x1Fu) | table.type;
    const auto node = nodes_.find(tableNid);
    if (node == nodes_.end()) {
      problem("folder 0x%X: its %s node 0x%X is missing", nid, table.what, tableNid);
      continue;
    }
    table.rows = tableRows(CheckedNode(*this, node->second.bidData, node->second.bidSub), "folder", nid, table.what);
    if (!table.rows) continue;
    compareRows("folder", nid, table.what, *table.rows, table.nodes, table.nodeKind);
    for (const auto& [rowId, position] : table.rows->byId) {
      // Strangers were reported by compareRows. What passes is in the set of children, which comes
      // from nodes_, so the at() below finds it.
      if (table.nodes.count(rowId) == 0) continue;
      const NbtEntry& child = nodes_.at(rowId);
      compareCells("folder", nid, table.what, *table.rows, rowId, CheckedNode(*this, child.bidData, child.bidSub));
    }
  }

  const auto self = nodes_.find(nid);
  const CheckedNode folder(*this, self->second.bidData, self->second.bidSub);
  uint32_t unread = 0;
  for (uint32_t message : messages) {
    const auto node = nodes_.find(message);
    // Unread messages are counted from the message nodes, not from the table, so the folder's
    // count is tested against an independent source. A message without flags is not counted as
    // unread.
    const auto flags = numberProperty(CheckedNode(*this, node->second.bidData, node->second.bidSub), kTagMessageFlags);
    if (flags && (*flags & kMessageFlagRead) == 0) ++unread;
  }
  const auto& contents = tables[1].rows;
  // Compared when the folder has the property and the table could be read; a missing count is not
  // a problem here.
  if (const auto count = numberProperty(folder, kTagContentCount);
      count && contents && *count != contents->byId.size()) {
    problem("folder 0x%X: PidTagContentCount %u, but its contents table has %zu rows", nid, *count,
            contents->byId.size());
  }
  if (const auto count = numberProperty(folder, kTagContentUnread); count && *count != unread) {
    problem("folder 0x%X: PidTagContentUnreadCount %u, but %u of its messages are unread", nid, *count, unread);
  }
  const auto& hierarchy = tables[0].rows;
  // The flag is 0 or 1 and is held against whether there are rows: a flag of 1 with an empty
  // table, or 0 with three rows, is reported.
  if (const auto flag = numberProperty(folder, kTagSubfolders);
      flag && hierarchy && *flag != !hierarchy->byId.empty()) {
    problem("folder 0x%X: PidTagSubfolders is %s, but its hierarchy table has %zu rows", nid, *flag ? "true" : "false",
            hierarchy->byId.size());
  }
}

// Checks a message's tables against its subnodes, and so on down the
// messages embedded in its attachments (`owner` names the kind for the
// messages; an embedded one is named by its subnode NID).
void Checker::checkMessage(const CheckedNode& message, const char* owner, uint32_t nid, unsigned depth) {
  ++messagesChecked_;
  std::set<uint32_t> attachments;
  bool haveAttachmentTable = false, haveRecipientTable = false;
  for (uint32_t subnode : message.subnodeNids()) {
    if ((subnode & 0x1F) == kNidTypeAttachment) attachments.insert(subnode);
    haveAttachmentTable = haveAttachmentTable || subnode == kNidAttachmentTable;
    haveRecipientTable = haveRecipientTable || subnode == kNidRecipientTable;
  }
  // The mail client writes no recipient table for items that have no
  // recipients (contacts, for instance); one that is there must be sound.
  if (haveRecipientTable) tableRows(*message.child(kNidRecipientTable), owner, nid, "recipient table");
  if (!haveAttachmentTable) {
    if (!attachments.empty()) {
      problem("%s 0x%X: %zu attachment subnodes, but no attachment table (subnode 0x%X)", owner, nid,
              attachments.size(), kNidAttachmentTable);
    }
  } else if (const auto table = tableRows(*message.child(kNidAttachmentTable), owner, nid, "attachment table")) {
    compareRows(owner, nid, "attachment table", *table, attachments, "attachment subnode");
    for (const auto& [rowId, position] : table->byId) {
      // Rows without a subnode were reported by compareRows, and child() would be null for them.
      if (attachments.count(rowId) != 0) {
        compareCells(owner, nid, "attachment table", *table, rowId, *message.child(rowId));
      }
    }
  }
  // The tables of this message have been checked by now; just the descent into deeper embedded
  // messages stops, without a report.
  if (depth >= kMaxTreeDepth) return;
  for (uint32_t attachmentNid : attachments) {
    const std::unique_ptr<CheckedNode> attachment = message.child(attachmentNid);
    // A missing method is an empty optional and unequal to the constant, so such attachments are
    // skipped as well.
    if (numberProperty(*attachment, kTagAttachMethod) != kAttachEmbeddedMessage) continue;
    veltra::prop::SPropValue* object = nullptr;
    if (!veltra::ltp::readProperty(*attachment, kTagAttachDataObject, object)) continue;
    // The low 32 bits of the object value are taken as the NID of the embedded message. It is a
    // subnode of the attachment, not of the message, hence the lookup in attachment below.
    const auto embeddedNid = static_cast<uint32_t>(object->Value.li);
    veltra::prop::MAPIFreeBuffer(object);
    if (const std::unique_ptr<CheckedNode> embedded = attachment->child(embeddedNid)) {
      checkMessage(*embedded, "embedded message", embeddedNid, depth + 1);
    } else {
      problem("%s 0x%X: attachment 0x%X names embedded message subnode 0x%X, which it does not hold", owner, nid,
              attachmentNid, embeddedNid);
    }
  }
}

void Checker::checkTables() {
  std::map<uint32_t, std::vector<uint32_t>> children;
  for (const auto& [nid, node] : nodes_) {
    // A node that names itself as parent, as the root folder does, would otherwise be expected as
    // a row in its own hierarchy table.
    if (node.nidParent != nid) children[node.nidParent].push_back(nid);
  }
  for (const auto& [nid, node] : nodes_) {
    const uint8_t type = nid & 0x1F;
    // Search folders are expected as rows in their parent's hierarchy table, but their own tables
    // are not examined.
    if (type == kNidTypeNormalFolder) checkFolder(nid, children);
    if (type == kNidTypeNormalMessage || type == kNidTypeAssocMessage) {
      checkMessage(CheckedNode(*this, node.bidData, node.bidSub), "message", nid, 0);
    }
  }
}

// Returns the count, or -1 when the header gives no layout. The steps build on each other: the
// walks fill the maps, checkBlocks tests blocks and completes the claims, and the allocation maps
// and tables are compared with the result.
long Checker::run() {
  if (!checkHeader()) return -1;
  const auto& h = layout_->header;
  const uint8_t* bytes = header_.data();
  const auto nbtRoot = veltra::ndb::Bref::read(*layout_, bytes + h.rootNbtOffset);
  const auto bbtRoot = veltra::ndb::Bref::read(*layout_, bytes + h.rootBbtOffset);
  // Roots have no parent page, so there is no expected level, no separator and no one to receive
  // the first key.
  walkTree(bbtRoot.bid, bbtRoot.ib, veltra::ndb::kPageTypeBbt, -1, 0, false, nullptr, 0);
  walkTree(nbtRoot.bid, nbtRoot.ib, veltra::ndb::kPageTypeNbt, -1, 0, false, nullptr, 0);
  checkBlocks();
  checkAllocationMaps();
  checkCounters();
  if (tables_) checkTables();
  say("nodes: %zu, blocks: %zu, B-tree pages: %zu, encoding: %u\n", nodes_.size(), blocks_.size(),
              pageBids_.size(), cryptMethod_);
  if (tables_) say("tables checked: %zu folders, %zu messages\n", foldersChecked_, messagesChecked_);
  return problems_;
}

}  // namespace

namespace pelorin::tools {

// The descriptor stays open and belongs to the caller. fileSize is taken as the true size: it
// bounds every read and is compared with the size in the header.
long checkPst(int fd, uint64_t fileSize, const PstCheckOptions& options) {
  return Checker(fd, fileSize, options).run();
}

long checkPst(const std::string& path, const PstCheckOptions& options) {
  const int fd = ::open(path.c_str(), O_RDONLY | O_CLOEXEC);
  if (fd < 0) return -1;
  struct stat info {};
  // Other kinds of file, such as pipes or directories, give no size the check could rely on and
  // answer -1, like a file that cannot be opened.
  const long problems = ::fstat(fd, &info) == 0 && S_ISREG(info.st_mode)
                            ? checkPst(fd, static_cast<uint64_t>(info.st_size), options)
                            : -1;
  ::close(fd);
  return problems;
}

}  // namespace pelorin::tools
