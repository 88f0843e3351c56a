#include "engine/ndb/current_block_tree.h"

#include <algorithm>
#include <optional>
#include <vector>

#include "engine/ndb/layout.h"
#include "engine/ndb/ndb_reader.h"
#include "engine/ndb/structure_tests.h"

namespace veltra::ndb {

bool currentBlockTreeLists(NdbReader& reader, uint64_t bid) {
  const std::optional<Bref>& root = reader.scanSummary().rootBbt;
  if (!root) return false;
  const NdbLayout& layout = reader.layout();
  const uint64_t key = normalizeBid(bid);
  std::vector<uint8_t> page(layout.pageSize);
  Bref next = *root;
  int level = -1;  // the root may stand at any level
  for (unsigned step = 0; step <= kMaxPageLevel; ++step) {
    if (reader.readAt(next.ib, page.data(), page.size()) < page.size() || !isValidPage(layout, page.data())) {
      return false;
    }
    const PageTail tail = PageTail::read(layout, page.data());
    if (tail.ptype != kPageTypeBbt || normalizeBid(tail.bid) != normalizeBid(next.bid) ||
        (level >= 0 && tail.cLevel != level)) {
      return false;
    }
    const unsigned entrySize = layout.pageEntrySize(tail.cLevel, tail.ptype);
    const size_t count = std::min<size_t>(tail.cEnt, layout.pageEntryArea / entrySize);
    if (tail.cLevel == 0) {
      for (size_t k = 0; k < count; ++k) {
        if (normalizeBid(BbtEntry::read(layout, page.data() + k * entrySize).bref.bid) == key) return true;
      }
      return false;
    }
    // The child whose keys begin at or below the BID, the last such.
    bool found = false;
    for (size_t k = 0; k < count; ++k) {
      const BtEntry entry = BtEntry::read(layout, page.data() + k * entrySize);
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
