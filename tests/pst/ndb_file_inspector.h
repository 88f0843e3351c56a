// A strict, independent reading of a node database file for the writer's
// tests: it checks the header and its CRCs, every B-tree page (CRC, signature,
// entry sizes, key order, separator keys), every block (trailer, CRC,
// signature), the reference counts against the references actually found, and
// that the allocation maps mark exactly the space that pages and blocks use.
// It also reads node data and subnode trees back.
#pragma once

#include <cstdint>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <map>
#include <set>
#include <string>
#include <vector>

#include "engine/ndb/allocation_layout.h"
#include "engine/ndb/codec.h"
#include "engine/ndb/layout.h"
#include "engine/pst/node_content.h"

namespace pelorin::test {

// The constructor does all the checking and collects findings as text instead of stopping at the
// first one. The maps of nodes and blocks it fills then serve content(), which follows BIDs
// through them and can add findings of its own.
class NdbFileInspector {
 public:
  explicit NdbFileInspector(const std::filesystem::path& path) {
    std::ifstream in(path, std::ios::binary);
    bytes_.assign(std::istreambuf_iterator<char>(in), {});
    inspect();
  }

  // Empty when every check held. Read it again after content(), which appends to the same list.
  const std::vector<std::string>& problems() const { return problems_; }
  // Needs a file whose header was accepted; until then there is no layout to refer to. The same
  // holds for rgnid().
  const veltra::ndb::NdbLayout& layout() const { return *layout_; }
  const std::map<uint32_t, veltra::ndb::NbtEntry>& nodes() const { return nodes_; }
  const std::map<uint64_t, veltra::ndb::BbtEntry>& blocks() const { return blocks_; }
  uint64_t header(const veltra::ndb::Field& field) const { return field.read(bytes_.data()); }
  uint32_t rgnid(unsigned type) const {
    return uint32_t(veltra::ndb::loadLe(bytes_.data() + layout_->header.rgnidOffset + 4 * type, 4));
  }
  uint64_t fileSize() const { return bytes_.size(); }

  // The node's data and subnodes as stored.
  veltra::pst::NodeContent content(uint32_t nid) {
    // An unknown NID is recorded as a problem and gives empty content, so a test should look at
    // problems() as well as at the result.
    veltra::pst::NodeContent result;
    auto it = nodes_.find(nid);
    if (it == nodes_.end()) {
      problem("node " + std::to_string(nid) + " is not in the node B-tree");
      return result;
    }
    result.data = data(it->second.bidData);
    result.subnodes = subnodes(it->second.bidSub);
    return result;
  }

 private:
  using Bref = veltra::ndb::Bref;

  void problem(const std::string& text) { problems_.push_back(text); }
  // A range past the end is recorded and answered with zeros instead of null, so the caller's
  // remaining checks still run. The zeros are shared between calls.
  const uint8_t* at(uint64_t offset, uint64_t size) {
    if (offset + size > bytes_.size()) {
      problem("read past the end of the file at " + std::to_string(offset));
      static std::vector<uint8_t> zeros(8192);
      return zeros.data();
    }
    return bytes_.data() + offset;
  }

