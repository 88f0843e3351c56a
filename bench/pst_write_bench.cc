// Writing speed of the node database writer: 100,000 nodes of about 20 KiB
// through putNode into a Unicode store with permute encoding, then close().
// Reports payload MB/s and the process's peak resident memory.
#include <benchmark/benchmark.h>
#include <sys/resource.h>

#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <string>

#include "engine/pst/node_database_writer.h"

namespace {

using veltra::ndb::NodeEncoding;
using veltra::pst::NodeContent;
using veltra::pst::NodeDatabaseWriter;
using veltra::ndb::LayoutKind;

double peakResidentMiB() {
  rusage usage{};
  getrusage(RUSAGE_SELF, &usage);
  return double(usage.ru_maxrss) / 1024.0;
}

void BM_PutNodesUnicode(benchmark::State& state) {
  const int64_t nodeCount = state.range(0);
  const char* tmp = std::getenv("TMPDIR");
  const std::filesystem::path path =
      std::filesystem::path(tmp && *tmp ? tmp : "/tmp") / ("pst_write_bench_" + std::to_string(::getpid()) + ".pst");
  NodeContent content;
  content.data.resize(20 * 1024 + 300);
  for (size_t i = 0; i < content.data.size(); ++i) content.data[i] = uint8_t(i * 131 + (i >> 7));
  uint64_t payload = 0;
  for (auto _ : state) {
    std::string error;
    auto writer = NodeDatabaseWriter::create(path.string(), LayoutKind::Unicode, NodeEncoding::Permute, &error);
    if (!writer) {
      state.SkipWithError(error.c_str());
      return;
    }
    for (int64_t i = 0; i < nodeCount; ++i) {
      const size_t size = 20 * 1024 + size_t(i % 300);
      content.data.resize(size);
      content.data[0] = uint8_t(i);
      writer->putNode(writer->allocateNid(0x04), 0x8022, content);
      payload += size;
    }
    writer->close();
    state.counters["file_MiB"] = double(std::filesystem::file_size(path)) / (1 << 20);
  }
  std::filesystem::remove(path);
  state.SetBytesProcessed(int64_t(payload));
  state.counters["peak_rss_MiB"] = peakResidentMiB();
}

BENCHMARK(BM_PutNodesUnicode)->Arg(100000)->Iterations(1)->Unit(benchmark::kMillisecond)->UseRealTime();

}  // namespace

BENCHMARK_MAIN();
