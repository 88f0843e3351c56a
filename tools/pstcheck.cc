// pstcheck: a strict structural checker of PST files.
//
//   pstcheck FILE [--quiet]
//
// Unlike the recovery reader, which trusts nothing and takes what validates,
// this tool trusts the header and walks the file the way a mail client does,
// reporting every deviation from the format: header CRCs and counters, the
// signature and CRC of every B-tree page and block, key order and separator
// keys of both B-trees, reference counts, data and subnode trees, and the
// allocation maps (every block and page allocated exactly once, nothing else
// allocated). Exit status 0 only when nothing is wrong, 1 when problems were
// found, 2 when the file cannot be checked at all.
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cinttypes>
#include <cstdarg>
#include <cstdio>
#include <cstring>
#include <map>
#include <set>
#include <string>
#include <unordered_map>
#include <vector>

#include "engine/ndb/allocation_layout.h"
#include "engine/ndb/codec.h"
#include "engine/ndb/layout.h"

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
constexpr unsigned kMaxTreeDepth = 8;  // guards against self-referencing trees

class Checker {
 public:
  Checker(int fd, uint64_t fileSize, bool quiet) : fd_(fd), fileSize_(fileSize), quiet_(quiet) {}

  // Answers the number of problems found, or -1 when the file cannot be read as a PST.
  long run();

 private:
  struct Block {
    uint64_t ib = 0;
    uint16_t cb = 0;
    uint16_t cRef = 0;
    unsigned references = 0;
  };

  void problem(const char* format, ...) __attribute__((format(printf, 2, 3)));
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

  int fd_;
  uint64_t fileSize_;
  bool quiet_;
  long problems_ = 0;

  const NdbLayout* layout_ = nullptr;
  std::vector<uint8_t> header_;
  uint8_t cryptMethod_ = 0;
  bool amapValid_ = false;

  std::map<uint64_t, Block> blocks_;     // BBT leaf entries by BID
  std::map<uint32_t, NbtEntry> nodes_;   // NBT leaf entries by NID
  std::set<uint64_t> pageBids_;
  uint64_t maxPageBid_ = 0;
  // Who owns each 64-byte slot from the first AMap on; empty = free.
  std::unordered_map<uint64_t, std::string> owners_;
};

void Checker::problem(const char* format, ...) {
  ++problems_;
  if (quiet_) return;
  va_list args;
  va_start(args, format);
  std::fputs("problem: ", stdout);
  std::vprintf(format, args);
  std::fputc('\n', stdout);
  va_end(args);
}

bool Checker::readAt(uint64_t offset, void* buffer, size_t length) const {
  if (offset > fileSize_ || length > fileSize_ - offset) return false;
  size_t done = 0;
  while (done < length) {
    ssize_t got = ::pread(fd_, static_cast<char*>(buffer) + done, length - done,
                          static_cast<off_t>(offset + done));
    if (got <= 0) return false;
    done += static_cast<size_t>(got);
  }
  return true;
}

