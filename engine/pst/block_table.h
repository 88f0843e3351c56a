// BlockTable is the writer's record of every block in the file: what the block
// B-tree will hold (BID, offset, size, reference count). BIDs are handed out in
// increasing order, so the records stay sorted by appending; they go to a
// spill file as they come, one fixed-size record each, and memory keeps only
// the BID of every kIndexStride-th record to find one again. A removed block
// keeps its record, marked with reference count 0.
#pragma once

#include <cstddef>
#include <cstdint>
#include <optional>
#include <vector>

#include "engine/base/spill_file.h"

namespace veltra::pst {

struct BlockRecord {
  uint64_t bid = 0;
  uint64_t ib = 0;
  uint16_t cb = 0;
  uint16_t cRef = 0;  // 0: removed
};

class BlockTable {
 public:
  // Keeps the records in `spill`, of which it is the only user. Its methods
  // throw base::SpillFileError when the file fails.
  explicit BlockTable(base::SpillFile& spill) : spill_(spill) {}

  // Appends a record; its BID must be greater than every earlier one.
  void add(const BlockRecord& record);
  std::optional<BlockRecord> find(uint64_t bid);
  void remove(uint64_t bid);

  size_t liveCount() const { return count_ - removed_; }

  // Undoes every add after the first `count` records (none of them removed).
  size_t size() const { return count_; }
  void truncate(size_t count);

  // Reads the live records in BID order.
  class Cursor {
   public:
    explicit Cursor(BlockTable& table) : reader_(table.spill_, 0) {}
    BlockRecord next();

   private:
    base::SpillFile::Reader reader_;
  };

 private:
  static constexpr size_t kRecordSize = 20;
  static constexpr size_t kIndexStride = 256;
  static BlockRecord decode(const uint8_t* at);
  // The place of the record with this BID, or none.
  std::optional<size_t> locate(uint64_t bid, BlockRecord* record);

  base::SpillFile& spill_;
  std::vector<uint64_t> strideBids_;  // BID of records 0, kIndexStride, 2 * kIndexStride, ...
  size_t count_ = 0;
  size_t removed_ = 0;
};

}  // namespace veltra::pst
