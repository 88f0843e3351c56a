// What a node database file holds, read back plainly for the writer's tests:
// the header's fields, both B-trees' leaf entries, and each node's data and
// subnodes decoded. It checks nothing; the strict walk of the file is the
// checker's (tools/pst_checker.h), which the tests run beside it.
#pragma once

#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <map>
#include <string>
#include <vector>

#include "engine/ndb/codec.h"
#include "engine/ndb/layout.h"
#include "engine/pst/node_content.h"
#include "tools/pst_checker.h"

namespace pelorin::test {

// The checker's count of problems in a file without messaging objects, and
// its report.
struct StoreCheck {
  // Stays -1 until checkStore fills it in, so a default StoreCheck can't pass for a file with 0
  // problems.
  long problems = -1;
  std::string report;
};
// The checker writes its report to a stdio stream, so an in-memory stream collects it and the text
// is copied into the result.
inline StoreCheck checkStore(const std::filesystem::path& path) {
  char* buffer = nullptr;
  size_t size = 0;
  FILE* report = ::open_memstream(&buffer, &size);
  pelorin::tools::PstCheckOptions options;
  options.report = report;
  options.tables = false;
  StoreCheck check;
  check.problems = pelorin::tools::checkPst(path.string(), options);
  // Closing flushes the stream and settles buffer and size, so it has to come before they are
  // read. The buffer is then ours to free, once the report is copied.
  std::fclose(report);
  check.report.assign(buffer, size);
  std::free(buffer);
  return check;
}

// The constructor loads the whole file and indexes both B-trees. Block contents are decoded later,
// on each content() call.
class StoredNodes {
 public:
  explicit StoredNodes(const std::filesystem::path& path) {
    std::ifstream in(path, std::ios::binary);
    bytes_.assign(std::istreambuf_iterator<char>(in), {});
    using namespace veltra::ndb;
    // A file that is too short or has another magic leaves layout_ null and both maps empty.
    // content() then returns empty results, but layout() and rgnid() need a recognised file.
    if (bytes_.size() < 564 || loadU32(bytes_.data()) != kHeaderMagic) return;
    // The version field picks the layout: 22 would be read as ANSI, 23 as Unicode. walk() depends
    // on this choice.
    layout_ = loadU16(bytes_.data() + 10) >= 23 ? &unicodeLayout() : &ansiLayout();
    const HeaderLayout& h = layout_->header;
    crypt_ = uint8_t(h.cryptMethod.read(bytes_.data()));
    walk(Bref::read(*layout_, bytes_.data() + h.rootBbtOffset), kPageTypeBbt);
    walk(Bref::read(*layout_, bytes_.data() + h.rootNbtOffset), kPageTypeNbt);
  }

  const veltra::ndb::NdbLayout& layout() const { return *layout_; }
  const std::map<uint32_t, veltra::ndb::NbtEntry>& nodes() const { return nodes_; }
  uint64_t header(const veltra::ndb::Field& field) const { return field.read(bytes_.data()); }
  // The header holds one 4-byte counter per node type, so type 2 is read at rgnidOffset + 8.
  uint32_t rgnid(unsigned type) const {
    return uint32_t(veltra::ndb::loadLe(bytes_.data() + layout_->header.rgnidOffset + 4 * type, 4));
  }
  uint64_t fileSize() const { return bytes_.size(); }

  // The node's data and subnodes as stored; empty for a node not in the node B-tree.
  veltra::pst::NodeContent content(uint32_t nid) const {
    veltra::pst::NodeContent result;
    const auto it = nodes_.find(nid);
    if (it == nodes_.end()) return result;
    result.data = data(it->second.bidData);
    result.subnodes = subnodes(it->second.bidSub);
    return result;
  }

 private:
  using Bref = veltra::ndb::Bref;

  // A range that runs past the end of the file yields zeros instead, so callers need no bounds
  // check. The zero buffer has 65536 bytes, and size must not exceed that.
  const uint8_t* at(uint64_t offset, uint64_t size) const {
    static const std::vector<uint8_t> zeros(1 << 16);
    return offset + size <= bytes_.size() ? bytes_.data() + offset : zeros.data();
  }