bool Checker::checkHeader() {
  header_.assign(564, 0);
  if (!readAt(0, header_.data(), std::min<uint64_t>(564, fileSize_)) && fileSize_ < 564) {
    std::printf("error: file too short for a PST header (%" PRIu64 " bytes)\n", fileSize_);
    return false;
  }
  if (loadU32(header_.data()) != veltra::ndb::kHeaderMagic) {
    std::printf("error: no PST header magic \"!BDN\" at offset 0\n");
    return false;
  }
  const uint16_t version = veltra::ndb::loadU16(header_.data() + 10);
  if (version == 14 || version == 15) {
    layout_ = &veltra::ndb::ansiLayout();
  } else if (version >= 23 && version < 36) {
    layout_ = &veltra::ndb::unicodeLayout();
  } else {
    std::printf("error: header version %u is not a layout this checker knows (14/15 ANSI, 23 Unicode)\n",
                version);
    return false;
  }
  const auto& h = layout_->header;
  std::printf("layout: %s (wVer %u)\n", layout_->name, version);

  const uint8_t* bytes = header_.data();
  const uint16_t magicClient = static_cast<uint16_t>(h.magicClient.read(bytes));
  if (magicClient != 0x4D53 && magicClient != 0x4F53) problem("header: wMagicClient 0x%04X is neither \"SM\" nor \"SO\"", magicClient);
  if (computeCrc(0, bytes + 8, h.partialCrcLength) != loadU32(bytes + h.partialCrcOffset)) {
    problem("header: dwCRCPartial does not match the header bytes");
  }
  if (h.crcOffset != h.partialCrcOffset && computeCrc(0, bytes + h.crcStart, h.crcLength) != loadU32(bytes + h.crcOffset)) {
    problem("header: dwCRCFull does not match the header bytes");
  }
  cryptMethod_ = static_cast<uint8_t>(h.cryptMethod.read(bytes));
  if (cryptMethod_ > 2) problem("header: bCryptMethod %u is not 0, 1 or 2", cryptMethod_);
  if (h.sentinel.read(bytes) != 0x80) problem("header: bSentinel is not 0x80");
  const uint64_t amapValid = h.amapValid.read(bytes);
  amapValid_ = amapValid == 1 || amapValid == 2;
  if (amapValid > 2) problem("header: fAMapValid %" PRIu64 " is not 0, 1 or 2", amapValid);
  if (h.fileEof.read(bytes) != fileSize_) {
    problem("header: ibFileEof %" PRIu64 " differs from the file size %" PRIu64, h.fileEof.read(bytes), fileSize_);
  }
  return true;
}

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
    auto [it, inserted] = owners_.emplace(slot, what);
    if (!inserted) {
      problem("%s at 0x%" PRIx64 " overlaps %s", what.c_str(), offset, it->second.c_str());
      return;
    }
  }
}

void Checker::walkTree(uint64_t bid, uint64_t ib, uint8_t ptype, int expectedLevel, uint64_t lowerKey,
                       bool haveLowerKey, uint64_t* firstKey, unsigned depth) {
  const char* treeName = ptype == veltra::ndb::kPageTypeNbt ? "NBT" : "BBT";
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
  if (tail.wSig != computeSig(ib, bid)) problem("%s: page at 0x%" PRIx64 " has a wrong signature", treeName, ib);
  if (expectedLevel >= 0 && tail.cLevel != expectedLevel) {
    problem("%s: page at 0x%" PRIx64 " has level %u, expected %d", treeName, ib, tail.cLevel, expectedLevel);
  }
  if (!pageBids_.insert(bid).second) problem("%s: page bid 0x%" PRIx64 " is used twice", treeName, bid);
  maxPageBid_ = std::max(maxPageBid_, bid);
  claim(ib, layout_->pageSize, std::string(treeName) + " page");
  checkPageAsLeafOrIndex(page, tail, ib, ptype, lowerKey, haveLowerKey, firstKey, depth);
}

