// An intact sample store as the damaged-copy checks need it: the items the
// reader finds in it and where each node lies (its NBT leaf entries and the
// blocks of its data and subnode trees). With the changes pstdamage reports,
// the placements say exactly which nodes a damaged copy still holds whole:
// those are the items any reader, and the recovery, must get out of it.
#pragma once

#include <cstdint>
#include <filesystem>
#include <map>
#include <vector>

#include "tests/ltp/store_items.h"
#include "tests/ndb/node_placement.h"

namespace pelorin::test {

struct IntactStore {
  std::vector<veltra::ltp::test::StoreItem> items;
  std::map<uint32_t, veltra::ndb::testing::NodePlacement> placements;  // by NID
  bool opened = false;
};

inline IntactStore readIntactStore(const std::filesystem::path& path) {
  IntactStore intact;
  veltra::ltp::test::ScannedStore store(path);
  if (store.reader() == nullptr) return intact;
  veltra::ndb::NdbReader& reader = *store.reader();
  const std::vector<uint64_t> nbtPages = veltra::ndb::testing::nbtPagesOf(reader);
  reader.scanFile(17, 2);
  intact.placements = veltra::ndb::testing::placeNodes(reader, nbtPages);
  intact.items = veltra::ltp::test::itemsOf(reader);
  intact.opened = true;
  return intact;
}

}  // namespace pelorin::test
