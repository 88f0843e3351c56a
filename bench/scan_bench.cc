// Speed and memory of the node database scan over a generated store of
// 512 MiB (or PELORIN_SCAN_BENCH_MIB): blocks of all sizes with encoded
// heap-like content, internal blocks, leaf pages of both B-trees,
// allocation-map-like pages and free space, as a real store mixes them. The
// file lies in the page cache after it is written. Reports MB/s of the scan
// with and without fast scanning and the index memory per block candidate.
// Beside it, the same scans over sample stores of the corpus repeated to the
// same size: the Unicode OST with the Unicode reader and the OST of the
// 4096-byte-page layout (compressed blocks) with its reader. The argument of
// each is the thread count of the scan.
#include <unistd.h>

#include <cstdlib>
#include <fstream>
#include <iterator>
#include <memory>
#include <random>
#include <string>

#include <benchmark/benchmark.h>

#include "engine/ndb/file64.h"
#include "engine/ndb/file_scanner.h"
#include "engine/ndb/ndb_reader.h"
#include "engine/session/recovery_session.h"
#include "tests/support/corpus_dir.h"
#include "tests/support/synthetic_store.h"

namespace {

using namespace veltra::ndb;

// PELORIN_SCAN_BENCH_MIB sets another size, e.g. a small one for callgrind.
uint64_t storeSize() {
  const char* mib = std::getenv("PELORIN_SCAN_BENCH_MIB");
  return uint64_t(mib != nullptr && std::atoi(mib) > 0 ? std::atoi(mib) : 512) << 20;
}
// The store is written in pieces of this size to keep the builder small.
constexpr uint64_t kPieceSize = uint64_t(16) << 20;

// A new empty file in $TMPDIR (or /tmp), open for writing.
int createScratchFile(std::string& name) {
  const char* tmp = std::getenv("TMPDIR");
  name = std::string(tmp != nullptr && *tmp != '\0' ? tmp : "/tmp") + "/pelorin-scan-XXXXXX";
  const int handle = ::mkstemp(name.data());
  if (handle < 0) std::abort();
  return handle;
}

// The scratch files are never destroyed, so that the exit handlers that
// remove them can still name them.
const std::string& storeFile() {
  static const std::string* path = [] {
    std::string name;
    const int handle = createScratchFile(name);
    std::mt19937 rng(42);
    const NdbLayout& layout = unicodeLayout();
    uint64_t bid = 4, written = 0;
    uint32_t nid = 0x20;
    while (written < storeSize()) {
      pelorin::test::SyntheticStore store(layout);
      if (written == 0) store.zeros(layout.header.fullSize);
      std::vector<std::vector<uint8_t>> bbt, nbt;
      while (store.size() < kPieceSize) {
        const unsigned kind = rng() % 100;
        if (kind < 3) {
          store.align(512);
          store.zeros(512 * (1 + rng() % 8));  // free space
          continue;
        }
        if (kind < 4) {
          store.align(512);
          store.bytes().resize(store.size() + 512, 0xFF);  // allocation map
          continue;
        }
        std::vector<uint8_t> data;
        uint64_t blockBid = bid;
        if (kind < 12) {
          // Internal block: an XBLOCK of some BIDs.
          const size_t entries = 1 + rng() % 60;
          data.assign(8 + entries * 8, 0);
          data[0] = 1, data[1] = 1, data[2] = uint8_t(entries);
          for (size_t k = 0; k < entries; ++k) storeLe(data.data() + 8 + k * 8, 8, bid - 4 * k);
          blockBid |= 2;
        } else {
          const size_t size = kind < 40 ? 64 + rng() % 500 : 500 + rng() % (layout.maxBlockDataSize - 500);
          data = pelorin::test::SyntheticStore::heapData(rng, size, true);
        }
        const uint64_t offset = written + store.addBlock(blockBid, data);
        bbt.push_back(store.bbtEntry(blockBid, offset, uint16_t(data.size())));
        if (rng() % 3 == 0) nbt.push_back(store.nbtEntry(nid += 32, blockBid, 0, 0x122));
        bid += 4;
        if (bbt.size() == 20) {
          store.align(512);
          store.writePage(store.size(), kPageTypeBbt, 0, bid += 4, bbt);
          bbt.clear();
        }
        if (nbt.size() == 15) {
          store.align(512);
          store.writePage(store.size(), kPageTypeNbt, 0, bid += 4, nbt);
          nbt.clear();
        }
      }
      if (::write(handle, store.bytes().data(), store.size()) != ssize_t(store.size())) std::abort();
      written += store.size();
    }
    ::close(handle);
    std::atexit([] { ::unlink(storeFile().c_str()); });
    return new std::string(name);
  }();
  return *path;
}

// A sample store of the corpus written over and over into one file of at
// least the benchmark's size; empty when the corpus lacks it.
std::string repeatedSample(const char* name) {
  std::ifstream in(pelorin::test::corpusDir() / name, std::ios::binary);
  const std::string sample{std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>()};
  if (sample.empty()) return {};
  std::string path;
  const int handle = createScratchFile(path);
  for (uint64_t written = 0; written < storeSize(); written += sample.size()) {
    if (::write(handle, sample.data(), sample.size()) != ssize_t(sample.size())) std::abort();
  }
  ::close(handle);
  return path;
}

const std::string& unicodeSampleFile() {
  static const std::string path = [] {
    std::string name = repeatedSample("sample-unicode.ost");
    std::atexit([] { ::unlink(unicodeSampleFile().c_str()); });
    return name;
  }();
  return path;
}

const std::string& unicode4kSampleFile() {
  static const std::string path = [] {
    std::string name = repeatedSample("outlook2013-4k.ost");
    std::atexit([] { ::unlink(unicode4kSampleFile().c_str()); });
    return name;
  }();
  return path;
}

std::unique_ptr<NdbReader> readerOf(LayoutKind kind, veltra::session::RecoverySession& session, CFile64Ex& file) {
  if (kind == LayoutKind::Unicode4k) return std::make_unique<Unicode4kNdbReader>(session, file);
  return std::make_unique<UnicodeNdbReader>(session, file);
}

// The benchmark's argument: the thread count.
uint32_t threadsOf(const benchmark::State& state) { return uint32_t(state.range(0)); }

void runScan(benchmark::State& state, bool fastScan, const std::string& path = storeFile(),
             LayoutKind kind = LayoutKind::Unicode) {
  if (path.empty()) {
    state.SkipWithError("sample store not in the corpus");
    return;
  }
  veltra::session::RecoverySession session;
  session.options.threads = threadsOf(state);
  CFile64Ex file(0x10000);
  if (!file.Open(path, CFile64::kSourceMode)) std::abort();
  const std::unique_ptr<NdbReader> scanning = readerOf(kind, session, file);
  NdbReader& reader = *scanning;
  const uint64_t length = file.GetLength();
  size_t candidates = 0, memory = 0, pages = 0;
  for (auto _ : state) {
    BlockIndex index;
    const ScanResult found = FileScanner(reader).scan(17, 2, fastScan, false, index);
    index.seal();
    candidates = index.candidateCount();
    memory = index.memoryUsage();
    pages = found.bbtPages.size() + found.nbtPages.size();
    benchmark::DoNotOptimize(found);
  }
  state.SetBytesProcessed(int64_t(length) * state.iterations());
  state.counters["candidates"] = double(candidates);
  state.counters["pages"] = double(pages);
  state.counters["index_bytes_per_candidate"] = candidates ? double(memory) / double(candidates) : 0;
}

void BM_ScanFast(benchmark::State& state) { runScan(state, true); }
void BM_ScanEveryPosition(benchmark::State& state) { runScan(state, false); }
void BM_ScanFastUnicodeSample(benchmark::State& state) { runScan(state, true, unicodeSampleFile()); }
void BM_ScanEveryPositionUnicodeSample(benchmark::State& state) { runScan(state, false, unicodeSampleFile()); }
void BM_ScanFast4kSample(benchmark::State& state) {
  runScan(state, true, unicode4kSampleFile(), LayoutKind::Unicode4k);
}
void BM_ScanEveryPosition4kSample(benchmark::State& state) {
  runScan(state, false, unicode4kSampleFile(), LayoutKind::Unicode4k);
}

// The whole scanFile: scan, index building and ranking; with a callback as
// a front end runs it, asked whether to stop and shown the progress.
void runScanFile(benchmark::State& state, const std::string& path, bool withCallback) {
  uint64_t queries = 0;
  auto callback = [](int32_t code, void*, void* context) -> int32_t {
    if (code == VELTRA_CB_STOP_QUERY) ++*static_cast<uint64_t*>(context);
    return 0;
  };
  veltra::session::RecoverySession session(withCallback ? +callback : nullptr, &queries);
  session.options.fastScan = 1;
  session.options.threads = threadsOf(state);
  CFile64Ex file(0x10000);
  if (!file.Open(path, CFile64::kSourceMode)) std::abort();
  UnicodeNdbReader reader(session, file);
  for (auto _ : state) benchmark::DoNotOptimize(reader.scanFile(17, 2));
  state.SetBytesProcessed(int64_t(file.GetLength()) * state.iterations());
  const BlockIndex& index = reader.blockIndex();
  state.counters["index_bytes_per_candidate"] =
      index.candidateCount() ? double(index.memoryUsage()) / double(index.candidateCount()) : 0;
  if (withCallback) state.counters["stop_queries"] = double(queries) / double(state.iterations());
}

void BM_ScanFileWithIndexes(benchmark::State& state) { runScanFile(state, storeFile(), false); }
void BM_ScanFileWithCallback(benchmark::State& state) { runScanFile(state, storeFile(), true); }

// Free space: nothing validates anywhere, so every position is examined; with
// a callback, the stop query is asked along the way.
const std::string& freeSpaceFile() {
  static const std::string* path = [] {
    std::string name;
    const int handle = createScratchFile(name);
    if (::ftruncate(handle, off_t(storeSize())) != 0) std::abort();
    ::close(handle);
    std::atexit([] { ::unlink(freeSpaceFile().c_str()); });
    return new std::string(name);
  }();
  return *path;
}

void BM_ScanFreeSpace(benchmark::State& state) { runScanFile(state, freeSpaceFile(), false); }
void BM_ScanFreeSpaceWithCallback(benchmark::State& state) { runScanFile(state, freeSpaceFile(), true); }

// Each with 1, 2, 4 and 8 threads.
BENCHMARK(BM_ScanFast)->Unit(benchmark::kMillisecond)->Iterations(2)->RangeMultiplier(2)->Range(1, 8);
BENCHMARK(BM_ScanEveryPosition)->Unit(benchmark::kMillisecond)->Iterations(1)->RangeMultiplier(2)->Range(1, 8);
BENCHMARK(BM_ScanFastUnicodeSample)->Unit(benchmark::kMillisecond)->Iterations(2)->RangeMultiplier(2)->Range(1, 8);
BENCHMARK(BM_ScanEveryPositionUnicodeSample)->Unit(benchmark::kMillisecond)->Iterations(1)->RangeMultiplier(2)->Range(1, 8);
BENCHMARK(BM_ScanFast4kSample)->Unit(benchmark::kMillisecond)->Iterations(2)->RangeMultiplier(2)->Range(1, 8);
BENCHMARK(BM_ScanEveryPosition4kSample)->Unit(benchmark::kMillisecond)->Iterations(1)->RangeMultiplier(2)->Range(1, 8);
BENCHMARK(BM_ScanFileWithIndexes)->Unit(benchmark::kMillisecond)->Iterations(1)->RangeMultiplier(2)->Range(1, 8);
BENCHMARK(BM_ScanFileWithCallback)->Unit(benchmark::kMillisecond)->Iterations(1)->RangeMultiplier(2)->Range(1, 8);
BENCHMARK(BM_ScanFreeSpace)->Unit(benchmark::kMillisecond)->Iterations(1)->RangeMultiplier(2)->Range(1, 8);
BENCHMARK(BM_ScanFreeSpaceWithCallback)->Unit(benchmark::kMillisecond)->Iterations(1)->RangeMultiplier(2)->Range(1, 8);

}  // namespace

BENCHMARK_MAIN();
