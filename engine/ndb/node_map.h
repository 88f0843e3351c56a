// NodeRecord is one description of a node (or subnode) found in the file:
// its NID, data and subnode tree BIDs and parent, and the means to read its
// data through the reader that found it. NodeMap maps a NID to its list of
// competing NodeRecords, ordered worst to best, so that find() answers the
// current (last) one. The reader's node index and every node's subnodes are
// NodeMaps.
//
// The node index holds one record per node of the file, so both are packed:
// a record is 40 bytes, its subnodes live behind a pointer made by prepare,
// the map keeps its records in blocks and its lists and chains in flat
// arrays of 32-bit indexes.
#pragma once

#include <cstddef>
#include <cstdint>
#include <memory>
#include <span>
#include <unordered_map>
#include <utility>
#include <vector>

#include "engine/ndb/codec.h"

namespace veltra::ndb {

class NdbReader;
class NodeRecord;

// NID -> list of NodeRecords, the map owning them. A chained hash on NID / 16
// modulo the bucket count; a new NID goes to the head of its bucket's chain
// and iteration runs bucket by bucket, so the order of visiting is a
// property of the map (the recovery passes follow it).
class NodeMap {
 public:
  // The candidates of one NID, worst to best; never empty. One candidate is
  // held in the list itself, several in a vector it points at.
  class List {
   public:
    List() = default;
    ~List();
    List(List&& other) noexcept : word_(std::exchange(other.word_, nullptr)) {}
    List& operator=(List&& other) noexcept;
    List(const List&) = delete;
    List& operator=(const List&) = delete;

    NodeRecord* const* begin() const { return several() ? many()->data() : &word_; }
    NodeRecord* const* end() const { return several() ? many()->data() + many()->size() : &word_ + (word_ ? 1 : 0); }
    size_t size() const { return several() ? many()->size() : word_ ? 1 : 0; }
    bool empty() const { return word_ == nullptr; }
    NodeRecord* front() const { return *begin(); }
    NodeRecord* back() const { return end()[-1]; }
    NodeRecord* operator[](size_t index) const { return begin()[index]; }

   private:
    friend class NodeMap;
    using Many = std::vector<NodeRecord*>;
    bool several() const { return (reinterpret_cast<uintptr_t>(word_) & 1) != 0; }
    Many* many() const { return reinterpret_cast<Many*>(reinterpret_cast<uintptr_t>(word_) & ~uintptr_t{1}); }
    void push_back(NodeRecord* record);
    void assign(Many&& records);

    // The record itself, or a Many* with its low bit set.
    NodeRecord* word_ = nullptr;
  };

  // bucketCount 0 picks the small default used for subnode maps.
  explicit NodeMap(uint32_t bucketCount = 0);
  ~NodeMap();
  NodeMap(const NodeMap&) = delete;
  NodeMap& operator=(const NodeMap&) = delete;

  // Moves record to the end of its NID's list, creating the list when
  // needed; answers the record in its place, which stays put until clear().
  NodeRecord& add(NodeRecord&& record);
  // Room for this many NIDs without growing.
  void reserve(size_t nids);
  // The last candidate of nid, or null.
  NodeRecord* find(uint32_t nid) const;
  // The whole list of nid (null when nid is absent); valid until the next
  // add of a new NID.
  List* list(uint32_t nid);
  // Destroys all candidates.
  void clear();
  // In every list, from the front, drops a candidate when a later one of the
  // same list has equal nid, bidData and bidSub. A dropped record leaves the
  // lists but keeps its place until clear().
  void removeDuplicates();
  // Appends a deep copy of every candidate of other; answers the number copied.
  size_t copyFrom(const NodeMap& other);
  // The same, moving the candidates instead of copying them; other is left empty.
  size_t moveFrom(NodeMap& other);
  // Number of NIDs (lists).
  size_t size() const { return lists_.size(); }
  bool empty() const { return lists_.empty(); }

  // Iteration in the map's order. A position starts at default; next()
  // answers false at the end, else the NID and its list (valid until the
  // next add of a new NID; a NID added meanwhile is visited when its bucket
  // is still to come).
  struct Position {
    uint32_t bucket = 0;
    uint32_t entry = UINT32_MAX;
  };
  bool next(Position& position, uint32_t& nid, List*& list) const;
  // The next NID with its last candidate.
  bool nextEntry(Position& position, uint32_t& nid, NodeRecord*& current) const;

  // Visits every NID with its list in the map's order.
  template <typename Visitor>
  void forEach(Visitor&& visit) const {
    Position position;
    uint32_t nid;
    List* entries;
    while (next(position, nid, entries)) visit(nid, *entries);
  }

  // Files every NID under the current record of its current record's parent,
  // in the map's order; the children of a record are those of its last link.
  void linkChildren();
  // The NIDs whose current record named this record's NID as parent, when it
  // was the current record of that NID at the last linkChildren.
  std::span<const uint32_t> children(const NodeRecord& parent) const;

 private:
  static constexpr uint32_t kNone = UINT32_MAX;

  // Records in blocks that never move: a block of each size from 4 up to
  // kLargestBlock records, then blocks of that size.
  class Records {
   public:
    Records() = default;
    ~Records() { clear(); }
    Records(const Records&) = delete;
    Records& operator=(const Records&) = delete;
    NodeRecord* emplace(NodeRecord&& record);
    void clear();

