#include "engine/pst/btree_writer.h"

#include <algorithm>
#include <vector>

#include "engine/ndb/codec.h"

namespace veltra::pst {

BTreeWriter::BTreeWriter(const ndb::NdbLayout& layout, OutputFile& file, AllocationMap& space,
                         uint64_t& nextPageBid, base::SpillFile& spill)
    : layout_(layout), file_(file), space_(space), nextPageBid_(nextPageBid), spill_(spill) {}

uint64_t BTreeWriter::pageCount(const ndb::NdbLayout& layout, uint8_t ptype, uint64_t count) {
  const uint64_t perLeaf = layout.pageEntryArea / layout.pageEntrySize(0, ptype);
  const uint64_t perInner = layout.pageEntryArea / layout.btEntrySize;
  uint64_t level = std::max<uint64_t>(1, (count + perLeaf - 1) / perLeaf);
  uint64_t total = level;
  while (level > 1) {
    level = (level + perInner - 1) / perInner;
    total += level;
  }
  return total;
}

ndb::Bref BTreeWriter::writePage(uint8_t ptype, uint8_t cLevel, unsigned entrySize, unsigned cEnt, uint8_t* page) {
  ndb::Bref bref;
  bref.ib = space_.allocatePage();
  bref.bid = nextPageBid_++;
  ndb::PageTail tail;
  tail.cEnt = cEnt;
  tail.cEntMax = layout_.pageEntryArea / entrySize;
  tail.cbEnt = uint8_t(entrySize);
  tail.cLevel = cLevel;
  tail.ptype = ptype;
  tail.ptypeRepeat = ptype;
  tail.wSig = ndb::computeSig(bref.ib, bref.bid);
  tail.bid = bref.bid;
  tail.write(layout_, page);
  ndb::sealPage(layout_, page);
  file_.write(bref.ib, page, layout_.pageSize);
  return bref;
}

ndb::Bref BTreeWriter::write(uint8_t ptype, uint64_t count, const EntryWriter& writeEntry) {
  std::vector<uint8_t> page(layout_.pageSize);
  const unsigned innerSize = layout_.btEntrySize;
  const unsigned perInner = layout_.pageEntryArea / innerSize;

  // The leaves; the entry that names each (first key and place) goes to the
  // spill file as the level above will hold it.
  const unsigned leafSize = layout_.pageEntrySize(0, ptype);
  const unsigned perLeaf = layout_.pageEntryArea / leafSize;
  const uint64_t leavesAt = spill_.size();
  uint64_t leaves = 0;
  std::vector<uint8_t> named(innerSize);
  uint64_t index = 0;
  do {
    std::fill(page.begin(), page.end(), 0);
    const unsigned cEnt = unsigned(std::min<uint64_t>(perLeaf, count - index));
    uint64_t firstKey = 0;
    for (unsigned i = 0; i < cEnt; ++i, ++index) {
      const uint64_t key = writeEntry(index, page.data() + i * leafSize);
      if (i == 0) firstKey = key;
    }
    const ndb::BtEntry leaf{firstKey, writePage(ptype, 0, leafSize, cEnt, page.data())};
    leaf.write(layout_, named.data());
    spill_.append(named.data(), named.size());
    ++leaves;
  } while (index < count);
  if (leaves == 1) {
    spill_.truncate(leavesAt);
    return ndb::BtEntry::read(layout_, named.data()).bref;
  }

  // The levels above, from the leaves' entries read back in order.
  std::vector<ndb::BtEntry> children;
  std::vector<uint8_t> entries(size_t(perInner) * innerSize);
  base::SpillFile::Reader reader(spill_, leavesAt);
  for (uint64_t first = 0; first < leaves; first += perInner) {
    std::fill(page.begin(), page.end(), 0);
    const unsigned cEnt = unsigned(std::min<uint64_t>(perInner, leaves - first));
    reader.read(page.data(), size_t(cEnt) * innerSize);
    const ndb::BtEntry firstChild = ndb::BtEntry::read(layout_, page.data());
    children.push_back({firstChild.btkey, writePage(ptype, 1, innerSize, cEnt, page.data())});
  }
  spill_.truncate(leavesAt);
  for (uint8_t cLevel = 2; children.size() > 1; ++cLevel) {
    std::vector<ndb::BtEntry> parents;
    for (size_t first = 0; first < children.size(); first += perInner) {
      std::fill(page.begin(), page.end(), 0);
      const unsigned cEnt = unsigned(std::min<size_t>(perInner, children.size() - first));
      for (unsigned i = 0; i < cEnt; ++i) children[first + i].write(layout_, page.data() + i * innerSize);
      parents.push_back({children[first].btkey, writePage(ptype, cLevel, innerSize, cEnt, page.data())});
    }
    children = std::move(parents);
  }
  return children.front().bref;
}

}  // namespace veltra::pst