void Checker::checkPageAsLeafOrIndex(const std::vector<uint8_t>& page, const PageTail& tail, uint64_t ib,
                                     uint8_t ptype, uint64_t lowerKey, bool haveLowerKey,
                                     uint64_t* firstKey, unsigned depth) {
  const bool nbt = ptype == veltra::ndb::kPageTypeNbt;
  const char* treeName = nbt ? "NBT" : "BBT";
  const unsigned entrySize = layout_->pageEntrySize(tail.cLevel, ptype);
  if (tail.cbEnt != entrySize || tail.cEntMax != layout_->pageEntryArea / entrySize) {
    problem("%s: page at 0x%" PRIx64 " declares cbEnt %u, cEntMax %u", treeName, ib, tail.cbEnt, tail.cEntMax);
    return;
  }
  if (tail.cEnt > tail.cEntMax) {
    problem("%s: page at 0x%" PRIx64 " holds %u entries, more than %u", treeName, ib, tail.cEnt, tail.cEntMax);
    return;
  }
  if (tail.cEnt == 0 && depth > 0) problem("%s: page at 0x%" PRIx64 " is empty", treeName, ib);
  uint64_t previous = 0;
  for (unsigned i = 0; i < tail.cEnt; ++i) {
    const uint8_t* entry = page.data() + i * entrySize;
    uint64_t key = 0;
    if (tail.cLevel > 0) {
      const BtEntry bt = BtEntry::read(*layout_, entry);
      key = bt.btkey;
      uint64_t childFirst = 0;
      walkTree(bt.bref.bid, bt.bref.ib, ptype, tail.cLevel - 1, key, true, &childFirst, depth + 1);
      if (childFirst != key) {
        problem("%s: separator key 0x%" PRIx64 " at 0x%" PRIx64 " differs from the first key 0x%" PRIx64 " of its child",
                treeName, key, ib, childFirst);
      }
    } else if (nbt) {
      const NbtEntry node = NbtEntry::read(*layout_, entry);
      key = node.nid;
      nodes_[node.nid] = node;
    } else {
      const BbtEntry leaf = BbtEntry::read(*layout_, entry);
      key = leaf.bref.bid;
      if (normalizeBid(leaf.bref.bid) != leaf.bref.bid) problem("BBT: entry for bid 0x%" PRIx64 " has bit 0 set", leaf.bref.bid);
      Block& block = blocks_[normalizeBid(leaf.bref.bid)];
      block.ib = leaf.bref.ib;
      block.cb = leaf.cb;
      block.cRef = leaf.cRef;
    }
    if (i == 0) {
      if (firstKey != nullptr) *firstKey = key;
      if (haveLowerKey && key < lowerKey) problem("%s: key 0x%" PRIx64 " at 0x%" PRIx64 " lies below its separator", treeName, key, ib);
    } else if (key <= previous) {
      problem("%s: keys out of order at 0x%" PRIx64 " (0x%" PRIx64 " after 0x%" PRIx64 ")", treeName, ib, key, previous);
    }
    previous = key;
  }
}

std::vector<uint8_t> Checker::readBlock(uint64_t bid, const char* role, uint32_t nid) {
  auto found = blocks_.find(normalizeBid(bid));
  if (found == blocks_.end()) {
    problem("node 0x%X: %s bid 0x%" PRIx64 " is not in the block B-tree", nid, role, bid);
    return {};
  }
  const Block& block = found->second;
  const uint32_t aligned = layout_->alignedBlockSize(block.cb);
  std::vector<uint8_t> bytes(aligned);
  if (!readAt(block.ib, bytes.data(), aligned)) return {};  // reported by checkBlocks
  bytes.resize(block.cb);
  return bytes;
}

void Checker::reference(uint64_t bid, uint32_t nid, const char* role) {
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
  if (!isInternalBid(bid)) {
    auto found = blocks_.find(normalizeBid(bid));
    return found == blocks_.end() ? 0 : found->second.cb;
  }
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
    if (header.cLevel == 1 && i + 1 < header.cEnt && childSize != layout_->maxBlockDataSize) {
      problem("node 0x%X: data block %u of XBLOCK 0x%" PRIx64 " holds %" PRIu64 " bytes, not a full block", nid, i, bid, childSize);
    }
    total += childSize;
  }
  if (total != header.lcbTotal) {
    problem("node 0x%X: XBLOCK 0x%" PRIx64 " says lcbTotal %u, its children hold %" PRIu64, nid, bid, header.lcbTotal, total);
  }
  return total;
}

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