  // The order matters. The layout comes first because every field is read through it, then map
  // pages, trees and blocks claim their space, and only then can reference counts and AMap bits be
  // compared with the totals.
  void inspect() {
    using namespace veltra::ndb;
    // Without a recognisable header nothing else can be interpreted, so this return leaves the
    // layout null and both maps empty.
    if (bytes_.size() < 564 || loadU32(bytes_.data()) != kHeaderMagic) {
      problem("no header");
      return;
    }
    const uint16_t version = loadU16(bytes_.data() + 10);
    layout_ = version >= 23 ? &unicodeLayout() : &ansiLayout();
    const HeaderLayout& h = layout_->header;
    const uint8_t* p = bytes_.data();
    if (loadU32(p + h.partialCrcOffset) != computeCrc(0, p + h.crcStart, h.partialCrcLength)) problem("dwCRCPartial");
    if (loadU32(p + h.crcOffset) != computeCrc(0, p + h.crcStart, h.crcLength)) problem("dwCRCFull");
    if (h.sentinel.read(p) != 0x80) problem("bSentinel");
    if (h.fileEof.read(p) != bytes_.size()) problem("ibFileEof differs from the file size");
    // Counts the whole AMap ranges after the first AMap offset. The division rounds down, so the
    // next line reports a remainder separately.
    const uint64_t ranges = (bytes_.size() - kFirstAMapOffset) / kAMapCoverage;
    if ((bytes_.size() - kFirstAMapOffset) % kAMapCoverage != 0) problem("the file does not end at an AMap range");
    if (h.amapLast.read(p) != amapOffset(ranges - 1)) problem("ibAMapLast");
    crypt_ = uint8_t(h.cryptMethod.read(p));
    // One counter for each allocation unit of every range. It must have its size before the first
    // claim() below.
    used_.assign(ranges * kAMapUnits, 0);

    for (uint64_t r = 0; r < ranges; ++r) {
      // The allocation pages at the start of a range take space themselves, so the AMap has to
      // mark its own units too.
      claim(amapOffset(r), allocationPageCount(r) * kAllocationPageSize, "allocation pages");
      mapPage(amapOffset(r), kPageTypeAMap);
      if (hasPMap(r)) mapPage(pmapOffset(r), kPageTypePMap);
      if (hasFMap(r)) mapPage(fmapOffset(r), kPageTypeFMap);
      if (hasFPMap(r)) mapPage(fpmapOffset(r), kPageTypeFPMap);
    }
    if (layout_->kind == LayoutKind::Unicode) {
      // Only the Unicode layout is checked for a DList. It lies ahead of the first AMap, outside
      // the mapped space, and so is not claimed.
      const uint8_t* page = at(kDListOffset, 512);
      if (layout_->pagePtype.read(page) != kPageTypeDList) problem("DList page type");
      if (layout_->pageCrc.read(page) != computeCrc(0, page, layout_->pageCrcRange)) problem("DList CRC");
    }

    // Level -1 accepts any height for a root, and lower key 0 excludes no key. Both walks must end
    // before references are counted, since reference() looks BIDs up in the completed block map.
    walk(Bref::read(*layout_, p + h.rootBbtOffset), kPageTypeBbt, -1, 0);
    walk(Bref::read(*layout_, p + h.rootNbtOffset), kPageTypeNbt, -1, 0);
    for (auto& [bid, entry] : blocks_) checkBlock(entry);
    for (auto& [nid, entry] : nodes_) {
      if (entry.bidData) reference(entry.bidData, true);
      if (entry.bidSub) reference(entry.bidSub, true);
    }
    for (auto& [bid, entry] : blocks_) {
      // The stored count is one above the references found: a block used by one node has cRef 2,
      // and a block nobody refers to has cRef 1. The lookup creates a zero for such a block.
      if (entry.cRef != references_[bid] + 1) {
        problem("block " + std::to_string(bid) + " has cRef " + std::to_string(entry.cRef) + " for " +
                std::to_string(references_[bid]) + " references");
      }
    }

    uint64_t freeUnits = 0;
    for (uint64_t r = 0; r < ranges; ++r) {
      const uint8_t* bits = at(amapOffset(r), 512) + mapBytesOffset(*layout_);
      for (uint64_t u = 0; u < kAMapUnits; ++u) {
        // Bits run from the most significant down, so unit 10 is mask 0x20 in byte 1.
        const bool marked = bits[u / 8] & (0x80 >> (u % 8));
        const bool inUse = used_[r * kAMapUnits + u] != 0;
        if (!inUse) ++freeUnits;
        // Both directions count: a marked unit without an owner is leaked space, and an unmarked
        // unit in use could be handed out again.
        if (marked != inUse) {
          problem("AMap " + std::to_string(r) + " unit " + std::to_string(u) + (marked ? " marked but free" : " in use but not marked"));
        }
      }
    }
    if (h.amapFree.read(p) != freeUnits * kAllocationUnit) problem("cbAMapFree");
    if (h.amapValid.read(p) != kAMapValid) problem("fAMapValid");
    uint64_t maxBid = 0;
    for (auto& [bid, entry] : blocks_) maxBid = std::max(maxBid, bid);
    // The next BID must be strictly greater than the highest in use, or a new block would reuse an
    // existing BID.
    if (h.nextBid.read(p) <= maxBid) problem("bidNextB is not above every BID");
  }

