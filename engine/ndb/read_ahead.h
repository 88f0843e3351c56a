// Block reads made ahead of time. A worker thread reads the blocks a node
// will need (readAheadNode) into a BlockReadCache while the caller's thread
// still writes earlier items; the caller then reads them from memory
// (ServedReads). What a block read answers depends only on the candidate and
// the source file, which nothing writes, so the caller gets the bytes it
// would have read itself, and every decision stays where it was.
#pragma once

#include <cstddef>
#include <cstdint>
#include <unordered_map>
#include <utility>
#include <vector>

#include "engine/ndb/block_index.h"
#include "engine/ndb/codec.h"

namespace veltra::ndb {

class NdbReader;

class BlockReadCache {
 public:
  // What NdbReader::readBlockData answered for a candidate.
  struct Read {
    bool whole = false;
    std::vector<uint8_t> data;
  };

  // Keeps at most byteLimit bytes of block data.
  explicit BlockReadCache(size_t byteLimit) : byteLimit_(byteLimit) {}

  const Read* find(const BlockCandidate& candidate) const;
  // Keeps a read unless the limit is reached; answers whether it is held.
  bool keep(const BlockCandidate& candidate, bool whole, const std::vector<uint8_t>& data);
  // The same for the data NodeRecord::readBlock decoded from a read that
  // succeeded, by the encoding it undid.
  const std::vector<uint8_t>* findDecoded(const BlockCandidate& candidate, NodeEncoding encoding) const;
  void keepDecoded(const BlockCandidate& candidate, NodeEncoding encoding, const std::vector<uint8_t>& data);
  bool full() const { return bytes_ >= byteLimit_; }
  size_t bytes() const { return bytes_; }

 private:
  // By the candidate's place in the block index, which does not move while
  // the recovery passes write.
  std::unordered_map<const BlockCandidate*, Read> reads_;
  std::unordered_map<const BlockCandidate*, std::pair<NodeEncoding, std::vector<uint8_t>>> decoded_;
  size_t bytes_ = 0;
  size_t byteLimit_;
};

// While one lives, the block reads of its thread are made straight from the
// file (CFile64Ex::ReadDirect, which threads may call at once) and kept in
// the cache. Only one per thread.
class RecordedReads {
 public:
  explicit RecordedReads(BlockReadCache& cache);
  ~RecordedReads();
  RecordedReads(const RecordedReads&) = delete;
  RecordedReads& operator=(const RecordedReads&) = delete;
};

// While one lives, the block reads of its thread take what the cache holds
// (none when it is null) and read the rest from the file as usual.
class ServedReads {
 public:
  explicit ServedReads(const BlockReadCache* cache);
  ~ServedReads();
  ServedReads(const ServedReads&) = delete;
  ServedReads& operator=(const ServedReads&) = delete;

 private:
  const BlockReadCache* outer_;
};

// For NdbReader's block reads: the cache of the RecordedReads or ServedReads
// living on the running thread, null when none does.
BlockReadCache* recordingCache();
const BlockReadCache* servingCache();

// Reads into cache what preparing the node of these fields and reading the
// data of it and of its subnodes, at every depth, reads, until the cache is
// full. It prepares a record of its own: the node index's records and the
// block index are only read, so that the caller's thread may go on writing.
void readAheadNode(NdbReader& reader, uint32_t nid, uint64_t bidData, uint64_t bidSub, BlockReadCache& cache);

}  // namespace veltra::ndb
