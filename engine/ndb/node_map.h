// NodeRecord is one description of a node (or subnode) found in the file:
// its NID, data and subnode tree BIDs and parent, and the means to read its
// data through the reader that found it. NodeMap maps a NID to its list of
// competing NodeRecords, ordered worst to best, so that find() answers the
// current (last) one. The reader's node index and every node's subnodes are
// NodeMaps.
#pragma once

#include <cstddef>
#include <cstdint>
#include <memory>
#include <unordered_map>
#include <vector>

#include "engine/ndb/codec.h"

namespace veltra::ndb {

class NdbReader;
class NodeRecord;

// NID -> owned list of NodeRecords. A chained hash on NID / 16 modulo the
// bucket count; a new NID goes to the head of its bucket's chain and
// iteration runs bucket by bucket, so the order of visiting is a property of
// the map (the recovery passes follow it).
class NodeMap {
 public:
  using List = std::vector<std::unique_ptr<NodeRecord>>;

  // bucketCount 0 picks the small default used for subnode maps.
  explicit NodeMap(uint32_t bucketCount = 0);
  ~NodeMap();
  NodeMap(const NodeMap&) = delete;
  NodeMap& operator=(const NodeMap&) = delete;

  // Appends record to nid's list, creating the list when needed.
  void add(uint32_t nid, std::unique_ptr<NodeRecord> record);
  // The last candidate of nid, or null.
  NodeRecord* find(uint32_t nid) const;
  // The whole list of nid (null when nid is absent).
  List* list(uint32_t nid);
  // Destroys all candidates.
  void clear();
  // In every list, from the front, destroys a candidate when a later one of
  // the same list has equal nid, bidData and bidSub.
  void removeDuplicates();
  // Appends a deep copy of every candidate of other; answers the number copied.
  size_t copyFrom(const NodeMap& other);
  // The same, moving the candidates instead of copying them; other is left empty.
  size_t moveFrom(NodeMap& other);
  // Number of NIDs (lists), empty lists included.
  size_t size() const { return count_; }
  bool empty() const { return count_ == 0; }

  // Iteration in the map's order. A position starts at begin(); next()
  // answers false at the end, else the NID and its list (possibly empty).
  struct Position {
    uint32_t bucket = 0;
    const void* entry = nullptr;
  };
  bool next(Position& position, uint32_t& nid, List*& list) const;
  // The next NID with its last candidate (null for an empty list).
  bool nextEntry(Position& position, uint32_t& nid, NodeRecord*& current) const;

  // Visits every NID with its list in the map's order.
  template <typename Visitor>
  void forEach(Visitor&& visit) const {
    Position position;
    uint32_t nid;
    List* entries;
    while (next(position, nid, entries)) visit(nid, *entries);
  }

 private:
  struct Entry {
    uint32_t nid;
    List list;
    Entry* next;
  };
  Entry* findEntry(uint32_t nid) const;

  uint32_t bucketCount_;
  std::vector<Entry*> buckets_;  // allocated on the first add
  size_t count_ = 0;
  // The entries by NID, made once the chains grow long (a message with a
  // hundred thousand attachments in a map of few buckets), so that finding a
  // NID stays cheap; the chains still give the order.
  std::unordered_map<uint32_t, Entry*> byNid_;
};

class NodeRecord {
 public:
  NodeRecord(NdbReader* reader, uint32_t nid, uint64_t bidData, uint64_t bidSub, uint32_t nidParent);
  virtual ~NodeRecord();
  NodeRecord(const NodeRecord&) = delete;
  NodeRecord& operator=(const NodeRecord&) = delete;

  // A deep copy: all fields, children and subnodes.
  std::unique_ptr<NodeRecord> clone() const;

  // Sets dataSize, blockCount and the encoding (0 = Unknown asks for
  // detection) and loads and prepares the subnodes.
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
  void markRecovered(uint32_t value);
  uint32_t recoveredMark() const { return recovered_; }

  uint32_t nid;
  uint64_t bidData;
  uint64_t bidSub;
  uint32_t nidParent;              // 0 for subnodes
  std::vector<uint32_t> children;  // NIDs whose current record names this node as parent
  NodeMap subnodes;                // filled by prepare
  NdbReader* reader;               // not owned
  NodeEncoding encoding = NodeEncoding::None;
  uint32_t dataSize = 0;
  uint32_t blockCount = 0;
  // The node's entry was lent by a leaf page whose CRC fails (isDamagedPage):
  // no page that passes lists the node.
  bool entryFromDamagedPage = false;
  // The BID of the node B-tree leaf page that lent the entry; 0 for records
  // made otherwise (subnodes, nodes placed from other evidence). Page BIDs
  // come from their own counter: they order pages, never blocks.
  uint64_t pageBid = 0;

 private:
  uint32_t recovered_ = 0;
  // prepare below the subnode trees in ancestors (the trees of the nodes
  // this one is nested in), loading at most budget more subnode entries.
  void prepareAt(NodeEncoding encoding, std::vector<uint64_t>& ancestors, size_t& budget);
};

}  // namespace veltra::ndb