  void claim(uint64_t offset, uint64_t size, const std::string& what) {
    using namespace veltra::ndb;
    // Returns before any counter is touched, because the index below is valid only for offsets
    // inside the mapped space.
    if (offset < kFirstAMapOffset || offset + size > bytes_.size() || offset % kAllocationUnit) {
      problem(what + " at " + std::to_string(offset) + " outside the mapped space");
      return;
    }
    const uint64_t first = (offset - kFirstAMapOffset) / kAllocationUnit;
    // The size is rounded up to whole units, so 65 bytes occupy two. The counter is raised even on
    // overlap, and the second claimant is the one reported, once for each shared unit.
    for (uint64_t u = first; u < first + (size + kAllocationUnit - 1) / kAllocationUnit; ++u) {
      if (used_[u]++) problem(what + " at " + std::to_string(offset) + " overlaps other space");
    }
  }

  void mapPage(uint64_t ib, uint8_t ptype) {
    const uint8_t* page = at(ib, 512);
    const auto& l = *layout_;
    if (l.pagePtype.read(page) != ptype || l.pagePtypeRepeat.read(page) != ptype) problem("map page type at " + std::to_string(ib));
    // Map pages have no computed signature: it is 0, and the BID field repeats the page's own file
    // offset.
    if (l.pageSig.read(page) != 0 || l.pageBid.read(page) != ib) problem("map page trailer at " + std::to_string(ib));
    if (l.pageCrc.read(page) != veltra::ndb::computeCrc(0, page, l.pageCrcRange)) problem("map page CRC at " + std::to_string(ib));
    if (ptype == veltra::ndb::kPageTypePMap || ptype == veltra::ndb::kPageTypeFPMap) {
      for (unsigned i = 0; i < veltra::ndb::kAMapBytes; ++i) {
        // These maps must be filled with 0xFF throughout. The loop stops at the first other byte,
        // so a bad page gives one problem instead of hundreds.
        if (page[veltra::ndb::mapBytesOffset(l) + i] != 0xFF) {
          problem("PMap/FPMap byte not 0xFF at " + std::to_string(ib));
          break;
        }
      }
    }
  }

  // Walks one B-tree page; answers its first key.
  uint64_t walk(const Bref& bref, uint8_t ptype, int expectedLevel, uint64_t lowerKey) {
    using namespace veltra::ndb;
    const auto& l = *layout_;
    if (bref.ib % 512) problem("page not on a 512-byte boundary");
    // Claiming here also exposes a page reached through two parents, as its second visit overlaps
    // the first.
    claim(bref.ib, 512, "B-tree page");
    const uint8_t* page = at(bref.ib, 512);
    const PageTail tail = PageTail::read(l, page);
    const std::string where = "page at " + std::to_string(bref.ib);
    if (tail.ptype != ptype || tail.ptypeRepeat != ptype) problem(where + ": page type");
    if (tail.bid != bref.bid) problem(where + ": BID differs from its reference");
    // The signature is computed from offset and BID together, so a page copied to another place
    // fails even when its CRC is right.
    if (tail.wSig != computeSig(bref.ib, bref.bid)) problem(where + ": signature");
    if (tail.crc != computeCrc(0, page, l.pageCrcRange)) problem(where + ": CRC");
    // Each child must be exactly one level below its parent, so all leaves lie at the same depth.
    if (expectedLevel >= 0 && tail.cLevel != expectedLevel) problem(where + ": level");
    const unsigned entrySize = l.pageEntrySize(tail.cLevel, ptype);
    if (tail.cbEnt != entrySize || tail.cEntMax != l.pageEntryArea / entrySize || tail.cEnt > tail.cEntMax) problem(where + ": entry sizes");
    // Bounds the recursion when the level byte is nonsense; the page then contributes no entries
    // and answers key 0.
    if (tail.cLevel > 7) return 0;
    uint64_t firstKey = 0;
    uint64_t previous = 0;
    for (unsigned i = 0; i < std::min(tail.cEnt, tail.cEntMax); ++i) {
      const uint8_t* entry = page + i * entrySize;
      uint64_t key;
      if (tail.cLevel > 0) {
        const BtEntry e = BtEntry::read(l, entry);
        key = e.btkey;
        // The separator is passed down as the lower bound for the child's keys and must also equal
        // the child's first key.
        const uint64_t childFirst = walk(e.bref, ptype, tail.cLevel - 1, key);
        if (childFirst != key) problem(where + ": separator key differs from the child's first key");
      } else if (ptype == kPageTypeBbt) {
        const BbtEntry e = BbtEntry::read(l, entry);
        key = e.bref.bid;
        blocks_[key] = e;
      } else {
        const NbtEntry e = NbtEntry::read(l, entry);
        key = e.nid;
        nodes_[e.nid] = e;
      }
      // Equal keys are rejected along with descending ones, so a duplicate inside a page is
      // reported.
      if (i > 0 && key <= previous) problem(where + ": keys out of order");
      if (i == 0) firstKey = key;
      if (key < lowerKey) problem(where + ": key below its separator");
      previous = key;
    }
    // Stays 0 for a page without entries, which the parent then reports as a separator mismatch
    // unless its key is 0.
    return firstKey;
  }

