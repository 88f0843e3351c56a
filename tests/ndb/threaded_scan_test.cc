// The scan and the detection pass with worker threads against the same on
// one thread: over written stores (intact, with their header found late or
// never, bits flipped, bytes inserted, sectors zeroed or unreadable), the
// sample stores and damaged copies of them, with windows small enough that
// blocks cross their edges, every thread count finds the same pages, header
// and block candidates (every field, in the same order) and makes the same
// progress reports and stop queries, all on the caller's thread, also when
// a stop query ends the walk.
#include <atomic>
#include <cerrno>
#include <mutex>
#include <optional>
#include <set>
#include <string>
#include <thread>
#include <tuple>

#include <gtest/gtest.h>

#include "engine/ndb/file_scanner.h"
#include "tests/ndb/ndb_test_support.h"
#include "tests/support/corpus.h"
#include "tests/support/damage_log.h"
#include "tests/support/store_writer.h"
#include "tests/support/synthetic_store.h"

namespace veltra::ndb {
namespace {

using pelorin::test::ScratchDir;
namespace fs = std::filesystem;

// A source file whose system reads fail for chosen sectors, noting the
// threads that read.
class WatchedFile : public CFile64Ex {
 public:
  WatchedFile() : CFile64Ex(0x10000) {}

  std::set<uint64_t> badSectors;  // indexes of 512-byte sectors whose reads fail with EIO

  std::set<std::thread::id> readingThreads() const {
    const std::lock_guard lock(mutex_);
    return threads_;
  }

 protected:
  ssize_t readAt(void* buffer, size_t count, uint64_t offset) override {
    {
      const std::lock_guard lock(mutex_);
      threads_.insert(std::this_thread::get_id());
    }
    for (uint64_t sector = offset / 512; sector * 512 < offset + count; ++sector) {
      if (badSectors.count(sector) != 0) {
        errno = EIO;
        return -1;
      }
    }
    return CFile64Ex::readAt(buffer, count, offset);
  }
  uint32_t querySectorSize() const override { return 512; }

 private:
  mutable std::mutex mutex_;
  std::set<std::thread::id> threads_;
};

// The callbacks of a run in order: a progress value, or -1 for a stop query.
struct Calls {
  std::vector<int> sequence;
  uint64_t stopAt = UINT64_MAX;  // answer "stop" to the stop query with this number (from 1)
  uint64_t queries = 0;
  std::thread::id caller = std::this_thread::get_id();
  std::atomic<bool> offCaller = false;  // a callback came on another thread

  static int32_t callback(int32_t code, void* payload, void* context) {
    auto* self = static_cast<Calls*>(context);
    if (std::this_thread::get_id() != self->caller) self->offCaller = true;
    if (code == VELTRA_CB_PROGRESS) self->sequence.push_back(*static_cast<uint8_t*>(payload));
    if (code != VELTRA_CB_STOP_QUERY) return 0;
    self->sequence.push_back(-1);
    return ++self->queries >= self->stopAt ? -1 : 0;
  }
};

// How a scan is made.
struct ScanRun {
  LayoutKind kind = LayoutKind::Unicode;
  size_t threads = 1;
  size_t window = FileScanner::kDefaultWindow;
  bool fastScan = true;
  bool ignoreZeroBlocks = false;
  bool listening = true;  // with a callback
  uint64_t stopAt = UINT64_MAX;
  std::set<uint64_t> badSectors;

  std::string what() const {
    return "threads " + std::to_string(threads) + " window " + std::to_string(window) + (fastScan ? " fast" : "") +
           (ignoreZeroBlocks ? " no-zero" : "") + (listening ? "" : " silent") +
           (stopAt != UINT64_MAX ? " stop " + std::to_string(stopAt) : "");
  }
};

// bid, offset, cb, cbInflated, wSig, rank, zero, recovered, named, damaged, repaired
using CandidateFields =
    std::tuple<uint64_t, uint64_t, uint16_t, uint16_t, uint16_t, int16_t, bool, bool, bool, bool, bool>;

struct Outcome {
  ScanResult found;
  std::vector<CandidateFields> blocks;          // in the order the scan added them
  std::vector<std::optional<BitFlips>> repairs;  // of each candidate
  std::vector<int> calls;
  bool offCaller = false;
  std::set<std::thread::id> readingThreads;
};

// A session, a watched file and a reader of one layout.
struct Opened {
  Opened(const fs::path& path, const ScanRun& run) : session(run.listening ? &Calls::callback : nullptr, &calls) {
    calls.stopAt = run.stopAt;
    EXPECT_TRUE(file.Open(path.string(), CFile64::kSourceMode)) << path;
    file.badSectors = run.badSectors;
    session.options.fastScan = run.fastScan ? 1 : 0;
    session.options.ignoreZeroBlocks = run.ignoreZeroBlocks ? 0x10 : 0;
    session.options.threads = uint32_t(run.threads);
    reader = testing::makeReader(run.kind, session, file);
  }

