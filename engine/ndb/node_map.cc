#include "engine/ndb/node_map.h"

#include <algorithm>
#include <array>
#include <bit>
#include <memory>
#include <new>
#include <set>
#include <tuple>
#include <utility>

#include "engine/ndb/heap_signature.h"
#include "engine/ndb/ndb_reader.h"
#include "engine/ndb/read_ahead.h"

namespace veltra::ndb {
namespace {

constexpr uint32_t kSubnodeMapBuckets = 31;
// The average chain length past which NIDs are found through byNid_.
constexpr size_t kLongChains = 8;

}  // namespace

// ---- NodeMap::List -------------------------------------------------------------

NodeMap::List::~List() {
  if (several()) delete many();
}

NodeMap::List& NodeMap::List::operator=(List&& other) noexcept {
  if (this != &other) {
    if (several()) delete many();
    word_ = std::exchange(other.word_, nullptr);
  }
  return *this;
}

void NodeMap::List::push_back(NodeRecord* record) {
  if (word_ == nullptr) {
    word_ = record;
  } else if (several()) {
    many()->push_back(record);
  } else {
    assign(Many{word_, record});
  }
}

void NodeMap::List::assign(Many&& records) {
  if (several()) delete many();
  word_ = nullptr;
  if (records.size() == 1) {
    word_ = records.front();
  } else if (!records.empty()) {
    word_ = reinterpret_cast<NodeRecord*>(reinterpret_cast<uintptr_t>(new Many(std::move(records))) | 1);
  }
}

// ---- NodeMap::Records ------------------------------------------------------------

NodeRecord* NodeMap::Records::emplace(NodeRecord&& record) {
  if (blocks_.empty() || usedInLast_ == blocks_.back().capacity) {
    const uint32_t capacity = blocks_.empty() ? 4 : std::min(blocks_.back().capacity * 2, kLargestBlock);
    blocks_.push_back({std::allocator<NodeRecord>().allocate(capacity), capacity});
    usedInLast_ = 0;
  }
  return new (blocks_.back().records + usedInLast_++) NodeRecord(std::move(record));
}

void NodeMap::Records::clear() {
  for (size_t b = 0; b < blocks_.size(); ++b) {
    const uint32_t used = b + 1 == blocks_.size() ? usedInLast_ : blocks_[b].capacity;
    std::destroy_n(blocks_[b].records, used);
    std::allocator<NodeRecord>().deallocate(blocks_[b].records, blocks_[b].capacity);
  }
  blocks_.clear();
  blocks_.shrink_to_fit();
  usedInLast_ = 0;
}

// ---- NodeMap ------------------------------------------------------------------

NodeMap::NodeMap(uint32_t bucketCount) : bucketCount_(bucketCount ? bucketCount : kSubnodeMapBuckets) {}

NodeMap::~NodeMap() { clear(); }

uint32_t NodeMap::nidOf(uint32_t entry) const { return lists_[entry].front()->nid; }

size_t NodeMap::slotOf(uint32_t nid, const std::vector<uint32_t>& slots, uint32_t indexBits) const {
  const uint32_t entryMask = uint32_t((uint64_t(1) << indexBits) - 1);
  const uint32_t tag = (nid * 0x85EBCA6Bu) & ~entryMask;
  size_t at = size_t((uint64_t(nid * 0x9E3779B1u) * slots.size()) >> 32);
  while (slots[at] != 0 && ((slots[at] & ~entryMask) != tag || nidOf((slots[at] & entryMask) - 1) != nid)) {
    if (++at == slots.size()) at = 0;
  }
  return at;
}

uint32_t NodeMap::slotValue(uint32_t entry, uint32_t indexBits) const {
  const uint32_t entryMask = uint32_t((uint64_t(1) << indexBits) - 1);
  return (entry + 1) | ((nidOf(entry) * 0x85EBCA6Bu) & ~entryMask);
}

void NodeMap::fileInSlots(uint32_t entry) {
  if (4 * (size_t(entry) + 1) > 3 * slots_.size()) {
    growSlots(2 * lists_.size());
  } else {
    slots_[slotOf(nidOf(entry), slots_, slotIndexBits_)] = slotValue(entry, slotIndexBits_);
  }
}

void NodeMap::growSlots(size_t capacity) {
  // At most three quarters full; entry + 1 stays below the capacity.
  std::vector<uint32_t> slots(capacity);
  const auto indexBits = uint32_t(std::bit_width(capacity));
  for (uint32_t e = 0; e < lists_.size(); ++e) slots[slotOf(nidOf(e), slots, indexBits)] = slotValue(e, indexBits);
  slots_ = std::move(slots);
  slotIndexBits_ = indexBits;
}

uint32_t NodeMap::findEntry(uint32_t nid) const {
  if (!slots_.empty()) {
    const uint32_t slot = slots_[slotOf(nid, slots_, slotIndexBits_)];
    return slot == 0 ? kNone : (slot & uint32_t((uint64_t(1) << slotIndexBits_) - 1)) - 1;
  }
  if (heads_.empty()) return kNone;
  for (uint32_t e = heads_[(nid / 16) % bucketCount_]; e != kNone; e = next_[e]) {
    if (nidOf(e) == nid) return e;
  }
  return kNone;
}

void NodeMap::reserve(size_t nids) {
  lists_.reserve(nids);
  next_.reserve(nids);
  if (nids > kLongChains * size_t{bucketCount_} && 3 * slots_.size() < 4 * nids) growSlots(nids + nids / 3 + 1);
}

NodeRecord& NodeMap::add(NodeRecord&& record) {
  const uint32_t nid = record.nid;
  uint32_t entry = findEntry(nid);
  NodeRecord* placed = records_.emplace(std::move(record));
  if (entry != kNone) {
    lists_[entry].push_back(placed);
    return *placed;
  }
  if (heads_.empty()) heads_.assign(bucketCount_, kNone);
  // Growing by a quarter rather than doubling: the arrays of a big index
  // stay near their size.
  if (lists_.size() == lists_.capacity()) reserve(lists_.size() + lists_.size() / 4 + 4);
  entry = uint32_t(lists_.size());
  uint32_t& head = heads_[(nid / 16) % bucketCount_];
  lists_.emplace_back().push_back(placed);
  next_.push_back(head);
  head = entry;
  if (!slots_.empty()) {
    fileInSlots(entry);
  } else if (lists_.size() > kLongChains * size_t{bucketCount_}) {
    growSlots(2 * lists_.size());
  }
  return *placed;
}

NodeRecord* NodeMap::find(uint32_t nid) const {
  const uint32_t entry = findEntry(nid);
  return entry != kNone ? lists_[entry].back() : nullptr;
}

NodeMap::List* NodeMap::list(uint32_t nid) {
  const uint32_t entry = findEntry(nid);
  return entry != kNone ? &lists_[entry] : nullptr;
}

void NodeMap::clear() {
  heads_ = std::vector<uint32_t>();
  lists_ = std::vector<List>();
  next_ = std::vector<uint32_t>();
  slots_ = std::vector<uint32_t>();
  children_.reset();
  records_.clear();
}

void NodeMap::removeDuplicates() {
  // The last of equal records stays, in its place; a file of repeated pages
  // can list one node thousands of times, so equal records are found by a
  // set rather than by comparing every pair.
  for (List& list : lists_) {
    if (list.size() < 2) continue;
    std::set<std::tuple<uint32_t, uint64_t, uint64_t>> seen;
    List::Many kept;
    kept.reserve(list.size());
    for (auto record = list.end(); record != list.begin();) {
      --record;
      if (seen.emplace((*record)->nid, (*record)->bidData, (*record)->bidSub).second) kept.push_back(*record);
    }
    std::reverse(kept.begin(), kept.end());
    if (kept.size() != list.size()) list.assign(std::move(kept));
  }
}

size_t NodeMap::copyFrom(const NodeMap& other) {
  size_t copied = 0;
  other.forEach([&](uint32_t, List& list) {
    for (const NodeRecord* record : list) {
      add(record->clone());
      ++copied;
    }
  });
  return copied;
}

size_t NodeMap::moveFrom(NodeMap& other) {
  size_t moved = 0;
  other.forEach([&](uint32_t, List& list) {
    for (NodeRecord* record : list) {
      add(std::move(*record));
      ++moved;
    }
  });
  other.clear();
  return moved;
}

bool NodeMap::next(Position& position, uint32_t& nid, List*& list) const {
  uint32_t entry = position.entry;
  if (entry != kNone) {
    entry = next_[entry];
    if (entry == kNone) ++position.bucket;
  }
  while (entry == kNone && position.bucket < heads_.size()) {
    entry = heads_[position.bucket];
    if (entry == kNone) ++position.bucket;
  }
  position.entry = entry;
  if (entry == kNone) return false;
  nid = nidOf(entry);
  list = const_cast<List*>(&lists_[entry]);
  return true;
}

bool NodeMap::nextEntry(Position& position, uint32_t& nid, NodeRecord*& current) const {
  List* entries = nullptr;
  if (!next(position, nid, entries)) return false;
  current = entries->back();
  return true;
}

void NodeMap::linkChildren() {
  // The links in the map's order, then grouped by parent keeping that order.
  std::unordered_map<const NodeRecord*, uint32_t> parentIndex;
  std::vector<const NodeRecord*> parents;
  std::vector<std::pair<uint32_t, uint32_t>> links;  // parent index, child NID
  forEach([&](uint32_t nid, List& list) {
    const uint32_t parent = list.back()->nidParent;
    if (parent == 0) return;
    const NodeRecord* record = find(parent);
    if (record == nullptr) return;
    const auto [at, added] = parentIndex.try_emplace(record, uint32_t(parents.size()));
    if (added) parents.push_back(record);
    links.emplace_back(at->second, nid);
  });
  auto children = std::make_unique<Children>();
  std::vector<uint32_t> first(parents.size() + 1, 0);
  for (const auto& [parent, child] : links) ++first[parent + 1];
  for (size_t p = 0; p < parents.size(); ++p) {
    children->ranges.emplace(parents[p], std::make_pair(first[p], first[p + 1]));
    first[p + 1] += first[p];
  }
  children->nids.resize(links.size());
  for (const auto& [parent, child] : links) children->nids[first[parent]++] = child;
  children_ = std::move(children);
}

std::span<const uint32_t> NodeMap::children(const NodeRecord& parent) const {
  if (!children_) return {};
  const auto found = children_->ranges.find(&parent);
  if (found == children_->ranges.end()) return {};
  return {children_->nids.data() + found->second.first, found->second.second};
}

// ---- NodeRecord ---------------------------------------------------------------

struct NodeRecord::Prepared {
  explicit Prepared(NdbReader* owner) : reader(owner) {}
  NdbReader* reader;
  NodeMap subnodes;
};

static_assert(sizeof(NodeRecord) <= 40, "the node index holds one record per node");

NodeRecord::NodeRecord(NdbReader* owner, uint32_t nodeId, uint64_t dataBid, uint64_t subnodeBid,
                       uint32_t parentNid)
    : bidData(dataBid),
      bidSub(subnodeBid),
      context_(reinterpret_cast<uintptr_t>(owner)),
      nid(nodeId),
      nidParent(parentNid) {}

NodeRecord::NodeRecord(NodeRecord&& other) noexcept
    : bidData(other.bidData),
      bidSub(other.bidSub),
      context_(std::exchange(other.context_, reinterpret_cast<uintptr_t>(other.reader()))),
      nid(other.nid),
      nidParent(other.nidParent),
      dataSize(other.dataSize),
      entryFromDamagedPage(other.entryFromDamagedPage),
      recovered_(other.recovered_),
      encoding_(other.encoding_),
      pageRef_(other.pageRef_) {}

NodeRecord::~NodeRecord() {
  if (isPrepared()) delete prepared();
}

NdbReader* NodeRecord::reader() const {
  return isPrepared() ? prepared()->reader : reinterpret_cast<NdbReader*>(context_);
}

const NodeMap& NodeRecord::subnodes() const {
  static const NodeMap kNone;
  return isPrepared() ? prepared()->subnodes : kNone;
}

NodeMap& NodeRecord::ownSubnodes() {
  if (!isPrepared()) {
    auto* made = new Prepared(reinterpret_cast<NdbReader*>(context_));
    context_ = reinterpret_cast<uintptr_t>(made) | 1;
  }
  return prepared()->subnodes;
}

void NodeRecord::releaseSubnodes() {
  if (!isPrepared()) return;
  Prepared* held = prepared();
  context_ = reinterpret_cast<uintptr_t>(held->reader);
  delete held;
}

uint32_t NodeRecord::blockCount() const {
  if (dataSize == 0) return 0;
  const uint64_t maxData = reader()->maxBlockDataSize();
  return uint32_t((maxData + dataSize - 1) / maxData);
}

uint64_t NodeRecord::pageBid() const { return pageRef_ == 0 ? 0 : reader()->nodePageBid(pageRef_); }

NodeRecord NodeRecord::clone() const {
  NodeRecord copy(reader(), nid, bidData, bidSub, nidParent);
  if (!subnodes().empty()) copy.ownSubnodes().copyFrom(subnodes());
  copy.dataSize = dataSize;
  copy.entryFromDamagedPage = entryFromDamagedPage;
  copy.recovered_ = recovered_;
  copy.encoding_ = encoding_;
  copy.pageRef_ = pageRef_;
  return copy;
}

void NodeRecord::prepare(NodeEncoding requested) {
  size_t budget = NdbReader::kSubnodeBudget;
  std::vector<uint64_t> ancestors;
  prepareAt(requested, ancestors, budget);
}

void NodeRecord::prepareAt(NodeEncoding requested, std::vector<uint64_t>& ancestors, size_t& budget) {
  NdbReader* const source = reader();
  // A data tree cannot describe more bytes than the file could hold; a
  // damaged lcbTotal must not make readData allocate gigabytes.
  dataSize = uint32_t(std::min<uint64_t>(source->getDataSize(bidData), source->largestDataSize()));
  setEncoding(requested == NodeEncoding::Unknown ? detectEncoding() : requested);

  // A subnode tree that names one of its own ancestors' trees again (damage)
  // would nest without end: such a tree, or one nested too deeply, is left
  // empty.
  const uint64_t tree = normalizeBid(bidSub);
  const bool loops = tree != 0 && std::find(ancestors.begin(), ancestors.end(), tree) != ancestors.end();
  if (bidSub == 0 || loops || ancestors.size() >= NdbReader::kMaxSubnodeNesting || budget == 0) {
    releaseSubnodes();
    return;
  }
  NodeMap& loaded = ownSubnodes();
  source->loadSubnodesBudgeted(bidSub, loaded, budget);
  if (loaded.empty()) {
    releaseSubnodes();
    return;
  }
  ancestors.push_back(tree);
  loaded.forEach([&](uint32_t, NodeMap::List& list) { list.back()->prepareAt(encoding(), ancestors, budget); });
  ancestors.pop_back();
}

NodeEncoding NodeRecord::detectEncoding() const {
  const BlockCandidate* candidate = reader()->getDataBlock(bidData, 0);
  if (!candidate) return NodeEncoding::Unknown;
  // Both encodings run from the block's first byte on, so the heap header's
  // bytes decode without the rest of the block.
  std::array<uint8_t, kHeapHeaderProbeSize> raw{};
  size_t size = 0;
  if (!reader()->readBlockStart(*candidate, raw.data(), raw.size(), size)) return NodeEncoding::Unknown;
  if (isHeapHeader(raw.data(), size)) return NodeEncoding::None;
  std::array<uint8_t, kHeapHeaderProbeSize> decoded = raw;
  reader()->cryptPermute(decoded.data(), decoded.size(), false);
  if (isHeapHeader(decoded.data(), size)) return NodeEncoding::Permute;
  decoded = raw;
  reader()->cryptCyclic(decoded.data(), decoded.size(), uint32_t(candidate->bid));
  if (isHeapHeader(decoded.data(), size)) return NodeEncoding::Cyclic;
  return NodeEncoding::Unknown;
}

bool NodeRecord::readBlock(uint32_t index, std::vector<uint8_t>& bytes) const {
  bytes.clear();
  const BlockCandidate* candidate = reader()->getDataBlock(bidData, index);
  if (!candidate) return false;
  if (const BlockReadCache* served = servingCache()) {
    if (const std::vector<uint8_t>* held = served->findDecoded(*candidate, encoding())) {
      bytes = *held;
      return true;
    }
  }
  if (!reader()->readBlockData(*candidate, bytes)) return false;
  switch (encoding()) {
    case NodeEncoding::Permute:
      reader()->cryptPermute(bytes.data(), bytes.size(), false);
      break;
    case NodeEncoding::None:
    case NodeEncoding::Unknown:
      break;
    case NodeEncoding::Cyclic:
      reader()->cryptCyclic(bytes.data(), bytes.size(), uint32_t(candidate->bid));
      break;
  }
  if (BlockReadCache* recording = recordingCache()) recording->keepDecoded(*candidate, encoding(), bytes);
  return true;
}

bool NodeRecord::blockDamaged(uint32_t index) const {
  const BlockCandidate* candidate = reader()->getDataBlock(bidData, index);
  return candidate != nullptr && candidate->damaged;
}

bool NodeRecord::readData(std::vector<uint8_t>& bytes) const {
  bytes.assign(dataSize, 0);
  const uint64_t maxData = reader()->maxBlockDataSize();
  std::vector<uint8_t> block;
  bool whole = true;
  const uint32_t count = blockCount();
  for (uint32_t i = 0; i < count; ++i) {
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

void NodeRecord::markRecovered(bool value) {
  recovered_ = value;
  for (uint64_t bid : {bidData, bidSub}) {
    if (bid == 0) continue;
    if (BlockCandidate* candidate = reader()->blockIndex().find(bid)) candidate->recovered = value;
  }
}

}  // namespace veltra::ndb
