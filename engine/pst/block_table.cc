#include "engine/pst/block_table.h"

#include <algorithm>

#include "engine/ndb/little_endian.h"

namespace veltra::pst {

BlockRecord BlockTable::decode(const uint8_t* at) {
  BlockRecord record;
  record.bid = ndb::loadLe(at, 8);
  record.ib = ndb::loadLe(at + 8, 8);
  record.cb = uint16_t(ndb::loadLe(at + 16, 2));
  record.cRef = uint16_t(ndb::loadLe(at + 18, 2));
  return record;
}

void BlockTable::add(const BlockRecord& record) {
  uint8_t bytes[kRecordSize];
  ndb::storeLe(bytes, 8, record.bid);
  ndb::storeLe(bytes + 8, 8, record.ib);
  ndb::storeLe(bytes + 16, 2, record.cb);
  ndb::storeLe(bytes + 18, 2, record.cRef);
  if (count_ % kIndexStride == 0) strideBids_.push_back(record.bid);
  spill_.append(bytes, kRecordSize);
  ++count_;
}

std::optional<size_t> BlockTable::locate(uint64_t bid, BlockRecord* record) {
  auto stride = std::upper_bound(strideBids_.begin(), strideBids_.end(), bid);
  if (stride == strideBids_.begin()) return std::nullopt;
  const size_t first = size_t(stride - strideBids_.begin() - 1) * kIndexStride;
  const size_t count = std::min(kIndexStride, count_ - first);
  uint8_t bytes[kIndexStride * kRecordSize];
  spill_.read(first * kRecordSize, bytes, count * kRecordSize);
  size_t low = 0;
  size_t high = count;
  while (low < high) {
    const size_t middle = (low + high) / 2;
    if (ndb::loadLe(bytes + middle * kRecordSize, 8) < bid) {
      low = middle + 1;
    } else {
      high = middle;
    }
  }
  if (low == count) return std::nullopt;
  *record = decode(bytes + low * kRecordSize);
  if (record->bid != bid || record->cRef == 0) return std::nullopt;
  return first + low;
}

std::optional<BlockRecord> BlockTable::find(uint64_t bid) {
  BlockRecord record;
  if (!locate(bid, &record)) return std::nullopt;
  return record;
}

void BlockTable::remove(uint64_t bid) {
  BlockRecord record;
  const std::optional<size_t> at = locate(bid, &record);
  if (!at) return;
  const uint8_t none[2] = {0, 0};
  spill_.overwrite(*at * kRecordSize + 18, none, 2);
  ++removed_;
}

void BlockTable::truncate(size_t count) {
  if (count >= count_) return;
  count_ = count;
  strideBids_.resize((count + kIndexStride - 1) / kIndexStride);
  spill_.truncate(count * kRecordSize);
}

BlockRecord BlockTable::Cursor::next() {
  uint8_t bytes[kRecordSize];
  BlockRecord record;
  do {
    reader_.read(bytes, kRecordSize);
    record = decode(bytes);
  } while (record.cRef == 0);
  return record;
}

}  // namespace veltra::pst