  // Descends from a page to its leaves. Index entries have one form in both trees; ptype decides
  // how leaf entries are read and which map takes them.
  void walk(const Bref& bref, uint8_t ptype) {
    using namespace veltra::ndb;
    const NdbLayout& l = *layout_;
    const uint8_t* page = at(bref.ib, l.pageSize);
    const PageTail tail = PageTail::read(l, page);
    if (tail.cLevel > kMaxPageLevel) return;
    const unsigned entrySize = l.pageEntrySize(tail.cLevel, ptype);
    // The count is capped by the page's own maximum.
    for (unsigned i = 0; i < std::min(tail.cEnt, tail.cEntMax); ++i) {
      const uint8_t* entry = page + i * entrySize;
      if (tail.cLevel > 0) {
        walk(BtEntry::read(l, entry).bref, ptype);
      } else if (ptype == kPageTypeBbt) {
        const BbtEntry e = BbtEntry::read(l, entry);
        // If a key occurs twice, the entry visited last replaces the earlier one; the same holds
        // for nodes_.
        blocks_[e.bref.bid] = e;
      } else {
        const NbtEntry e = NbtEntry::read(l, entry);
        nodes_[e.nid] = e;
      }
    }
  }

  // The bytes as stored, still encoded. An unknown block ID gives an empty vector.
  std::vector<uint8_t> blockBytes(uint64_t bid) const {
    const auto it = blocks_.find(bid);
    if (it == blocks_.end()) return {};
    const uint8_t* p = at(it->second.bref.ib, it->second.cb);
    return std::vector<uint8_t>(p, p + it->second.cb);
  }

  // Follows internal blocks recursively and joins their parts in entry order, so one or more
  // levels of them take the same path.
  std::vector<uint8_t> data(uint64_t bid) const {
    using namespace veltra::ndb;
    if (bid == 0) return {};
    std::vector<uint8_t> raw = blockBytes(bid);
    // Only external blocks are encoded; internal ones are read as they stand. The cyclic method is
    // keyed by the low 32 bits of the block ID.
    if (!isInternalBid(bid)) {
      if (crypt_ == 1) cryptPermute(raw.data(), raw.size(), false);
      if (crypt_ == 2) cryptCyclic(raw.data(), raw.size(), uint32_t(bid));
      return raw;
    }
    if (raw.size() < 8) return {};
    const InternalBlockHeader hdr = InternalBlockHeader::read(raw.data());
    std::vector<uint8_t> out;
    for (unsigned i = 0; i < hdr.cEnt; ++i) {
      const std::vector<uint8_t> part =
          data(loadLe(raw.data() + layout_->xblockEntriesOffset + i * layout_->idSize, layout_->idSize));
      out.insert(out.end(), part.begin(), part.end());
    }
    return out;
  }

  std::vector<veltra::pst::Subnode> subnodes(uint64_t bid) const {
    using namespace veltra::ndb;
    std::vector<veltra::pst::Subnode> out;
    const std::vector<uint8_t> raw = blockBytes(bid);
    // Also ends the recursion: a zero or unknown block ID yields no bytes and so no subnodes.
    if (raw.size() < 8) return out;
    const NdbLayout& l = *layout_;
    const InternalBlockHeader hdr = InternalBlockHeader::read(raw.data());
    for (unsigned i = 0; i < hdr.cEnt; ++i) {
      // Entry size depends on the level: index entries above level 0, leaf entries at it.
      const uint8_t* e = raw.data() + l.subnodeEntriesOffset + i * (hdr.cLevel ? l.siEntrySize : l.slEntrySize);
      if (hdr.cLevel) {
        // Entries of lower blocks are appended to the same list, so the index levels don't show in
        // the result.
        for (auto& s : subnodes(SiEntry::read(l, e).bid)) out.push_back(std::move(s));
      } else {
        const SlEntry sl = SlEntry::read(l, e);
        veltra::pst::Subnode s;
        s.nid = sl.nid;
        s.content.data = data(sl.bidData);
        s.content.subnodes = subnodes(sl.bidSub);
        out.push_back(std::move(s));
      }
    }
    return out;
  }

  // The whole file; pointers from at() point into it unless the range was out of bounds.
  std::vector<uint8_t> bytes_;
  const veltra::ndb::NdbLayout* layout_ = nullptr;
  uint8_t crypt_ = 0;
  std::map<uint64_t, veltra::ndb::BbtEntry> blocks_;
  std::map<uint32_t, veltra::ndb::NbtEntry> nodes_;
};

}  // namespace pelorin::test
