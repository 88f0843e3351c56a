// An intact sample store as the damaged-copy checks need it: the items the
// reader finds in it and where each node lies (its NBT leaf entries and the
// blocks of its data and subnode trees). With the changes pstdamage reports,
// the placements say exactly which nodes a damaged copy still holds whole:
// those are the items any reader, and the recovery, must get out of it. The
// scanned store stays open for whoever reads more of its nodes.
#pragma once

#include <cstdint>
#include <filesystem>
#include <map>
#include <memory>
#include <vector>

#include "tests/ltp/store_items.h"
#include "tests/ndb/node_placement.h"

namespace pelorin::test {

struct IntactStore {
  std::vector<veltra::ltp::test::StoreItem> items;
  std::map<uint32_t, veltra::ndb::testing::NodePlacement> placements;  // by NID
  bool opened = false;
  std::shared_ptr<veltra::ltp::test::ScannedStore> store;  // scanned (scanFile)
};

inline IntactStore readIntactStore(const std::filesystem::path& path) {
  IntactStore intact;
  intact.store = std::make_shared<veltra::ltp::test::ScannedStore>(path);
  if (intact.store->reader() == nullptr) return intact;
  veltra::ndb::NdbReader& reader = *intact.store->reader();
  const std::vector<uint64_t> nbtPages = veltra::ndb::testing::nbtPagesOf(reader);
  reader.scanFile(17, 2);
  intact.placements = veltra::ndb::testing::placeNodes(reader, nbtPages);
  intact.items = veltra::ltp::test::itemsOf(reader);
  intact.opened = true;
  return intact;
}

}  // namespace pelorin::test