void Checker::checkBlocks() {
  for (auto& [bid, block] : blocks_) {
    const uint32_t aligned = layout_->alignedBlockSize(block.cb);
    std::vector<uint8_t> bytes(aligned);
    if (block.cb == 0 || aligned > layout_->maxBlockSize) {
      problem("block 0x%" PRIx64 ": size %u is impossible", bid, block.cb);
      continue;
    }
    if (!readAt(block.ib, bytes.data(), aligned)) {
      problem("block 0x%" PRIx64 " at 0x%" PRIx64 " lies outside the file", bid, block.ib);
      continue;
    }
    const BlockTrailer trailer = BlockTrailer::read(*layout_, bytes.data() + aligned - layout_->trailerSize);
    if (trailer.cb != block.cb) problem("block 0x%" PRIx64 ": trailer cb %u, block B-tree says %u", bid, trailer.cb, block.cb);
    if (normalizeBid(trailer.bid) != bid) problem("block 0x%" PRIx64 " at 0x%" PRIx64 ": trailer names bid 0x%" PRIx64, bid, block.ib, trailer.bid);
    if (trailer.wSig != computeSig(block.ib, bid)) problem("block 0x%" PRIx64 ": wrong signature", bid);
    if (computeCrc(0, bytes.data(), block.cb) != trailer.crc) problem("block 0x%" PRIx64 " at 0x%" PRIx64 ": CRC mismatch", bid, block.ib);
    claim(block.ib, aligned, "block");
  }

  for (const auto& [nid, node] : nodes_) {
    reference(node.bidData, nid, "data");
    reference(node.bidSub, nid, "subnodes");
    if (node.bidData != 0) checkDataTree(node.bidData, nid, 1);
    if (node.bidSub != 0) checkSubnodeTree(node.bidSub, nid, 1);
    if (node.nidParent != 0 && nodes_.count(node.nidParent) == 0) {
      problem("node 0x%X: parent 0x%X is not in the node B-tree", nid, node.nidParent);
    }
  }

  // Each reference holds one count; the block B-tree's own entry holds one more.
  for (const auto& [bid, block] : blocks_) {
    if (block.references == 0) {
      problem("block 0x%" PRIx64 " is not referenced by any node (leaked)", bid);
    } else if (block.cRef != block.references + 1) {
      problem("block 0x%" PRIx64 ": cRef %u, but %u references + 1 expected", bid, block.cRef, block.references);
    }
  }
}