  void checkBlock(const veltra::ndb::BbtEntry& entry) {
    using namespace veltra::ndb;
    const auto& l = *layout_;
    // The aligned size covers data, padding and trailer, and the trailer sits at its very end. In
    // the Unicode layout 100 data bytes and the 16-byte trailer give 128, with the trailer at 112.
    const uint32_t size = l.alignedBlockSize(entry.cb);
    claim(entry.bref.ib, size, "block " + std::to_string(entry.bref.bid));
    const uint8_t* block = at(entry.bref.ib, size);
    const BlockTrailer t = BlockTrailer::read(l, block + size - l.trailerSize);
    const std::string where = "block " + std::to_string(entry.bref.bid);
    if (t.cb != entry.cb || t.bid != entry.bref.bid) problem(where + ": trailer differs from its B-tree entry");
    if (t.wSig != computeSig(entry.bref.ib, entry.bref.bid)) problem(where + ": signature");
    // The CRC covers the cb bytes as stored, before any decoding, and leaves out the padding.
    if (t.crc != computeCrc(0, block, entry.cb)) problem(where + ": CRC");
    if (entry.cb == 0 || entry.cb > l.maxBlockDataSize) problem(where + ": impossible size");
    // Internal blocks hold BIDs of other blocks, so each entry counts as a reference; the contents
    // of data blocks are not interpreted here.
    if (isInternalBid(entry.bref.bid)) {
      const InternalBlockHeader hdr = InternalBlockHeader::read(block);
      if (hdr.btype == kBlockTypeData) {
        for (unsigned i = 0; i < hdr.cEnt; ++i) reference(loadLe(block + l.xblockEntriesOffset + i * l.idSize, l.idSize), false);
      } else {
        for (unsigned i = 0; i < hdr.cEnt; ++i) {
          // The level chooses the entry format: 0 means SLENTRY records that name data and nested
          // subnodes, higher means SIENTRY records that name further blocks.
          const uint8_t* e = block + l.subnodeEntriesOffset + i * (hdr.cLevel ? l.siEntrySize : l.slEntrySize);
          if (hdr.cLevel) {
            reference(SiEntry::read(l, e).bid, false);
          } else {
            const SlEntry sl = SlEntry::read(l, e);
            if (sl.bidData) reference(sl.bidData, false);
            if (sl.bidSub) reference(sl.bidSub, false);
          }
        }
      }
    }
  }

  void reference(uint64_t bid, bool fromNode) {
    // A missing target is reported but not counted, so the counts cover only blocks that the
    // B-tree lists.
    if (!blocks_.count(bid)) {
      problem(std::string(fromNode ? "node" : "internal block") + " refers to missing block " + std::to_string(bid));
      return;
    }
    ++references_[bid];
  }

  std::vector<uint8_t> blockBytes(uint64_t bid) {
    auto it = blocks_.find(bid);
    if (it == blocks_.end()) {
      problem("missing block " + std::to_string(bid));
      return {};
    }
    // Gives only the cb data bytes, still encoded; data() decodes them when the block is not
    // internal.
    const uint8_t* p = at(it->second.bref.ib, it->second.cb);
    return std::vector<uint8_t>(p, p + it->second.cb);
  }

