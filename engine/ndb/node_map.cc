#include "engine/ndb/node_map.h"

#include <algorithm>
#include <array>
#include <set>
#include <tuple>

#include "engine/ndb/heap_signature.h"
#include "engine/ndb/ndb_reader.h"

namespace veltra::ndb {
namespace {

constexpr uint32_t kSubnodeMapBuckets = 31;
// The average chain length past which NIDs are found through byNid_.
constexpr size_t kLongChains = 8;

}  // namespace

// ---- NodeMap ------------------------------------------------------------------

NodeMap::NodeMap(uint32_t bucketCount) : bucketCount_(bucketCount ? bucketCount : kSubnodeMapBuckets) {}

NodeMap::~NodeMap() { clear(); }

NodeMap::Entry* NodeMap::findEntry(uint32_t nid) const {
  if (!byNid_.empty()) {
    const auto found = byNid_.find(nid);
    return found != byNid_.end() ? found->second : nullptr;
  }
  if (buckets_.empty()) return nullptr;
  for (Entry* e = buckets_[(nid / 16) % bucketCount_]; e; e = e->next) {
    if (e->nid == nid) return e;
  }
  return nullptr;
}

void NodeMap::add(uint32_t nid, std::unique_ptr<NodeRecord> record) {
  Entry* entry = findEntry(nid);
  if (!entry) {
    if (buckets_.empty()) buckets_.assign(bucketCount_, nullptr);
    Entry*& head = buckets_[(nid / 16) % bucketCount_];
    entry = new Entry{nid, {}, head};
    head = entry;
    ++count_;
    if (!byNid_.empty()) {
      byNid_.emplace(nid, entry);
    } else if (count_ > kLongChains * size_t{bucketCount_}) {
      byNid_.reserve(count_ * 2);
      for (Entry* chain : buckets_) {
        for (Entry* e = chain; e; e = e->next) byNid_.emplace(e->nid, e);
      }
    }
  }
  entry->list.push_back(std::move(record));
}

NodeRecord* NodeMap::find(uint32_t nid) const {
  const Entry* entry = findEntry(nid);
  return entry && !entry->list.empty() ? entry->list.back().get() : nullptr;
}

NodeMap::List* NodeMap::list(uint32_t nid) {
  Entry* entry = findEntry(nid);
  return entry ? &entry->list : nullptr;
}

void NodeMap::clear() {
  for (Entry*& head : buckets_) {
    while (head) {
      Entry* next = head->next;
      delete head;
      head = next;
    }
  }
  buckets_.clear();
  buckets_.shrink_to_fit();
  byNid_.clear();
  count_ = 0;
}

void NodeMap::removeDuplicates() {
  // The last of equal records stays, in its place; a file of repeated pages
  // can list one node thousands of times, so equal records are found by a
  // set rather than by comparing every pair.
  forEach([](uint32_t, List& list) {
    if (list.size() < 2) return;
    std::set<std::tuple<uint32_t, uint64_t, uint64_t>> seen;
    List kept;
    kept.reserve(list.size());
    for (auto record = list.rbegin(); record != list.rend(); ++record) {
      if (seen.emplace((*record)->nid, (*record)->bidData, (*record)->bidSub).second) {
        kept.push_back(std::move(*record));
      }
    }
    std::reverse(kept.begin(), kept.end());
    list = std::move(kept);
  });
}

size_t NodeMap::copyFrom(const NodeMap& other) {
  size_t copied = 0;
  other.forEach([&](uint32_t nid, List& list) {
    for (const auto& record : list) {
      add(nid, record->clone());
      ++copied;
    }
  });
  return copied;
}

size_t NodeMap::moveFrom(NodeMap& other) {
  size_t moved = 0;
  other.forEach([&](uint32_t nid, List& list) {
    for (auto& record : list) {
      add(nid, std::move(record));
      ++moved;
    }
  });
  other.clear();
  return moved;
}

bool NodeMap::next(Position& position, uint32_t& nid, List*& list) const {
  const Entry* entry = static_cast<const Entry*>(position.entry);
  if (entry) {
    entry = entry->next;
    if (!entry) ++position.bucket;
  }
  while (!entry && position.bucket < buckets_.size()) {
    entry = buckets_[position.bucket];
    if (!entry) ++position.bucket;
  }
  position.entry = entry;
  if (!entry) return false;
  nid = entry->nid;
  list = const_cast<List*>(&entry->list);
  return true;
}

bool NodeMap::nextEntry(Position& position, uint32_t& nid, NodeRecord*& current) const {
  List* entries = nullptr;
  if (!next(position, nid, entries)) return false;
  current = entries->empty() ? nullptr : entries->back().get();
  return true;
}

// ---- NodeRecord ---------------------------------------------------------------

NodeRecord::NodeRecord(NdbReader* owner, uint32_t nodeId, uint64_t dataBid, uint64_t subnodeBid,
                       uint32_t parentNid)
    : nid(nodeId), bidData(dataBid), bidSub(subnodeBid), nidParent(parentNid), reader(owner) {}

NodeRecord::~NodeRecord() = default;

std::unique_ptr<NodeRecord> NodeRecord::clone() const {
  auto copy = std::make_unique<NodeRecord>(reader, nid, bidData, bidSub, nidParent);
  copy->children = children;
  copy->subnodes.copyFrom(subnodes);
  copy->encoding = encoding;
  copy->dataSize = dataSize;
  copy->blockCount = blockCount;
  copy->entryFromDamagedPage = entryFromDamagedPage;
  copy->pageBid = pageBid;
  copy->recovered_ = recovered_;
  return copy;
}

void NodeRecord::prepare(NodeEncoding requested) {
  size_t budget = NdbReader::kSubnodeBudget;
  std::vector<uint64_t> ancestors;
  prepareAt(requested, ancestors, budget);
}

void NodeRecord::prepareAt(NodeEncoding requested, std::vector<uint64_t>& ancestors, size_t& budget) {
  const uint32_t maxData = reader->maxBlockDataSize();
  // A data tree cannot describe more bytes than the file could hold; a
  // damaged lcbTotal must not make readData allocate gigabytes.
  dataSize = uint32_t(std::min<uint64_t>(reader->getDataSize(bidData), reader->largestDataSize()));
  blockCount = dataSize == 0 ? 0 : uint32_t((uint64_t(maxData) + dataSize - 1) / maxData);
  encoding = requested == NodeEncoding::Unknown ? detectEncoding() : requested;

  // A subnode tree that names one of its own ancestors' trees again (damage)
  // would nest without end: such a tree, or one nested too deeply, is left
  // empty.
  const uint64_t tree = normalizeBid(bidSub);
  const bool loops = tree != 0 && std::find(ancestors.begin(), ancestors.end(), tree) != ancestors.end();
  if (loops || ancestors.size() >= NdbReader::kMaxSubnodeNesting || budget == 0) {
    subnodes.clear();
    return;
  }
  reader->loadSubnodesBudgeted(bidSub, subnodes, budget);
  ancestors.push_back(tree);
  subnodes.forEach([&](uint32_t, NodeMap::List& list) {
    if (!list.empty()) list.back()->prepareAt(encoding, ancestors, budget);
  });
  ancestors.pop_back();
}

NodeEncoding NodeRecord::detectEncoding() const {
  const BlockCandidate* candidate = reader->getDataBlock(bidData, 0);
  if (!candidate) return NodeEncoding::Unknown;
  // Both encodings run from the block's first byte on, so the heap header's
  // bytes decode without the rest of the block.
  std::array<uint8_t, kHeapHeaderProbeSize> raw{};
  size_t size = 0;
  if (!reader->readBlockStart(*candidate, raw.data(), raw.size(), size)) return NodeEncoding::Unknown;
  if (isHeapHeader(raw.data(), size)) return NodeEncoding::None;
  std::array<uint8_t, kHeapHeaderProbeSize> decoded = raw;
  reader->cryptPermute(decoded.data(), decoded.size(), false);
  if (isHeapHeader(decoded.data(), size)) return NodeEncoding::Permute;
  decoded = raw;
  reader->cryptCyclic(decoded.data(), decoded.size(), uint32_t(candidate->bid));
  if (isHeapHeader(decoded.data(), size)) return NodeEncoding::Cyclic;
  return NodeEncoding::Unknown;
}

bool NodeRecord::readBlock(uint32_t index, std::vector<uint8_t>& bytes) const {
  bytes.clear();
  const BlockCandidate* candidate = reader->getDataBlock(bidData, index);
  if (!candidate) return false;
  if (!reader->readBlockData(*candidate, bytes)) return false;
  switch (encoding) {
    case NodeEncoding::Permute:
      reader->cryptPermute(bytes.data(), bytes.size(), false);
      return true;
    case NodeEncoding::None:
    case NodeEncoding::Unknown:
      return true;
    case NodeEncoding::Cyclic:
      reader->cryptCyclic(bytes.data(), bytes.size(), uint32_t(candidate->bid));
      return true;
  }
  bytes.clear();
  return false;
}

bool NodeRecord::blockDamaged(uint32_t index) const {
  const BlockCandidate* candidate = reader->getDataBlock(bidData, index);
  return candidate != nullptr && candidate->damaged;
}

bool NodeRecord::readData(std::vector<uint8_t>& bytes) const {
  bytes.assign(dataSize, 0);
  const uint64_t maxData = reader->maxBlockDataSize();
  std::vector<uint8_t> block;
  bool whole = true;
  for (uint32_t i = 0; i < blockCount; ++i) {
    const uint64_t at = i * maxData;
    if (at >= dataSize) continue;
    // Every block but the last is full: a shorter one leaves a gap of zeros too.
    const size_t wanted = size_t(std::min<uint64_t>(maxData, dataSize - at));
    if (!readBlock(i, block) || block.size() < wanted) whole = false;
    std::copy_n(block.begin(), std::min(block.size(), wanted), bytes.begin() + std::ptrdiff_t(at));
  }
  // A data tree whose top is lost has no size to read: its value is lost too,
  // not empty.
  return whole && (dataSize != 0 || normalizeBid(bidData) == 0);
}

void NodeRecord::markRecovered(uint32_t value) {
  recovered_ = value;
  for (uint64_t bid : {bidData, bidSub}) {
    if (bid == 0) continue;
    if (BlockCandidate* candidate = reader->blockIndex().find(bid)) candidate->recovered = value != 0;
  }
}

}  // namespace veltra::ndb