void Checker::checkAllocationMaps() {
  const auto& h = layout_->header;
  const uint8_t* bytes = header_.data();
  uint64_t lastAMap = 0;
  uint64_t amapFree = 0;
  // Map pages (AMap, PMap, FMap, FPMap) own their page; their BID is their offset.
  auto checkMapPage = [&](uint64_t ib, uint8_t ptype, const char* name, std::vector<uint8_t>& page) {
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
    if (!checkMapPage(amap, kPageTypeAMap, "AMap", page)) continue;
    const uint8_t* bits = page.data() + veltra::ndb::mapBytesOffset(*layout_);
    for (unsigned slot = 0; slot < 496 * 8; ++slot) {
      const uint64_t offset = amap + uint64_t{slot} * 64;
      const bool allocated = (bits[slot / 8] & (0x80u >> (slot % 8))) != 0;  // first slot in the high bit
      const bool owned = owners_.count(offset) != 0 || slot < 8;
      if (offset >= fileSize_) {
        if (allocated) problem("AMap at 0x%" PRIx64 " marks slot 0x%" PRIx64 " beyond the end of the file", amap, offset);
        continue;
      }
      if (!allocated) ++amapFree;
      if (!amapValid_) continue;
      if (allocated && !owned) {
        // PMap, FMap and FPMap pages are allocated out of the data section like blocks.
        std::vector<uint8_t> other(512);
        const bool mapPage = offset % 512 == 0 && readAt(offset, other.data(), 512) &&
                             [&] {
                               const PageTail tail = PageTail::read(*layout_, other.data());
                               return (tail.ptype == kPageTypePMap || tail.ptype == kPageTypeFMap ||
                                       tail.ptype == kPageTypeFPMap) &&
                                      tail.bid == offset;
                             }();
        if (mapPage) {
          for (unsigned k = 0; k < 8; ++k) owners_.emplace(offset + k * 64, "map page");
          continue;
        }
        if (leakEnd != offset) {
          reportLeak();
          leakStart = offset;
        }
        leakEnd = offset + 64;
      } else if (!allocated && owned) {
        problem("%s at slot 0x%" PRIx64 " is not marked allocated in the AMap", owners_[offset].c_str(), offset);
      }
    }
    if ((bits[0] & 0xFF) != 0xFF) problem("AMap at 0x%" PRIx64 " does not mark its own page allocated", amap);
  }
  reportLeak();
  for (uint64_t amapIndex = 0; veltra::ndb::amapOffset(amapIndex) < fileSize_; ++amapIndex) {
    if (veltra::ndb::hasPMap(amapIndex)) checkMapPage(veltra::ndb::pmapOffset(amapIndex), kPageTypePMap, "PMap", page);
  }
  if (h.amapLast.read(bytes) != lastAMap) {
    problem("header: ibAMapLast 0x%" PRIx64 ", but the last AMap lies at 0x%" PRIx64, h.amapLast.read(bytes), lastAMap);
  }
  if (amapValid_ && h.amapFree.read(bytes) != amapFree * 64) {
    problem("header: cbAMapFree %" PRIu64 ", but the AMaps leave %" PRIu64 " bytes free", h.amapFree.read(bytes), amapFree * 64);
  }
  if (!amapValid_) std::printf("note: the header marks the allocation maps invalid; they were not compared\n");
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

void Checker::checkCounters() {
  const auto& h = layout_->header;
  const uint8_t* bytes = header_.data();
  const uint64_t nextBid = h.nextBid.read(bytes);
  const uint64_t maxBid = blocks_.empty() ? 0 : blocks_.rbegin()->first;
  if (nextBid <= maxBid) problem("header: bidNextB 0x%" PRIx64 " is not above the largest block BID 0x%" PRIx64, nextBid, maxBid);
  const uint64_t nextPage = h.nextPage.read(bytes);
  if (nextPage <= maxPageBid_) problem("header: bidNextP 0x%" PRIx64 " is not above the largest page BID 0x%" PRIx64, nextPage, maxPageBid_);
  for (const auto& [nid, node] : nodes_) {
    const unsigned type = nid & 0x1F;
    const uint32_t counter = loadU32(bytes + h.rgnidOffset + 4 * type);
    // The counter holds the highest index handed out so far for its type.
    if ((nid >> 5) > counter) problem("header: rgnid[%u] = 0x%X lies below node 0x%X", type, counter, nid);
  }
}

long Checker::run() {
  if (!checkHeader()) return -1;
  const auto& h = layout_->header;
  const uint8_t* bytes = header_.data();
  const auto nbtRoot = veltra::ndb::Bref::read(*layout_, bytes + h.rootNbtOffset);
  const auto bbtRoot = veltra::ndb::Bref::read(*layout_, bytes + h.rootBbtOffset);
  walkTree(bbtRoot.bid, bbtRoot.ib, veltra::ndb::kPageTypeBbt, -1, 0, false, nullptr, 0);
  walkTree(nbtRoot.bid, nbtRoot.ib, veltra::ndb::kPageTypeNbt, -1, 0, false, nullptr, 0);
  checkBlocks();
  checkAllocationMaps();
  checkCounters();
  std::printf("nodes: %zu, blocks: %zu, B-tree pages: %zu, encoding: %u\n", nodes_.size(), blocks_.size(),
              pageBids_.size(), cryptMethod_);
  return problems_;
}

}  // namespace

int main(int argc, char** argv) {
  const char* path = nullptr;
  bool quiet = false;
  for (int i = 1; i < argc; ++i) {
    if (std::strcmp(argv[i], "--quiet") == 0) {
      quiet = true;
    } else if (path == nullptr && argv[i][0] != '-') {
      path = argv[i];
    } else {
      path = nullptr;
      break;
    }
  }
  if (path == nullptr) {
    std::fprintf(stderr, "usage: pstcheck FILE [--quiet]\n");
    return 2;
  }
  const int fd = ::open(path, O_RDONLY | O_CLOEXEC);
  struct stat info {};
  if (fd < 0 || ::fstat(fd, &info) != 0 || !S_ISREG(info.st_mode)) {
    std::fprintf(stderr, "pstcheck: cannot open %s as a regular file: %s\n", path,
                 fd < 0 ? std::strerror(errno) : "not a regular file");
    if (fd >= 0) ::close(fd);
    return 2;
  }
  Checker checker(fd, static_cast<uint64_t>(info.st_size), quiet);
  const long problems = checker.run();
  ::close(fd);
  if (problems < 0) return 2;
  std::printf("%ld problem%s found\n", problems, problems == 1 ? "" : "s");
  return problems == 0 ? 0 : 1;
}
