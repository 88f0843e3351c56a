#include "engine/ltp/damaged_heap.h"

#include <algorithm>
#include <functional>
#include <optional>
#include <unordered_map>
#include <unordered_set>
#include <vector>

#include "engine/ltp/heap_on_node.h"
#include "engine/ltp/ltp_format.h"
#include "engine/ndb/damaged_copies.h"

namespace veltra::ltp {
namespace {

constexpr uint16_t kTypeObject = 0x000D;
constexpr uint16_t kTypeClsid = 0x0048;
constexpr uint16_t kTypeUnicode = 0x001F;

bool pageMapSound(const std::vector<uint8_t>& block, uint32_t index) {
  if (block.size() < 2) return false;
  const size_t map = loadU16(block.data());
  if (map + kPageMapHeaderSize > block.size()) return false;
  const size_t cAlloc = loadU16(block.data() + map);
  const size_t cFree = loadU16(block.data() + map + 2);
  // Writers may leave a few bytes after the page map.
  if (cFree > cAlloc || map + kPageMapHeaderSize + 2 * (cAlloc + 1) > block.size()) return false;
  size_t previous = heapBlockHeaderSize(index);
  for (size_t k = 0; k <= cAlloc; ++k) {
    const size_t at = loadU16(block.data() + map + kPageMapHeaderSize + 2 * k);
    if ((k == 0 && at != previous) || at < previous) return false;
    previous = at;
  }
  // The page map starts at the next even offset after the last allocation.
  return previous <= map && map - previous < 2;
}

// The element size of a multi-valued type of fixed-size elements, else 0.
size_t fixedElementSize(uint16_t type) {
  if (type < 0x1000 || type == 0x101E || type == kTypeUnicode + 0x1000 || type == 0x1102) return 0;
  if (type == 0x1000 + kTypeClsid) return 16;
  return tcCellSize(uint16_t(type - 0x1000));
}

// A multi-valued string or binary: a count, that many offsets in order from
// the end of the offsets to the end of the value.
bool countedOffsetsSound(const std::vector<uint8_t>& bytes) {
  if (bytes.size() < 4) return false;
  const size_t count = loadU32(bytes.data());
  if (count > (bytes.size() - 4) / 4) return false;
  size_t previous = 4 + 4 * count;
  for (size_t i = 0; i < count; ++i) {
    const size_t at = loadU32(bytes.data() + 4 + 4 * i);
    if (at < previous || at > bytes.size()) return false;
    previous = at;
  }
  return true;
}

// Whether a value allocation's size fits its type.
bool sizeFitsType(uint16_t type, const std::vector<uint8_t>& bytes) {
  if (type == kTypeObject) return bytes.size() == 8;
  if (type == kTypeClsid) return bytes.size() == 16;
  if (type == kTypeUnicode) return bytes.size() % 2 == 0;
  if (type < 0x1000) return tcCellSize(type) != 8 || bytes.size() == 8;
  if (const size_t element = fixedElementSize(type)) return bytes.size() % element == 0;
  return countedOffsetsSound(bytes);
}

// The BTH's top record array holds whole records: a flipped boundary in
// the page map would make it end inside one.
bool rootArraySound(const Heap& heap, const BthHeader& header) {
  std::vector<uint8_t> records;
  const size_t recordSize = header.cbKey + (header.bIdxLevels > 0 ? kBthIndexRecordDataSize : header.cbEnt);
  return heap.readItem(header.hidRoot, records) && records.size() % recordSize == 0;
}

// The B-tree-on-heap at hid: its header of the given key and data sizes
// (any of dataSizes), and the allocation it names.
bool bthHeaderSound(const Heap& heap, uint32_t hid, uint8_t cbKey, std::initializer_list<uint8_t> dataSizes,
                    std::unordered_set<uint32_t>& named) {
  std::vector<uint8_t> bytes;
  if (!named.insert(hid).second || !heap.readItem(hid, bytes) || bytes.size() != BthHeader::kSize) return false;
  const BthHeader header = BthHeader::read(bytes.data());
  bool dataSizeKnown = false;
  for (uint8_t size : dataSizes) dataSizeKnown |= header.cbEnt == size;
  return header.bType == kClientBth && header.cbKey == cbKey && dataSizeKnown &&
         (header.hidRoot == 0 || (named.insert(header.hidRoot).second && rootArraySound(heap, header)));
}

// The keys (as numbers) and records of a property context or a table's row
// index, in the order the BTH holds them.
struct Records {
  std::vector<uint32_t> keys;
  std::vector<PcRecord> properties;  // a property context's only