   private:
    static constexpr uint32_t kLargestBlock = 1024;
    struct Block {
      NodeRecord* records;
      uint32_t capacity;
    };
    std::vector<Block> blocks_;
    uint32_t usedInLast_ = 0;
  };

  struct Children {
    std::vector<uint32_t> nids;
    std::unordered_map<const NodeRecord*, std::pair<uint32_t, uint32_t>> ranges;  // record -> first, count
  };

  uint32_t nidOf(uint32_t entry) const;
  uint32_t findEntry(uint32_t nid) const;
  // The slot of nid in slots: where it is filed, else the free slot where it would go.
  size_t slotOf(uint32_t nid, const std::vector<uint32_t>& slots, uint32_t indexBits) const;
  uint32_t slotValue(uint32_t entry, uint32_t indexBits) const;
  void fileInSlots(uint32_t entry);
  void growSlots(size_t capacity);

  uint32_t bucketCount_;
  std::vector<uint32_t> heads_;  // per bucket, its newest entry; allocated on the first add
  std::vector<List> lists_;      // per entry, in the order NIDs were first added
  std::vector<uint32_t> next_;   // per entry, the next older entry of its bucket
  // Entry + 1 by NID (open addressing, 0 free), made once the chains grow
  // long (a message with a hundred thousand attachments in a map of few
  // buckets, a store of millions of nodes), so that finding a NID stays
  // cheap; the chains still give the order. The bits above the lowest
  // slotIndexBits_ hold bits of another hash of the NID, so that slots of
  // other NIDs are mostly passed without reading their records.
  std::vector<uint32_t> slots_;
  uint32_t slotIndexBits_ = 0;
  Records records_;
  std::unique_ptr<Children> children_;
};

class NodeRecord {
 public:
  NodeRecord(NdbReader* reader, uint32_t nid, uint64_t bidData, uint64_t bidSub, uint32_t nidParent);
  ~NodeRecord();
  NodeRecord(NodeRecord&& other) noexcept;
  NodeRecord& operator=(NodeRecord&&) = delete;
  NodeRecord(const NodeRecord&) = delete;
  NodeRecord& operator=(const NodeRecord&) = delete;

  // A deep copy: all fields and subnodes.
  NodeRecord clone() const;

  // Sets dataSize and the encoding (0 = Unknown asks for detection) and
  // loads and prepares the subnodes.
  void prepare(NodeEncoding encoding);
  // Tries the encodings on the first data block: the first one under which it
  // reads as a heap-on-node.
  NodeEncoding detectEncoding() const;
  // The decoded data of the index-th data block; false when it is missing or
  // cannot be read whole (bytes is then empty).
  bool readBlock(uint32_t index, std::vector<uint8_t>& bytes) const;
  // Whether the index-th data block comes from a copy whose CRC fails; the
  // reader of what it holds decides whether to believe it.
  bool blockDamaged(uint32_t index) const;
  // The whole decoded data, dataSize bytes (call prepare first). False when
  // a block of it is missing, unreadable or short, the bytes it lacks left
  // zero, or when the node names data of no size that can be found: a value
  // read from either would be a wrong value rather than a lost one.
  bool readData(std::vector<uint8_t>& bytes) const;

  // Sets the recovered mark, and the recovered flag of the current candidates
  // of bidData and bidSub.
  void markRecovered(bool value);
  bool recoveredMark() const { return recovered_; }

  NdbReader* reader() const;  // not owned
  // The subnodes prepare loaded; empty before and after releaseSubnodes.
  const NodeMap& subnodes() const;
  // Destroys the subnodes (prepare loads them again).
  void releaseSubnodes();
  NodeEncoding encoding() const { return NodeEncoding(encoding_); }
  void setEncoding(NodeEncoding encoding) { encoding_ = uint32_t(encoding) & 3; }
  // The data blocks dataSize takes.
  uint32_t blockCount() const;
  // The BID of the node B-tree leaf page that lent the entry; 0 for records
  // made otherwise (subnodes, nodes placed from other evidence). Page BIDs
  // come from their own counter: they order pages, never blocks.
  uint64_t pageBid() const;

  uint64_t bidData;
  uint64_t bidSub;

 private:
  struct Prepared;
  // The reader, or a Prepared* with its low bit set once subnodes are loaded.
  uintptr_t context_;

 public:
  uint32_t nid;
  uint32_t nidParent;  // 0 for subnodes
  uint32_t dataSize = 0;
  // The node's entry was lent by a leaf page whose CRC fails (isDamagedPage):
  // no page that passes lists the node.
  bool entryFromDamagedPage : 1 = false;

 private:
  friend class NdbReader;
  bool recovered_ : 1 = false;
  uint32_t encoding_ : 2 = 0;
  // 1 + the index of pageBid among the reader's node pages, 0 for none.
  uint32_t pageRef_ : 28 = 0;

  Prepared* prepared() const { return reinterpret_cast<Prepared*>(context_ & ~uintptr_t{1}); }
  bool isPrepared() const { return (context_ & 1) != 0; }
  NodeMap& ownSubnodes();
  // prepare below the subnode trees in ancestors (the trees of the nodes
  // this one is nested in), loading at most budget more subnode entries.
  void prepareAt(NodeEncoding encoding, std::vector<uint64_t>& ancestors, size_t& budget);
};

}  // namespace veltra::ndb
