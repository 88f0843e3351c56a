// Opening a file with a node-database reader in tests, and recording what
// the reader reports through the session.
#pragma once

#include <filesystem>
#include <fstream>
#include <memory>
#include <vector>

#include <gtest/gtest.h>

#include "engine/ndb/file64.h"
#include "engine/ndb/ndb_reader.h"
#include "engine/session/recovery_session.h"
#include "tests/support/corpus.h"

namespace veltra::ndb::testing {

// Progress values and the number of stop queries a reader sent.
struct Reports {
  std::vector<int> progress;
  uint64_t stopQueries = 0;
  uint64_t stopAfter = UINT64_MAX;  // answer "stop" to the stop query with this number (from 1)

  static int32_t callback(int32_t code, void* payload, void* context) {
    auto* self = static_cast<Reports*>(context);
    if (code == VELTRA_CB_PROGRESS) self->progress.push_back(*static_cast<uint8_t*>(payload));
    if (code == VELTRA_CB_STOP_QUERY) return ++self->stopQueries >= self->stopAfter ? -1 : 0;
    return 0;
  }
};

// A reader of one layout on an open file.
inline std::unique_ptr<NdbReader> makeReader(LayoutKind kind, ReaderSession& session, CFile64Ex& file) {
  switch (kind) {
    case LayoutKind::Ansi:
      return std::make_unique<AnsiNdbReader>(session, file);
    case LayoutKind::Unicode:
      return std::make_unique<UnicodeNdbReader>(session, file);
    case LayoutKind::Unicode4k:
      break;
  }
  return std::make_unique<Unicode4kNdbReader>(session, file);
}

class OpenReader {
 public:
  OpenReader(const std::filesystem::path& path, LayoutKind kind, bool fastScan = false,
             bool ignoreZeroBlocks = false, Reports* reports = nullptr)
      : session(reports ? &Reports::callback : nullptr, reports), file(0x10000) {
    EXPECT_TRUE(file.Open(path.string(), CFile64::kSourceMode)) << path;
    session.options.fastScan = fastScan ? 1 : 0;
    session.options.ignoreZeroBlocks = ignoreZeroBlocks ? 0x10 : 0;
    reader = makeReader(kind, session, file);
  }

  session::RecoverySession session;
  CFile64Ex file;
  std::unique_ptr<NdbReader> reader;
};

inline const NdbLayout& layoutOf(LayoutKind kind) {
  switch (kind) {
    case LayoutKind::Ansi:
      return ansiLayout();
    case LayoutKind::Unicode:
      return unicodeLayout();
    case LayoutKind::Unicode4k:
      break;
  }
  return unicode4kLayout();
}

inline void writeFile(const std::filesystem::path& path, const std::vector<uint8_t>& bytes) {
  std::ofstream out(path, std::ios::binary | std::ios::trunc);
  out.write(reinterpret_cast<const char*>(bytes.data()), std::streamsize(bytes.size()));
}

// The bytes written to a scratch file and scanned by a reader of one layout.
struct Scanned {
  Scanned(const std::vector<uint8_t>& bytes, LayoutKind kind = LayoutKind::Unicode) : path(dir / "store") {
    writeFile(path, bytes);
    open = std::make_unique<OpenReader>(path, kind);
    open->reader->scanFile(17, 2);
  }
  NdbReader& reader() { return *open->reader; }

  pelorin::test::ScratchDir dir;
  std::filesystem::path path;
  std::unique_ptr<OpenReader> open;
};

}  // namespace veltra::ndb::testing
