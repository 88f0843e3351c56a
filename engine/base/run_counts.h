// RunCounts tallies what a recovery left out or took from damaged data, so
// that the caller can say so: values dropped, items placed from indirect
// evidence, repeats not written. The driver sends them once, as one text of
// `name=value` pairs separated by ';', just before the result count.
#pragma once

#include <array>
#include <cstddef>
#include <cstdint>
#include <string>

namespace veltra::base {

enum class RunCount : uint8_t {
  // Named-property values left out because no name-to-ID map in use
  // holds their ID: written, they would stand under another name.
  UnmappedNamedValues,
  // A name-to-ID map found by its content because its node entry was lost
  // or pointed at an older copy.
  NameMapsFoundByContent,
  // Nodes whose index entry was lost or stale and that were placed again
  // from other evidence (table rows, source keys, older index pages).
  NodesPlacedFromEvidence,
  // Subnode trees that no index entry names, given back to their message.
  SubnodeTreesReattached,
  // Items of the lost-and-found sweeps, and orphan attachments, left out
  // because what they hold was already written in this run.
  RepeatsLeftOut,
  // Items written with a part read from a block whose CRC fails (no copy
  // that passes was left), or whose index entry only a B-tree page whose CRC
  // fails holds: partial, for the reason "checksum".
  ItemsFromDamagedBlocks,
  // Blocks and B-tree pages whose CRC failed and that the scan repaired by
  // flipping back the bits their CRC names (or from the redundancy of fields
  // the CRC does not cover).
  BlocksRepaired,
  kCount
};

class RunCounts {
 public:
  void add(RunCount which, uint64_t amount = 1) { values_[static_cast<size_t>(which)] += amount; }
  uint64_t value(RunCount which) const { return values_[static_cast<size_t>(which)]; }
  // Every count, in the order of RunCount: "name=value;name=value".
  std::string text() const;

 private:
  std::array<uint64_t, static_cast<size_t>(RunCount::kCount)> values_{};
};

// The name a count carries in the text.
const char* runCountName(RunCount which);

}  // namespace veltra::base
