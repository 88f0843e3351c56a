/*
 * Answers whether a BID stands in the block B-tree by one walk from the header's root down to a
 * leaf. lists() chooses a child on each level and page() supplies it from path_, a buffer per
 * depth that outlives the look-up. A missing root or a page that fails its tests ends the walk
 * with false.
 */
#include "engine/ndb/current_block_tree.h"

#include <algorithm>
#include <optional>

#include "engine/ndb/ndb_reader.h"
#include "engine/ndb/structure_tests.h"

namespace veltra::ndb {

const uint8_t* CurrentBlockTree::page(const Bref& bref, int level, unsigned depth) {
  const NdbLayout& layout = reader_.layout();
  Kept& kept = path_[depth];
  // A failed read or test is kept too, so a bad page is not read again while look-ups name the
  // same offset.
  if (kept.ib != bref.ib) {
    kept.ib = bref.ib;
    kept.bytes.resize(layout.pageSize);
    kept.valid = reader_.readAt(bref.ib, kept.bytes.data(), kept.bytes.size()) == kept.bytes.size() &&
                 isValidPage(layout, kept.bytes.data());
  }
  if (!kept.valid) return nullptr;
  const PageTail tail = PageTail::read(layout, kept.bytes.data());
  // Tested on each call: the kept bytes were validated without regard to the BID and level this
  // reference asks for.
  if (tail.ptype != kPageTypeBbt || normalizeBid(tail.bid) != normalizeBid(bref.bid) ||
      (level >= 0 && tail.cLevel != level)) {
    return nullptr;
  }
  return kept.bytes.data();
}

bool CurrentBlockTree::lists(uint64_t bid) {
  const std::optional<Bref>& root = reader_.scanSummary().rootBbt;
  if (!root) return false;
  const NdbLayout& layout = reader_.layout();
  const uint64_t key = normalizeBid(bid);
  Bref next = *root;
  int level = -1;  // the root may stand at any level
  for (unsigned depth = 0; depth <= kMaxPageLevel; ++depth) {
    const uint8_t* at = page(next, level, depth);
    if (at == nullptr) return false;
    const PageTail tail = PageTail::read(layout, at);
    const unsigned entrySize = layout.pageEntrySize(tail.cLevel, tail.ptype);
    const size_t count = std::min<size_t>(tail.cEnt, layout.pageEntryArea / entrySize);
    if (tail.cLevel == 0) {
      for (size_t k = 0; k < count; ++k) {
        if (normalizeBid(BbtEntry::read(layout, at + k * entrySize).bref.bid) == key) return true;
      }
      return false;
    }
    // The last child whose keys begin at or below the BID.
    bool found = false;
    for (size_t k = 0; k < count; ++k) {
      const BtEntry entry = BtEntry::read(layout, at + k * entrySize);
      // With children beginning at 0x10, 0x20 and 0x30, key 0x28 stops at the third and descends
      // into the second.
      if (normalizeBid(entry.btkey) > key) break;
      next = entry.bref;
      found = true;
    }
    if (!found) return false;
    level = tail.cLevel - 1;
  }
  return false;
}

}  // namespace veltra::ndb
