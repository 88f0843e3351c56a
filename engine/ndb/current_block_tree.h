// Whether a block was in use when the file's header was last written: the
// block B-tree, walked down from the header's root through pages that read
// whole and pass the page test, lists its BID. A writer takes a freed block
// (an older version of what a node names now) out of that tree, so a block
// it lists is live even where the node entry naming it is lost. False where
// the header, or a page on the way down, is lost or wrong.
#pragma once

#include <cstdint>

namespace veltra::ndb {

class NdbReader;

bool currentBlockTreeLists(NdbReader& reader, uint64_t bid);

}  // namespace veltra::ndb