  std::vector<uint8_t> data(uint64_t bid) {
    using namespace veltra::ndb;
    if (bid == 0) return {};
    std::vector<uint8_t> raw = blockBytes(bid);
    const auto& l = *layout_;
    // Only data blocks are encoded; internal blocks are read as stored. The cyclic method takes
    // the low 32 bits of the BID as its key, so each block must be decoded by itself before
    // joining.
    if (!isInternalBid(bid)) {
      if (crypt_ == 1) cryptPermute(raw.data(), raw.size(), false);
      if (crypt_ == 2) cryptCyclic(raw.data(), raw.size(), uint32_t(bid));
      return raw;
    }
    const InternalBlockHeader hdr = InternalBlockHeader::read(raw.data());
    std::vector<uint8_t> out;
    for (unsigned i = 0; i < hdr.cEnt; ++i) {
      const uint64_t child = loadLe(raw.data() + l.xblockEntriesOffset + i * l.idSize, l.idSize);
      const std::vector<uint8_t> part = data(child);
      if (hdr.cLevel == 1 && isInternalBid(child)) problem("XBLOCK refers to an internal block");
      // Every data block except the last under an XBLOCK must be full, because readers compute the
      // block of an offset by division.
      if (hdr.cLevel == 1 && i + 1 < hdr.cEnt && part.size() != l.maxBlockDataSize) problem("XBLOCK data block not full");
      out.insert(out.end(), part.begin(), part.end());
    }
    // Checked at each internal level, so an XXBLOCK's total and the totals of the XBLOCKs below it
    // are all compared with the decoded bytes.
    if (out.size() != hdr.lcbTotal) problem("lcbTotal differs from the data size");
    return out;
  }

  std::vector<veltra::pst::Subnode> subnodes(uint64_t bid) {
    using namespace veltra::ndb;
    std::vector<veltra::pst::Subnode> out;
    if (!bid) return out;
    const std::vector<uint8_t> raw = blockBytes(bid);
    const auto& l = *layout_;
    const InternalBlockHeader hdr = InternalBlockHeader::read(raw.data());
    if (hdr.btype != kBlockTypeSubnode) problem("subnode tree top is not an SLBLOCK or SIBLOCK");
    for (unsigned i = 0; i < hdr.cEnt; ++i) {
      const uint8_t* e = raw.data() + l.subnodeEntriesOffset + i * (hdr.cLevel ? l.siEntrySize : l.slEntrySize);
      if (hdr.cLevel) {
        const SiEntry si = SiEntry::read(l, e);
        std::vector<veltra::pst::Subnode> part = subnodes(si.bid);
        // An SIENTRY must carry the first NID of the block it names. An empty child fails as well,
        // and is tested first because front() needs an element.
        if (part.empty() || part.front().nid != si.nid) problem("SIENTRY key differs from its SLBLOCK's first NID");
        for (auto& s : part) out.push_back(std::move(s));
      } else {
        const SlEntry sl = SlEntry::read(l, e);
        veltra::pst::Subnode s;
        s.nid = sl.nid;
        s.content.data = data(sl.bidData);
        // A subnode can have a subnode tree of its own, so this recursion descends into nested
        // content, while the one above descends within a single tree.
        s.content.subnodes = subnodes(sl.bidSub);
        out.push_back(std::move(s));
      }
    }
    // Runs over the joined list, so it also catches entries out of order between neighbouring
    // SLBLOCKs, not just inside one.
    for (size_t i = 1; i < out.size(); ++i) {
      if (out[i].nid <= out[i - 1].nid) problem("subnodes out of order");
    }
    return out;
  }

  std::vector<uint8_t> bytes_;
  // Stays null when the header is rejected.
  const veltra::ndb::NdbLayout* layout_ = nullptr;
  uint8_t crypt_ = 0;
  std::vector<uint8_t> used_;  // per 64-byte unit: how many structures claim it
  std::map<uint64_t, veltra::ndb::BbtEntry> blocks_;
  std::map<uint32_t, veltra::ndb::NbtEntry> nodes_;
  // References from nodes and internal blocks, by target BID; the extra one in cRef is not
  // included.
  std::map<uint64_t, unsigned> references_;
  std::vector<std::string> problems_;
};

}  // namespace pelorin::test
