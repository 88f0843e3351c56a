#include "engine/ltp/heap_on_node.h"

#include "engine/ltp/ltp_format.h"

namespace veltra::ltp {
namespace {

// Decoded blocks kept per operation before the cache starts over; a heap is
// normally a few blocks, a damaged node may name thousands.
constexpr size_t kMaxCachedBytes = size_t{8} << 20;

// The client a heap's first block names.
HeapClient clientOf(const std::vector<uint8_t>* first) {
  if (first == nullptr || first->size() < HeapHeader::kSize) return HeapClient::Other;
  switch ((*first)[3]) {
    case kClientTableContext:
      return HeapClient::TableContext;
    case kClientPropertyContext:
      return HeapClient::PropertyContext;
    default:
      return HeapClient::Other;
  }
}

}  // namespace

const std::vector<uint8_t>* Heap::block(uint32_t index) const {
  auto found = blocks_.find(index);
  if (found == blocks_.end()) {
    if (cachedBytes_ > kMaxCachedBytes) {
      blocks_.clear();
      cachedBytes_ = 0;
    }
    CachedBlock entry;
    entry.ok = node_.readBlock(index, entry.bytes) &&
               (damaged_ == DamagedBlocks::Trusted || !node_.blockDamaged(index) || damagedVerdict()->structureSound);
    if (!entry.ok) entry.bytes.clear();
    cachedBytes_ += entry.bytes.size() + 64;
    found = blocks_.emplace(index, std::move(entry)).first;
  }
  return found->second.ok ? &found->second.bytes : nullptr;
}

const DamagedHeapVerdict* Heap::damagedVerdict() const {
  if (!judged_ && damaged_ == DamagedBlocks::Judged) {
    judged_ = true;
    for (uint32_t index = 0; index < node_.blockCount() && !verdict_; ++index) {
      if (node_.blockDamaged(index)) verdict_ = judgeDamagedHeap(node_);
    }
  }
  return verdict_ ? &*verdict_ : nullptr;
}

bool Heap::readItem(uint32_t hid, std::vector<uint8_t>& bytes) const {
  std::span<const uint8_t> view;
  const bool found = viewItem(hid, view);
  bytes.assign(view.begin(), view.end());
  return found;
}

bool Heap::viewItem(uint32_t hid, std::span<const uint8_t>& bytes) const {
  bytes = {};
  const uint32_t allocation = hidAllocationIndex(hid);
  if (allocation == 0) return false;
  const size_t k = allocation - 1;
  const std::vector<uint8_t>* data = block(hidBlockIndex(hid));
  if (data == nullptr || data->size() < 2) return false;
  const size_t pageMap = loadU16(data->data());
  // rgibAlloc[k + 1] must lie inside the block.
  if (data->size() < pageMap + kPageMapHeaderSize + 2 * k + 4) return false;
  const size_t start = loadU16(data->data() + pageMap + kPageMapHeaderSize + 2 * k);
  const size_t end = loadU16(data->data() + pageMap + kPageMapHeaderSize + 2 * k + 2);
  if (start > end || end > data->size()) return false;
  bytes = std::span<const uint8_t>(data->data() + start, end - start);
  return true;
}

HeapClient Heap::client() const { return clientOf(block(0)); }

bool Heap::enumerateBth(BthRecordVisitor visitor, void* context) const {
  const std::vector<uint8_t>* first = block(0);
  if (first == nullptr || first->size() < HeapHeader::kSize) return false;
  const HeapHeader header = HeapHeader::read(first->data());
  const uint8_t sig = header.bClientSig;
  if (sig != kClientTableContext && sig != kClientPropertyContext) return false;
  std::vector<uint8_t> root;
  if (header.hidUserRoot == 0 || !readItem(header.hidUserRoot, root)) return false;

  std::vector<uint8_t> bthBytes;
  if (sig == kClientTableContext) {
    if (root.size() < TcInfo::kHeaderSize + 2 * TcColumn::kSize) return false;
    const TcInfo info = TcInfo::read(root.data());
    if (info.hidRowIndex == 0 || !readItem(info.hidRowIndex, bthBytes)) return false;
  } else {
    bthBytes = std::move(root);
  }
  if (bthBytes.size() < BthHeader::kSize) return false;
  const BthHeader bth = BthHeader::read(bthBytes.data());

  std::unordered_set<uint32_t> indexArraysSeen;
  visitArray(bth.hidRoot, bth.bIdxLevels, sig, bth.cbKey, bth.cbEnt, visitor, context, indexArraysSeen);
  return true;
}

// Trees of any depth are walked to their leaves. Each index array is entered
// at most once per walk and the depth is bounded by bIdxLevels (at most 255),
// so a damaged tree whose index records lead back to an array already walked
// cannot loop or blow up; the leaf arrays an index names are visited as
// often as they are named.
void Heap::visitArray(uint32_t hid, unsigned levels, uint8_t sig, uint8_t cbKey, uint8_t cbEnt,
                      BthRecordVisitor visitor, void* context,
                      std::unordered_set<uint32_t>& indexArraysSeen) const {
  if (hid == 0) return;
  const bool intermediate = levels > 0;
  if (intermediate && !indexArraysSeen.insert(hid).second) return;
  std::vector<uint8_t> records;
  if (!readItem(hid, records)) return;
  const size_t recordSize = size_t{cbKey} + (intermediate ? kBthIndexRecordDataSize : cbEnt);
  if (recordSize == 0) return;
  const size_t n = records.size() / recordSize;
  for (size_t i = 0; i < n; ++i) {
    uint8_t* record = records.data() + i * recordSize;
    if (intermediate) {
      visitArray(loadU32(record + cbKey), levels - 1, sig, cbKey, cbEnt, visitor, context, indexArraysSeen);
    } else if (admitted(sig, record, cbKey)) {
      visitor(sig, record, cbKey, record + cbKey, cbEnt, context);
    }
  }
}

bool Heap::admitted(uint8_t sig, uint8_t* record, uint8_t cbKey) const {
  const DamagedHeapVerdict* verdict = damagedVerdict();
  if (verdict == nullptr || sig != kClientPropertyContext || cbKey != kPcKeySize) return true;
  const uint16_t propId = loadU16(record);
  if (verdict->refusedProperties.count(propId) != 0) return false;
  const auto restored = verdict->restoredValueHids.find(propId);
  // dwValueHnid follows the key and the type.
  if (restored != verdict->restoredValueHids.end()) storeU32(record + kPcKeySize + 2, restored->second);
  return true;
}

bool readHeapItem(const NodeSource& node, uint32_t hid, std::vector<uint8_t>& bytes) {
  return Heap(node).readItem(hid, bytes);
}

HeapClient heapClient(const NodeSource& node) {
  // A sound first block needs no heap around it; a damaged one, its verdict.
  if (node.blockDamaged(0)) return Heap(node).client();
  std::vector<uint8_t> first;
  return clientOf(node.readBlock(0, first) ? &first : nullptr);
}

bool enumerateBth(const NodeSource& node, BthRecordVisitor visitor, void* context) {
  return Heap(node).enumerateBth(visitor, context);
}

}  // namespace veltra::ltp
