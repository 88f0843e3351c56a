// NidCoverage tells, for a NID the node index lacks, whether the node
// B-tree still answers for it. Walking down from the header's root, every
// key range whose pages all survive is vouched for: a NID there that no
// leaf names was deleted. A range below a lost or wrong page, or every NID
// when the header or its root page is gone, is not: a node there may have
// lost only its entry, and other evidence may place it again.
#pragma once

#include <cstdint>
#include <optional>
#include <utility>
#include <vector>

#include "engine/ndb/layout.h"

namespace veltra::ndb {

class NdbReader;

class NidCoverage {
 public:
  // Nothing vouched for: what a reader that has not scanned knows.
  NidCoverage() = default;
  // Walks the tree from `root` through the valid NBT pages found at the
  // offsets in `nbtPages`.
  static NidCoverage walk(NdbReader& reader, const std::vector<uint64_t>& nbtPages, const std::optional<Bref>& root);

  // True when the surviving tree answers for nid (it names it, or it would
  // if the node existed).
  bool vouchesFor(uint32_t nid) const;
  // True when the tree answers for every NID: nothing was lost from it.
  bool vouchesForAll() const;

 private:
  // Sorted, disjoint [begin, end) ranges of NIDs the tree answers for.
  std::vector<std::pair<uint64_t, uint64_t>> vouched_;
};

}  // namespace veltra::ndb
