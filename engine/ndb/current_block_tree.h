// Which blocks were in use when the file's header was last written: those
// the block B-tree lists, walked down from the header's root through pages
// that read whole and pass the page test. A writer takes a freed block (an
// older version of what a node names now) out of that tree, so a block it
// lists is live even where the node entry naming it is lost. A block is not
// listed where the header, or a page on the way down, is lost or wrong.
#pragma once

#include <array>
#include <cstdint>
#include <vector>

#include "engine/ndb/layout.h"

namespace veltra::ndb {

class NdbReader;

class CurrentBlockTree {
 public:
  explicit CurrentBlockTree(NdbReader& reader) : reader_(reader) {}

  bool lists(uint64_t bid);

 private:
  // The page `bref` names, read and tested: null unless it is a page of the
  // block B-tree at `level` (any level for -1). The last page read at each
  // depth is kept, so that look-ups in BID order read each page once.
  const uint8_t* page(const Bref& bref, int level, unsigned depth);

  struct Kept {
    uint64_t ib = ~uint64_t(0);
    bool valid = false;
    std::vector<uint8_t> bytes;
  };
  NdbReader& reader_;
  std::array<Kept, kMaxPageLevel + 1> path_;
};

}  // namespace veltra::ndb
