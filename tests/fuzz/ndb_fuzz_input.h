// Drives arbitrary bytes through the node database reader as a recovery
// would: format detection, the scan (with and without fast scanning),
// index building, the unreferenced-tree sets, and reading every node's data,
// blocks and subnodes. Shared by the fuzzer and by the test that replays
// the inputs the fuzzer once found faulty.
#pragma once

#include <unistd.h>

#include <cstdint>
#include <cstdio>
#include <string>
#include <vector>

#include "engine/ndb/file64.h"
#include "engine/ndb/ndb_reader.h"
#include "engine/session/recovery_session.h"

namespace veltra::ndb::fuzzing {

inline void readNodeTree(NodeRecord& record, unsigned depth) {
  std::vector<uint8_t> bytes;
  record.readData(bytes);
  for (uint32_t i = 0; i <= record.blockCount() && i < 64; ++i) record.readBlock(i, bytes);
  if (depth > 3) return;
  record.subnodes().forEach([&](uint32_t, NodeMap::List& list) {
    if (!list.empty()) readNodeTree(*list.back(), depth + 1);
  });
}

// Reads the file at path with every layout; the first input byte chooses
// the scan options.
inline void readStore(const std::string& path, uint8_t options) {
  session::RecoverySession session;
  session.options.fastScan = options & 1;
  session.options.ignoreZeroBlocks = options & 2 ? 0x10 : 0;
  CFile64Ex file(0x10000);
  if (!file.Open(path, CFile64::kSourceMode)) return;
  AnsiNdbReader ansi(session, file);
  UnicodeNdbReader unicode(session, file);
  Unicode4kNdbReader unicode4k(session, file);
  for (NdbReader* reader : {static_cast<NdbReader*>(&ansi), static_cast<NdbReader*>(&unicode),
                            static_cast<NdbReader*>(&unicode4k)}) {
    bool headerFound = false;
    uint64_t pages = 0;
    reader->detectFormat(headerFound, pages, 0, 12);
    if (reader->scanFile(17, 2) == 0) continue;
    reader->collectRootDataBlocks();
    reader->collectRootSubnodeBlocks();
    reader->nodeIndex().forEach([&](uint32_t, NodeMap::List& list) {
      for (auto& record : list) {
        record->prepare(NodeEncoding::Unknown);
        readNodeTree(*record, 0);
        record->markRecovered(1);
      }
    });
    for (uint64_t bid : reader->rootSubnodeBlocks()) {
      NodeMap map;
      reader->loadSubnodes(bid, map);
    }
    for (uint64_t bid : reader->rootDataBlocks()) {
      NodeRecord loose(reader, 0, bid, 0, 0);
      loose.prepare(NodeEncoding::Unknown);
      readNodeTree(loose, 0);
    }
    for (size_t i = 0; i < reader->blockIndex().bidCount(); ++i) {
      reader->blockIndex().removeLast(reader->blockIndex().bidAt(i));
    }
  }
}

// Writes data to a scratch file (the reader works on files) and reads it.
inline void readBytes(const uint8_t* data, size_t size) {
  if (size == 0) return;
  static const std::string path = "/tmp/pelorin-ndb-fuzz-" + std::to_string(::getpid());
  FILE* out = std::fopen(path.c_str(), "wb");
  if (!out) return;
  std::fwrite(data + 1, 1, size - 1, out);
  std::fclose(out);
  readStore(path, data[0]);
  std::remove(path.c_str());
}

}  // namespace veltra::ndb::fuzzing