  Calls calls;
  session::RecoverySession session;
  WatchedFile file;
  std::unique_ptr<NdbReader> reader;
};

Outcome scanned(const fs::path& path, const ScanRun& run) {
  Opened open(path, run);
  Outcome outcome;
  BlockIndex index;
  outcome.found = FileScanner(*open.reader, run.window).scan(17, 2, run.fastScan, run.ignoreZeroBlocks, index);
  for (const BlockCandidate& c : index.candidates()) {
    outcome.blocks.emplace_back(c.bid, c.offset(), c.cb, c.cbInflated, c.wSig, c.rank, c.isZero, c.recovered, c.named,
                                c.damaged, c.repaired);
    const BitFlips* flips = index.repairOf(c);
    outcome.repairs.push_back(flips != nullptr ? std::optional<BitFlips>(*flips) : std::nullopt);
  }
  outcome.calls = open.calls.sequence;
  outcome.offCaller = open.calls.offCaller;
  outcome.readingThreads = open.file.readingThreads();
  return outcome;
}

void expectSame(const Outcome& found, const Outcome& expected, const std::string& what) {
  EXPECT_EQ(found.blocks, expected.blocks) << what;
  EXPECT_EQ(found.repairs, expected.repairs) << what;
  EXPECT_EQ(found.found.bbtPages, expected.found.bbtPages) << what;
  EXPECT_EQ(found.found.nbtPages, expected.found.nbtPages) << what;
  EXPECT_EQ(found.found.damagedBbtPages, expected.found.damagedBbtPages) << what;
  EXPECT_EQ(found.found.damagedNbtPages, expected.found.damagedNbtPages) << what;
  EXPECT_EQ(found.found.pageRepairs, expected.found.pageRepairs) << what;
  EXPECT_EQ(found.found.header, expected.found.header) << what;
  EXPECT_EQ(found.found.stopped, expected.found.stopped) << what;
  EXPECT_EQ(found.calls, expected.calls) << what;
  EXPECT_FALSE(found.offCaller) << what;
}

// Scans path with each of the thread counts and windows besides one thread
// (with run's other choices); answers the one-thread outcome.
Outcome expectEveryThreadCountAlike(const fs::path& path, ScanRun run, std::initializer_list<size_t> threads,
                                    std::initializer_list<size_t> windows) {
  run.threads = 1;
  const Outcome expected = scanned(path, run);
  for (size_t window : windows) {
    run.window = window;
    for (size_t count : threads) {
      run.threads = count;
      expectSame(scanned(path, run), expected, path.filename().string() + " " + run.what());
    }
  }
  return expected;
}

// Windows that put block and page starts on both sides of their edges, and
// the default (one share per MiB in files of a few MiB).
constexpr std::initializer_list<size_t> kWindows = {4099, 65543, FileScanner::kDefaultWindow};

// A store written with the PST writer: folders of messages with bodies of
// many sizes (blocks of every size, data trees) and attachments.
std::vector<uint8_t> writtenStore(const ScratchDir& dir, bool unicode, int messages) {
  using namespace pelorin::test;
  const fs::path path = dir / (unicode ? "written.pst" : "written-ansi.pst");
  std::string error;
  auto store = newStore(path.string(), unicode, "Threads", &error);
  EXPECT_TRUE(store) << error;
  if (!store) return {};
  StoreWriter writer(unicode);
  PstFolder* folders[] = {writer.folder(&store->ipmSubtree(), "Reports"),
                          writer.folder(&store->ipmSubtree(), "Archive")};
  for (int i = 0; i < messages; ++i) {
    const std::string body = "Body " + std::to_string(i) + " " + std::string(size_t(97 * i * i % 20000), char('a' + i % 26));
    auto message = writer.message(folders[i % 2], u"Message " + widen(std::to_string(i)), body);
    writer.recipients(*message, {"alice" + std::to_string(i), "bob"});
    std::vector<uint8_t> bytes(size_t(300 + 1777 * i % 30000));
    for (size_t k = 0; k < bytes.size(); ++k) bytes[k] = uint8_t(k * 7 + size_t(i) * 13 + k / 251);
    if (i % 3 == 0) writer.attachBytes(*message, {"data-" + std::to_string(i) + ".bin", bytes});
    EXPECT_EQ(message->save(), S_OK);
  }
  EXPECT_TRUE(store->close()) << store->lastError();
  return fileData(path);
}

// Where a block begins in the last header of the late-header version.
constexpr uint64_t kInHeader = 100;

// Damaged versions of a written store, each written to dir: name and path.
std::vector<std::pair<std::string, fs::path>> damagedVersions(const ScratchDir& dir, const std::vector<uint8_t>& store,
                                                              const NdbLayout& layout, const std::string& prefix) {
  std::vector<std::pair<std::string, fs::path>> versions;
  const auto add = [&](const std::string& name, const std::vector<uint8_t>& bytes) {
    const fs::path path = dir / (prefix + name);
    testing::writeFile(path, bytes);
    versions.emplace_back(prefix + name, path);
  };
  add("intact", store);

  // No header until a copy of the store far into the file, then another
  // one, which the scan, having its header, examines position by position:
  // a block begins inside it.
  pelorin::test::SyntheticStore late(layout);
  std::vector<uint8_t>& lateBytes = late.bytes();
  lateBytes = store;
  std::fill(lateBytes.begin(), lateBytes.begin() + std::ptrdiff_t(layout.header.fullSize), 0);
  lateBytes.insert(lateBytes.end(), store.begin(), store.end());
  lateBytes.insert(lateBytes.end(), store.begin(), store.end());
  const uint64_t inHeader = 2 * store.size() + kInHeader;
  std::vector<uint8_t> block(lateBytes.begin() + std::ptrdiff_t(inHeader),
                             lateBytes.begin() + std::ptrdiff_t(2 * store.size() + layout.header.keptSize));
  block.resize(block.size() + 64, 0x33);
  late.writeBlock(inHeader, 0x7FF0, block);
  add("late-header", lateBytes);

  // No header anywhere.
  std::vector<uint8_t> headless = store;
  std::fill(headless.begin(), headless.begin() + std::ptrdiff_t(layout.header.fullSize), 0);
  add("no-header", headless);

  // A bit flipped every few KiB (blocks repaired or kept damaged), bytes
  // inserted that misalign the rest, zeroed sectors, then leaf pages with
  // one bit flipped (repaired) or two (kept damaged).
  pelorin::test::SyntheticStore damaged(layout);
  std::vector<uint8_t>& bytes = damaged.bytes();
  bytes = store;
  for (size_t at = 1000; at < bytes.size(); at += 2917) bytes[at] ^= uint8_t(1 << (at % 8));
  bytes.insert(bytes.begin() + std::ptrdiff_t(bytes.size() / 3), 13, 0x5A);
  for (size_t at = bytes.size() / 2; at < bytes.size(); at += bytes.size() / 7) {
    std::fill(bytes.begin() + std::ptrdiff_t(at), bytes.begin() + std::ptrdiff_t(std::min(bytes.size(), at + 512)), 0);
  }
  for (int i = 0; i < 6; ++i) {
    const uint64_t page = damaged.addPage(i % 2 == 0 ? kPageTypeBbt : kPageTypeNbt, 0, 0x7000 + 4 * i, {});
    bytes[page + layout.pageEntryArea - 2] ^= 0x10;
    if (i % 3 == 0) bytes[page + layout.pageEntryArea - 9] ^= 0x02;
  }
  damaged.zeros(5000);
  add("damaged", bytes);
  return versions;
}

// Sectors of a file that read as unreadable: a few spread over it.
std::set<uint64_t> spreadSectors(const fs::path& path) {
  const uint64_t sectors = fs::file_size(path) / 512;
  return {1, sectors / 5, sectors / 5 + 1, sectors / 2, sectors - 2};
}

TEST(ThreadedScan, WrittenStoresFindWhatOneThreadFinds) {
  ScratchDir dir;
  size_t repaired = 0, damaged = 0, damagedPages = 0, headers = 0;
  for (bool unicode : {true, false}) {
    const NdbLayout& layout = unicode ? unicodeLayout() : ansiLayout();
    const std::vector<uint8_t> store = writtenStore(dir, unicode, 60);
    ASSERT_GT(store.size(), size_t(900) << 10);
    for (const auto& [name, path] : damagedVersions(dir, store, layout, unicode ? "unicode-" : "ansi-")) {
      SCOPED_TRACE(name);
      ScanRun run;
      run.kind = layout.kind;
      const Outcome expected = expectEveryThreadCountAlike(path, run, {2, 3, 8}, kWindows);
      EXPECT_GT(expected.blocks.size(), 100u);
      EXPECT_FALSE(expected.found.bbtPages.empty());
      for (const CandidateFields& fields : expected.blocks) {
        repaired += std::get<10>(fields);
        damaged += std::get<9>(fields);
      }
      damagedPages += expected.found.damagedBbtPages.size() + expected.found.damagedNbtPages.size() +
                      expected.found.pageRepairs.size();
      headers += !expected.found.header.empty();
      if (name.ends_with("late-header")) {
        const uint64_t inHeader = 2 * store.size() + kInHeader;
        EXPECT_TRUE(std::any_of(expected.blocks.begin(), expected.blocks.end(),
                                [&](const CandidateFields& fields) { return std::get<1>(fields) == inHeader; }));
      }
      if (name.ends_with("damaged")) {
        // Every position, zero blocks left out, nobody listening, unreadable sectors.
        ScanRun every = run;
        every.fastScan = false;
        every.ignoreZeroBlocks = true;
        expectEveryThreadCountAlike(path, every, {3}, {4099});
        ScanRun silent = run;
        silent.listening = false;
        expectEveryThreadCountAlike(path, silent, {2, 8}, {4099});
        ScanRun unreadable = run;
        unreadable.badSectors = spreadSectors(path);
        expectEveryThreadCountAlike(path, unreadable, {3, 8}, {65543});
      }
    }
  }
  // The damage made the scan keep repaired and damaged copies; all but the
  // headless versions have a header.
  EXPECT_GT(repaired, 0u);
  EXPECT_GT(damaged, 0u);
  EXPECT_GT(damagedPages, 0u);
  EXPECT_EQ(headers, 6u);
}

// A stop answered at the Nth query ends every thread count's scan where one
// thread's ends, with what it had found there and the same calls up to it.
TEST(ThreadedScan, StopAtTheNthQueryEndsWhereOneThreadStops) {
  ScratchDir dir;
  const std::vector<uint8_t> store = writtenStore(dir, true, 60);
  for (const auto& [name, path] : damagedVersions(dir, store, unicodeLayout(), "")) {
    if (name != "late-header" && name != "damaged") continue;
    for (uint64_t stopAt : {1ull, 2ull, 3ull, 40ull, 333ull, 700ull, 1500ull}) {
      SCOPED_TRACE(name + " stop " + std::to_string(stopAt));
      ScanRun run;
      run.stopAt = stopAt;
      const Outcome expected = expectEveryThreadCountAlike(path, run, {2, 8}, {4099, 65543});
      // The stores are long enough for the earlier stops.
      if (stopAt <= 40) {
        EXPECT_TRUE(expected.found.stopped);
      }
    }
  }
}

// The work is done on other threads: the source is read there, but every
// callback comes on the caller's thread; one thread reads on the caller's.
TEST(ThreadedScan, WorkersReadAndTheCallerIsCalledBack) {
  ScratchDir dir;
  const fs::path path = dir / "store.pst";
  testing::writeFile(path, writtenStore(dir, true, 40));
  ScanRun run;
  run.window = 65536;
  const Outcome single = scanned(path, run);
  EXPECT_EQ(single.readingThreads, std::set<std::thread::id>{std::this_thread::get_id()});
  run.threads = 3;
  const Outcome threaded = scanned(path, run);
  expectSame(threaded, single, run.what());
  std::set<std::thread::id> others = threaded.readingThreads;
  others.erase(std::this_thread::get_id());
  EXPECT_GE(others.size(), 2u);
  EXPECT_LE(others.size(), 3u);
}

// The sample stores, and damaged copies pstdamage makes of some.
TEST(ThreadedScan, SampleStoresFindWhatOneThreadFinds) {
  struct Sample {
    const char* name;
    LayoutKind kind;
    bool damage;
  };
  for (const Sample& sample : {Sample{"contacts.pst", LayoutKind::Unicode, false},
                               Sample{"mixed-items.pst", LayoutKind::Unicode, true},
                               Sample{"enron.pst", LayoutKind::Unicode, false},
                               Sample{"sample-unicode.ost", LayoutKind::Unicode, true},
                               Sample{"outlook2013-4k.ost", LayoutKind::Unicode4k, true}}) {
    PELORIN_CORPUS_FILE(store, sample.name);
    SCOPED_TRACE(sample.name);
    ScanRun run;
    run.kind = sample.kind;
    const Outcome expected = expectEveryThreadCountAlike(store, run, {2, 3, 8}, {4099, FileScanner::kDefaultWindow});
    EXPECT_GT(expected.blocks.size(), 50u);
    if (!sample.damage) continue;
    ScratchDir dir;
    for (const pelorin::test::Damage& damage : pelorin::test::kDamages) {
      SCOPED_TRACE(damage.name);
      const fs::path copy = dir / damage.name;
      pelorin::test::runDamage(store, copy, damage.options);
      expectEveryThreadCountAlike(copy, run, {3, 8}, {65543});
    }
    const fs::path flipped = dir / "flipped";
    pelorin::test::runDamage(store, flipped, "--flip-bits 30 --flip-block-bits 1 --seed 9");
    expectEveryThreadCountAlike(flipped, run, {2, 8}, {4099, 65543});
  }
}

// The detection pass of one layout and of all three at once.
struct DetectionOutcome {
  std::vector<FileScanner::Detection> found;
  std::vector<int> calls;
  bool offCaller = false;
};

DetectionOutcome detected(const fs::path& path, const ScanRun& run, bool allLayouts) {
  std::vector<std::unique_ptr<Opened>> opened;
  for (LayoutKind kind : {LayoutKind::Ansi, LayoutKind::Unicode, LayoutKind::Unicode4k}) {
    if (!allLayouts && kind != run.kind) continue;
    ScanRun layoutRun = run;
    layoutRun.kind = kind;
    opened.push_back(std::make_unique<Opened>(path, layoutRun));
  }
  DetectionOutcome outcome;
  if (allLayouts) {
    std::vector<NdbReader*> readers;
    for (const auto& open : opened) readers.push_back(open->reader.get());
    outcome.found = FileScanner::detect(readers, 3, 1, run.window);
  } else {
    FileScanner::Detection found;
    FileScanner(*opened.front()->reader, run.window).detect(3, 1, found.headerFound, found.validPages);
    outcome.found = {found};
  }
  outcome.calls = opened.front()->calls.sequence;
  outcome.offCaller = opened.front()->calls.offCaller;
  return outcome;
}

TEST(ThreadedDetection, FindsWhatOneThreadFinds) {
  ScratchDir dir;
  std::vector<std::pair<std::string, fs::path>> files;
  for (bool unicode : {true, false}) {
    const NdbLayout& layout = unicode ? unicodeLayout() : ansiLayout();
    for (auto& version : damagedVersions(dir, writtenStore(dir, unicode, 40), layout, unicode ? "unicode-" : "ansi-")) {
      files.push_back(std::move(version));
    }
  }
  if (const fs::path sample = pelorin::test::corpusFile("outlook2013-4k.ost"); !sample.empty()) {
    files.emplace_back("outlook2013-4k.ost", sample);
  }
  for (const auto& [name, path] : files) {
    for (bool allLayouts : {true, false}) {
      for (uint64_t stopAt : {UINT64_MAX, uint64_t(3), uint64_t(200)}) {
        for (size_t window : {size_t(4099), FileScanner::kDefaultWindow}) {
          // One thread moves the walks through windows of this size by
          // turns: where a stop leaves the later ones depends on it.
          ScanRun run;
          run.stopAt = stopAt;
          run.window = window;
          const DetectionOutcome expected = detected(path, run, allLayouts);
          for (size_t threads : {2, 8}) {
            run.threads = threads;
            const DetectionOutcome found = detected(path, run, allLayouts);
            const std::string what = name + (allLayouts ? " all layouts " : " ") + run.what();
            ASSERT_EQ(found.found.size(), expected.found.size()) << what;
            for (size_t i = 0; i < found.found.size(); ++i) {
              EXPECT_EQ(found.found[i].headerFound, expected.found[i].headerFound) << what << " layout " << i;
              EXPECT_EQ(found.found[i].validPages, expected.found[i].validPages) << what << " layout " << i;
            }
            EXPECT_EQ(found.calls, expected.calls) << what;
            EXPECT_FALSE(found.offCaller) << what;
          }
        }
      }
    }
  }
}

}  // namespace
}  // namespace veltra::ndb
