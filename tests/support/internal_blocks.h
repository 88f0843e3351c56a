// The data of internal blocks for synthetic stores: XBLOCK and XXBLOCK
// (btype 1) over a list of BIDs, SLBLOCK and SIBLOCK (btype 2) over their
// entries, in a layout's widths.
#pragma once

#include <cstdint>
#include <vector>

#include "engine/ndb/layout.h"

namespace veltra::ndb::testing {

// BIDs are stored in the order given, `idSize` bytes each. `lcbTotal` goes into the header as
// passed and is not derived from the BIDs, so a caller that needs a real total must supply it.
inline std::vector<uint8_t> internalBlock(const NdbLayout& layout, uint8_t btype, uint8_t cLevel,
                                          const std::vector<uint64_t>& bids, uint32_t lcbTotal = 0) {
  std::vector<uint8_t> block(layout.xblockEntriesOffset + bids.size() * layout.idSize, 0);
  InternalBlockHeader{btype, cLevel, uint16_t(bids.size()), lcbTotal}.write(layout, block.data());
  for (size_t k = 0; k < bids.size(); ++k) storeLe(block.data() + 8 + k * layout.idSize, layout.idSize, bids[k]);
  return block;
}

// Builds the leaf level (cLevel 0). Entries keep the caller's order, so a test that needs them
// sorted must pass them sorted. The header count has 16 bits, which limits a block to 65535
// entries.
inline std::vector<uint8_t> slBlock(const NdbLayout& layout, const std::vector<SlEntry>& entries) {
  std::vector<uint8_t> block(layout.subnodeEntriesOffset + entries.size() * layout.slEntrySize, 0);
  InternalBlockHeader{2, 0, uint16_t(entries.size()), 0}.write(layout, block.data());
  for (size_t k = 0; k < entries.size(); ++k) {
    entries[k].write(layout, block.data() + layout.subnodeEntriesOffset + k * layout.slEntrySize);
  }
  return block;
}

// Same shape as slBlock, but at level 1 and with `siEntrySize` as the stride. An empty list gives
// a block of just `subnodeEntriesOffset` bytes with a count of 0.
inline std::vector<uint8_t> siBlock(const NdbLayout& layout, const std::vector<SiEntry>& entries) {
  std::vector<uint8_t> block(layout.subnodeEntriesOffset + entries.size() * layout.siEntrySize, 0);
  InternalBlockHeader{2, 1, uint16_t(entries.size()), 0}.write(layout, block.data());
  for (size_t k = 0; k < entries.size(); ++k) {
    entries[k].write(layout, block.data() + layout.subnodeEntriesOffset + k * layout.siEntrySize);
  }
  return block;
}

}  // namespace veltra::ndb::testing
