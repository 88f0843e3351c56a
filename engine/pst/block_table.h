// BlockTable is the writer's record of every block in the file: what the block
// B-tree will hold (BID, offset, size, reference count). BIDs are handed out in
// increasing order, so the records stay sorted by appending; a removed block
// leaves a hole that compaction closes. The records are kept in pieces, not
// one array, so that a table of millions of blocks never needs twice its
// size while it grows.
#pragma once

#include <cstddef>
#include <cstdint>
#include <deque>

namespace veltra::pst {

struct BlockRecord {
  uint64_t bid = 0;
  uint64_t ib = 0;
  uint16_t cb = 0;
  uint16_t cRef = 0;  // 0: removed
};

class BlockTable {
 public:
  // Appends a record; its BID must be greater than every earlier one.
  void add(const BlockRecord& record);
  const BlockRecord* find(uint64_t bid) const;
  void remove(uint64_t bid);

  size_t liveCount() const { return records_.size() - removed_; }
  // Records in BID order, removed ones included (cRef 0).
  const std::deque<BlockRecord>& records() const { return records_; }

  // Undoes every add after the first `count` records (none of them removed).
  size_t size() const { return records_.size(); }
  void truncate(size_t count) { records_.resize(count); }

 private:
  std::deque<BlockRecord> records_;
  size_t removed_ = 0;
};

}  // namespace veltra::pst
