// libFuzzer target: arbitrary bytes as a whole source file, scanned with both
// layouts as the recovery scans it, and every node of the node index read
// down to its properties and tables, its subnodes included (the property,
// table and object kind reading of tests/ltp/node_fuzz_input.h). The first
// input byte chooses the scan options.
#include <unistd.h>

#include <cstdint>
#include <cstdio>
#include <string>

#include "engine/ltp/node_record_source.h"
#include "engine/ndb/file64.h"
#include "engine/ndb/ndb_reader.h"
#include "engine/session/recovery_session.h"
#include "tests/ltp/node_fuzz_input.h"

namespace {

using namespace veltra;

void readNode(const ndb::NodeRecord& node, unsigned depth) {
  ltp::test::readEverything(ltp::NodeRecordSource(node));
  if (depth >= 3) return;
  node.subnodes().forEach([&](uint32_t, ndb::NodeMap::List& list) {
    if (!list.empty()) readNode(*list.back(), depth + 1);
  });
}

void readStore(const std::string& path, uint8_t options) {
  session::RecoverySession session;
  session.options.fastScan = options & 1;
  session.options.ignoreZeroBlocks = options & 2 ? 0x10 : 0;
  ndb::CFile64Ex file(0x10000);
  if (!file.Open(path, ndb::CFile64::kSourceMode)) return;
  ndb::AnsiNdbReader ansi(session, file);
  ndb::UnicodeNdbReader unicode(session, file);
  for (ndb::NdbReader* reader : {static_cast<ndb::NdbReader*>(&ansi), static_cast<ndb::NdbReader*>(&unicode)}) {
    if (reader->scanFile(17, 2) == 0) continue;
    reader->nodeIndex().forEach([&](uint32_t, ndb::NodeMap::List& list) {
      if (list.empty()) return;
      ndb::NodeRecord& node = *list.back();
      node.prepare(ndb::NodeEncoding::Unknown);
      readNode(node, 0);
      node.releaseSubnodes();
    });
  }
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  if (size == 0) return 0;
  static const std::string path = "/tmp/pelorin-store-fuzz-" + std::to_string(::getpid());
  FILE* out = std::fopen(path.c_str(), "wb");
  if (out == nullptr) return 0;
  std::fwrite(data + 1, 1, size - 1, out);
  std::fclose(out);
  readStore(path, data[0]);
  std::remove(path.c_str());
  return 0;
}
