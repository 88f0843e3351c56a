#include "engine/ltp/damaged_heap.h"

#include <unordered_set>
#include <vector>

#include "engine/ltp/heap_on_node.h"
#include "engine/ltp/ltp_format.h"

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

bool knownType(uint16_t type) { return tcCellSize(type) != 0 || type == kTypeObject; }

// Whether a value allocation's size fits its type.
bool sizeFitsType(uint16_t type, const std::vector<uint8_t>& bytes) {
  if (type == kTypeObject) return bytes.size() == 8;
  if (type == kTypeClsid) return bytes.size() == 16;
  if (type == kTypeUnicode) return bytes.size() % 2 == 0;
  if (type < 0x1000) return tcCellSize(type) != 8 || bytes.size() == 8;
  if (const size_t element = fixedElementSize(type)) return bytes.size() % element == 0;
  return countedOffsetsSound(bytes);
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
         (header.hidRoot == 0 || named.insert(header.hidRoot).second);
}

// Walks the records of a property context or a table's row index.
struct RecordCheck {
  const Heap* heap;
  std::unordered_set<uint32_t>* named;
  bool sound = true;
  bool first = true;
  uint32_t lastKey = 0;

  static int visit(uint8_t clientSig, const uint8_t* key, uint32_t cbKey, const uint8_t*, uint32_t, void* context) {
    auto& check = *static_cast<RecordCheck*>(context);
    const uint32_t value = cbKey == 2 ? loadU16(key) : loadU32(key);
    if (!check.first && value <= check.lastKey) check.sound = false;
    check.first = false;
    check.lastKey = value;
    // A PC record's key and data lie back to back.
    if (clientSig == kClientPropertyContext) check.sound = check.sound && check.valueSound(PcRecord::read(key));
    return 0;
  }

  bool valueSound(const PcRecord& record) const {
    if (!knownType(record.wPropType)) return false;
    const uint32_t hnid = record.dwValueHnid;
    if (pcValueIsInline(record.wPropType) || hnid == 0 || !hnidIsHid(hnid)) return true;
    std::vector<uint8_t> bytes;
    return named->insert(hnid).second && heap->readItem(hnid, bytes) && sizeFitsType(record.wPropType, bytes);
  }
};

bool recordsSound(const Heap& heap, std::unordered_set<uint32_t>& named) {
  RecordCheck check{&heap, &named};
  return heap.enumerateBth(&RecordCheck::visit, &check) && check.sound;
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

bool clientSound(const Heap& heap, const HeapHeader& header) {
  std::unordered_set<uint32_t> named;
  if (header.bClientSig == kClientPropertyContext) {
    return bthHeaderSound(heap, header.hidUserRoot, kPcKeySize, {kPcDataSize}, named) && recordsSound(heap, named);
  }
  if (header.bClientSig != kClientTableContext) return true;
  std::vector<uint8_t> info;
  if (!named.insert(header.hidUserRoot).second || !heap.readItem(header.hidUserRoot, info) || !tableInfoSound(info)) {
    return false;
  }
  const uint32_t rowIndex = TcInfo::read(info.data()).hidRowIndex;
  return bthHeaderSound(heap, rowIndex, kRowIdKeySize, {rowIndexDataSize(true), rowIndexDataSize(false)}, named) &&
         recordsSound(heap, named);
}

}  // namespace

bool damagedHeapSound(const NodeSource& node) {
  const Heap heap(node, Heap::DamagedBlocks::Trusted);
  for (uint32_t index = 0; index < node.blockCount(); ++index) {
    const std::vector<uint8_t>* block = heap.block(index);
    if (block == nullptr) continue;
    if (!pageMapSound(*block, index)) return false;
  }
  const std::vector<uint8_t>* first = heap.block(0);
  if (first == nullptr || !isHeapHeader(first->data(), first->size())) return false;
  return clientSound(heap, HeapHeader::read(first->data()));
}

}  // namespace veltra::ltp
