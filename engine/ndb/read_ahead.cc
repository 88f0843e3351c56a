#include "engine/ndb/read_ahead.h"

#include "engine/ndb/ndb_reader.h"
#include "engine/ndb/node_map.h"

namespace veltra::ndb {

namespace {
// Initial-exec: the engine is often loaded with dlopen, and a dynamically
// allocated TLS block there is one more lookup on every block read (and one
// LeakSanitizer's thread walk misreads).
[[gnu::tls_model("initial-exec")]] thread_local BlockReadCache* recording = nullptr;
[[gnu::tls_model("initial-exec")]] thread_local const BlockReadCache* serving = nullptr;
}  // namespace

BlockReadCache* recordingCache() { return recording; }
const BlockReadCache* servingCache() { return serving; }

const BlockReadCache::Read* BlockReadCache::find(const BlockCandidate& candidate) const {
  const auto found = reads_.find(&candidate);
  return found == reads_.end() ? nullptr : &found->second;
}

bool BlockReadCache::keep(const BlockCandidate& candidate, bool whole, const std::vector<uint8_t>& data) {
  if (reads_.count(&candidate) != 0) return true;
  if (full()) return false;
  bytes_ += data.size();
  reads_.emplace(&candidate, Read{whole, data});
  return true;
}

const std::vector<uint8_t>* BlockReadCache::findDecoded(const BlockCandidate& candidate, NodeEncoding encoding) const {
  const auto found = decoded_.find(&candidate);
  return found == decoded_.end() || found->second.first != encoding ? nullptr : &found->second.second;
}

void BlockReadCache::keepDecoded(const BlockCandidate& candidate, NodeEncoding encoding,
                                 const std::vector<uint8_t>& data) {
  if (full() || decoded_.count(&candidate) != 0) return;
  bytes_ += data.size();
  decoded_.emplace(&candidate, std::pair(encoding, data));
}

RecordedReads::RecordedReads(BlockReadCache& cache) { recording = &cache; }
RecordedReads::~RecordedReads() { recording = nullptr; }

ServedReads::ServedReads(const BlockReadCache* cache) : outer_(serving) { serving = cache; }
ServedReads::~ServedReads() { serving = outer_; }

namespace {

void readAllData(const NodeRecord& node, const BlockReadCache& cache) {
  std::vector<uint8_t> bytes;
  node.readData(bytes);
  node.subnodes().forEach([&](uint32_t, NodeMap::List& candidates) {
    if (!cache.full()) readAllData(*candidates.back(), cache);
  });
}

}  // namespace

void readAheadNode(NdbReader& reader, uint32_t nid, uint64_t bidData, uint64_t bidSub, BlockReadCache& cache) {
  const RecordedReads recorded(cache);
  NodeRecord node(&reader, nid, bidData, bidSub, 0);
  node.prepare(NodeEncoding::Unknown);
  readAllData(node, cache);
}

}  // namespace veltra::ndb