  static int collect(uint8_t clientSig, const uint8_t* key, uint32_t cbKey, const uint8_t*, uint32_t, void* context) {
    auto& records = *static_cast<Records*>(context);
    records.keys.push_back(cbKey == 2 ? loadU16(key) : loadU32(key));
    // A PC record's key and data lie back to back.
    if (clientSig == kClientPropertyContext) records.properties.push_back(PcRecord::read(key));
    return 0;
  }
};

bool readRecords(const Heap& heap, Records& records) { return heap.enumerateBth(&Records::collect, &records); }

bool allAscending(const std::vector<uint32_t>& keys) {
  return std::adjacent_find(keys.begin(), keys.end(), std::greater_equal<>()) == keys.end();
}

bool valueInHeap(const PcRecord& record) {
  return !pcValueIsInline(record.wPropType) && record.dwValueHnid != 0 && hnidIsHid(record.dwValueHnid);
}

// Whether two HIDs name neighbouring allocations of one block, which share
// a boundary in its page map.
bool adjoining(uint32_t a, uint32_t b) {
  return hidBlockIndex(a) == hidBlockIndex(b) &&
         (hidAllocationIndex(a) + 1 == hidAllocationIndex(b) || hidAllocationIndex(b) + 1 == hidAllocationIndex(a));
}

// One flipped bit or byte makes at most this many records fail: its own,
// the neighbour its key is out of order with or the record naming the same
// allocation, and the values beside an allocation it gave the wrong size.
// More is damage of another kind (a zeroed or overwritten stretch), which
// the values the other records name may lie in too.
constexpr size_t kMostRefusedRecords = 3;

// Every non-empty allocation of the heap's readable blocks.
std::vector<uint32_t> allocations(const Heap& heap) {
  std::vector<uint32_t> hids;
  std::vector<uint8_t> bytes;
  for (uint32_t index = 0; index < heap.node().blockCount(); ++index) {
    const std::vector<uint8_t>* block = heap.block(index);
    if (block == nullptr || block->size() < 2 || size_t(loadU16(block->data())) + 2 > block->size()) continue;
    const size_t count = loadU16(block->data() + loadU16(block->data()));
    for (uint32_t k = 1; k <= count; ++k) {
      if (heap.readItem(makeHid(index, k), bytes) && !bytes.empty()) hids.push_back(makeHid(index, k));
    }
  }
  return hids;
}

// Whether two HIDs differ in the bits of one byte only, as a flipped bit
// leaves a HID (a flipped bit in permute-encoded data changes one byte).
bool oneByteApart(uint32_t a, uint32_t b) {
  const uint32_t differ = a ^ b;
  for (unsigned shift = 0; shift < 32; shift += 8) {
    if (differ != 0 && (differ & (0xFFu << shift)) == differ) return true;
  }
  return false;
}

// The HID the record's value was named by before a flip, where the flip
// can be undone: the record's HID names no allocation, it is the only such
// record, and exactly one allocation of the heap is named by nothing (every
// allocation of a heap as a writer leaves it is named once), one byte from
// it and of the size the record's type requires.
std::optional<uint32_t> restoredHid(const Heap& heap, const Records& records, const PcRecord& record,
                                    const std::unordered_set<uint32_t>& named) {
  std::vector<uint8_t> bytes;
  size_t unreadable = 0;
  std::unordered_set<uint32_t> valueHids;
  for (const PcRecord& other : records.properties) {
    if (!valueInHeap(other)) continue;
    valueHids.insert(other.dwValueHnid);
    unreadable += !heap.readItem(other.dwValueHnid, bytes);
  }
  std::vector<uint32_t> unnamed;
  for (uint32_t hid : allocations(heap)) {
    if (named.count(hid) == 0 && valueHids.count(hid) == 0) unnamed.push_back(hid);
  }
  if (unreadable != 1 || unnamed.size() != 1 || !oneByteApart(unnamed[0], record.dwValueHnid) ||
      !heap.readItem(unnamed[0], bytes) || !sizeFitsType(record.wPropType, bytes)) {
    return std::nullopt;
  }
  return unnamed[0];
}

// The verdict on a property context's records: the property IDs of those
// that fail their own checks and the value HIDs put right (only where the
// BTH's root holds the records, so that `named`, the allocations the BTH
// itself uses, names every allocation but the values), refused whole when
// more than kMostRefusedRecords records fail. An allocation of a size its
// type cannot have may owe it to a flipped boundary in the page map, which
// moves the neighbouring allocation's edge too: the values on both sides of
// it are refused with it.
DamagedHeapVerdict recordVerdict(const Heap& heap, const Records& records, const std::unordered_set<uint32_t>& named,
                                 bool recordsAtRoot) {
  DamagedHeapVerdict verdict;
  std::vector<uint8_t> bytes;
  for (const PcRecord& record : records.properties) {
    if (recordsAtRoot && valueInHeap(record) && isKnownPropertyType(record.wPropType) &&
        !heap.readItem(record.dwValueHnid, bytes)) {
      if (const std::optional<uint32_t> hid = restoredHid(heap, records, record, named)) {
        verdict.restoredValueHids[record.wPropId] = *hid;
      }
    }
  }
  // The records as they are read, restored HIDs put in.
  std::vector<PcRecord> read = records.properties;
  for (PcRecord& record : read) {
    const auto restored = verdict.restoredValueHids.find(record.wPropId);
    if (restored != verdict.restoredValueHids.end()) record.dwValueHnid = restored->second;
  }
  std::unordered_map<uint32_t, size_t> uses;
  for (const PcRecord& record : read) {
    if (valueInHeap(record)) ++uses[record.dwValueHnid];
  }
  std::vector<uint32_t> misfits;
  for (const PcRecord& record : read) {
    // The size of a value of unknown type tells nothing.
    if (valueInHeap(record) && isKnownPropertyType(record.wPropType) &&
        (!heap.readItem(record.dwValueHnid, bytes) || !sizeFitsType(record.wPropType, bytes))) {
      misfits.push_back(record.dwValueHnid);
    }
  }
  const auto nearMisfit = [&misfits](uint32_t hid) {
    return std::any_of(misfits.begin(), misfits.end(), [hid](uint32_t misfit) {
      return misfit == hid || adjoining(misfit, hid);
    });
  };
  size_t failing = 0;
  for (size_t k = 0; k < read.size(); ++k) {
    const PcRecord& record = read[k];
    const uint32_t hid = record.dwValueHnid;
    const bool valueSound = !valueInHeap(record) || (uses[hid] == 1 && named.count(hid) == 0 && !nearMisfit(hid));
    if (!ndb::inOrderAmongNeighbours(records.keys, k) || !isKnownPropertyType(record.wPropType) || !valueSound) {
      verdict.refusedProperties.insert(record.wPropId);
      ++failing;
    }
  }
  if (failing > kMostRefusedRecords) return {};
  verdict.structureSound = true;
  return verdict;
}

// A cell of a fixed size lies in its group of the row: 8- and 4-byte cells
// first, then 2-byte and 1-byte cells, then the cell existence bitmap.
bool columnSound(const TcInfo& info, const TcColumn& column) {
  const uint8_t size = tcCellSize(uint16_t(column.tag & 0xFFFF));
  if (size == 0 || column.cbData != size || column.iBit >= info.cCols) return false;
  const size_t end = size_t(column.ibData) + size;
  if (size >= 4) return end <= info.rgib[TCI_4b];
  if (size == 2) return column.ibData >= info.rgib[TCI_4b] && end <= info.rgib[TCI_2b];
  return column.ibData >= info.rgib[TCI_2b] && end <= info.rgib[TCI_1b];
}

bool tableInfoSound(const std::vector<uint8_t>& bytes) {
  if (bytes.size() < TcInfo::kHeaderSize) return false;
  const TcInfo info = TcInfo::read(bytes.data());
  if (info.bType != kClientTableContext || bytes.size() != TcInfo::kHeaderSize + info.cCols * TcColumn::kSize) {
    return false;
  }
  if (info.rgib[TCI_4b] > info.rgib[TCI_2b] || info.rgib[TCI_2b] > info.rgib[TCI_1b] ||
      info.rgib[TCI_bm] != info.rgib[TCI_1b] + (info.cCols + 7) / 8) {
    return false;
  }
  uint32_t previous = 0;
  for (size_t c = 0; c < info.cCols; ++c) {
    const TcColumn column = TcColumn::read(bytes.data() + TcInfo::kHeaderSize + c * TcColumn::kSize);
    if ((c > 0 && column.tag <= previous) || !columnSound(info, column)) return false;
    previous = column.tag;
  }
  return true;
}

DamagedHeapVerdict clientVerdict(const Heap& heap, const HeapHeader& header) {
  std::unordered_set<uint32_t> named;
  Records records;
  DamagedHeapVerdict verdict;
  if (header.bClientSig == kClientPropertyContext) {
    std::vector<uint8_t> bth;
    if (!bthHeaderSound(heap, header.hidUserRoot, kPcKeySize, {kPcDataSize}, named) || !readRecords(heap, records) ||
        !heap.readItem(header.hidUserRoot, bth)) {
      return verdict;
    }
    return recordVerdict(heap, records, named, BthHeader::read(bth.data()).bIdxLevels == 0);
  }
  if (header.bClientSig != kClientTableContext) {
    verdict.structureSound = true;
    return verdict;
  }
  std::vector<uint8_t> info;
  verdict.structureSound =
      named.insert(header.hidUserRoot).second && heap.readItem(header.hidUserRoot, info) && tableInfoSound(info) &&
      bthHeaderSound(heap, TcInfo::read(info.data()).hidRowIndex, kRowIdKeySize,
                     {rowIndexDataSize(true), rowIndexDataSize(false)}, named) &&
      readRecords(heap, records) && allAscending(records.keys);
  return verdict;
}

}  // namespace

DamagedHeapVerdict judgeDamagedHeap(const NodeSource& node) {
  const Heap heap(node, Heap::DamagedBlocks::Trusted);
  for (uint32_t index = 0; index < node.blockCount(); ++index) {
    const std::vector<uint8_t>* block = heap.block(index);
    if (block != nullptr && !pageMapSound(*block, index)) return {};
  }
  const std::vector<uint8_t>* first = heap.block(0);
  if (first == nullptr || !isHeapHeader(first->data(), first->size())) return {};
  return clientVerdict(heap, HeapHeader::read(first->data()));
}

}  // namespace veltra::ltp
