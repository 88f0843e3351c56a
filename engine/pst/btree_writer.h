// BTreeWriter writes a whole B-tree (the node B-tree or the block B-tree) of
// any depth from its leaf entries in key order: full leaf pages, then levels of
// intermediate pages whose keys are the first keys of their children, up to a
// single root page. Pages get their space from the AllocationMap and their
// BIDs from the page counter. The leaf pages' entries for the level above go
// to a spill file (a tree of millions of blocks has tens of thousands of
// leaves); the levels above them are small.
#pragma once

#include <cstdint>
#include <functional>

#include "engine/base/spill_file.h"
#include "engine/ndb/layout.h"
#include "engine/pst/allocation_map.h"
#include "engine/pst/output_file.h"

namespace veltra::pst {

class BTreeWriter {
 public:
  // Throws base::SpillFileError when `spill` fails.
  BTreeWriter(const ndb::NdbLayout& layout, OutputFile& file, AllocationMap& space, uint64_t& nextPageBid,
              base::SpillFile& spill);

  // Writes `count` leaf entries of page type `ptype`; writeEntry(i, at) stores
  // entry i and answers its key. Answers the root page's BREF.
  using EntryWriter = std::function<uint64_t(uint64_t index, uint8_t* at)>;
  ndb::Bref write(uint8_t ptype, uint64_t count, const EntryWriter& writeEntry);

  // Pages a tree of `count` leaf entries of page type `ptype` takes.
  static uint64_t pageCount(const ndb::NdbLayout& layout, uint8_t ptype, uint64_t count);

 private:
  ndb::Bref writePage(uint8_t ptype, uint8_t cLevel, unsigned entrySize, unsigned cEnt, uint8_t* page);

  const ndb::NdbLayout& layout_;
  OutputFile& file_;
  AllocationMap& space_;
  uint64_t& nextPageBid_;
  base::SpillFile& spill_;
};

}  // namespace veltra::pst
