// Writing speed of the PST writer, in a Unicode store with permute encoding.
//
// BM_WriteUnicodeStore: N messages with 20 KiB plain-text bodies, a subject
// and one recipient each, saved one by one as the recovery passes do
// (N = 100,000 unless `--messages=N` is given, e.g. a small count for a
// profiler). Reports the payload rate (body bytes per second, in MB/s of
// 10^6 bytes) of wall time, of the process's CPU time and of its user time
// alone, the peak resident memory of the process, and the CPU and user time
// per 1000 messages over the first and the last tenth of the messages, which
// must not grow with the store. Targets: at least 100 MB/s, peak under
// 200 MiB.
//
// BM_PutNodesUnicode: the node database writer alone, 100,000 nodes of about
// 20 KiB through putNode, then close(). Reports payload MB/s and the peak
// resident memory.
#include <benchmark/benchmark.h>

#include <sys/resource.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <memory>
#include <string>
#include <vector>

#include "engine/prop/property_list.h"
#include "engine/prop/property_tags.h"
#include "engine/pst/folder.h"
#include "engine/pst/message.h"
#include "engine/pst/node_database_writer.h"
#include "engine/pst/store.h"
#include "tests/support/new_store.h"

namespace {

using namespace veltra::prop;
using veltra::ndb::LayoutKind;
using veltra::ndb::NodeEncoding;
using veltra::pst::NodeContent;
using veltra::pst::NodeDatabaseWriter;
using veltra::pst::PstFolder;
using veltra::pst::PstMessage;
using veltra::pst::PstStore;

double peakResidentMiB() {
  rusage usage{};
  getrusage(RUSAGE_SELF, &usage);
  return static_cast<double>(usage.ru_maxrss) / 1024.0;
}

// CPU seconds of the process, which other programs loading the machine do
// not inflate as they do wall time: user and system time together, and user
// time alone (the system's share is mostly the page cache taking the file).
struct CpuTime {
  double total = 0;
  double user = 0;
  CpuTime operator-(const CpuTime& other) const { return {total - other.total, user - other.user}; }
};

CpuTime processCpuTime() {
  rusage usage{};
  getrusage(RUSAGE_SELF, &usage);
  auto seconds = [](const timeval& time) { return static_cast<double>(time.tv_sec) + time.tv_usec / 1e6; };
  return {seconds(usage.ru_utime) + seconds(usage.ru_stime), seconds(usage.ru_utime)};
}

std::filesystem::path scratchFile() {
  const char* tmp = std::getenv("TMPDIR");
  std::filesystem::path dir = tmp != nullptr && *tmp != 0 ? tmp : "/tmp";
  return dir / ("pst_write_bench_" + std::to_string(::getpid()) + ".pst");
}

void BM_WriteUnicodeStore(benchmark::State& state) {
  const size_t messages = static_cast<size_t>(state.range(0));
  const size_t tenth = std::max<size_t>(messages / 10, 1);
  constexpr size_t kBodyChars = 10 * 1024;  // 20 KiB of UTF-16
  std::u16string body;
  while (body.size() < kBodyChars) body += u"The quick brown fox jumps over the lazy dog. ";
  body.resize(kBodyChars);
  const std::filesystem::path path = scratchFile();
  uint64_t payload = 0;
  double seconds = 0;
  CpuTime cpu;
  CpuTime firstTenthCpu;
  CpuTime lastTenthCpu;

  for (auto _ : state) {
    const auto start = std::chrono::steady_clock::now();
    const CpuTime cpuStart = processCpuTime();
    std::string error;
    std::unique_ptr<PstStore> store = pelorin::test::newStore(path.string(), true, "Benchmark", &error);
    if (!store) {
      state.SkipWithError(error.c_str());
      return;
    }
    PstFolder* inbox = store->standardFolder(veltra::pst::StandardFolder::Inbox, false);
    CpuTime tenthStart = processCpuTime();
    for (size_t i = 0; i < messages; ++i) {
      if (i == tenth) firstTenthCpu = processCpuTime() - tenthStart;
      if (i == messages - tenth) tenthStart = processCpuTime();
      std::unique_ptr<PstMessage> message = inbox->createMessage(false);
      body[0] = static_cast<char16_t>(u'A' + i % 26);
      PropertyList list(true);
      list.text(propId(PR_MESSAGE_CLASS), u"IPM.Note");
      list.text(propId(PR_SUBJECT), u"Benchmark message " + std::u16string(1, body[0]));
      list.text(propId(PR_BODY), body);
      list.i4(PR_MESSAGE_FLAGS, MSGFLAG_READ);
      for (const SPropValue& value : list.values()) message->setProperty(value);
      PropertyList recipient(true);
      recipient.text(propId(PR_DISPLAY_NAME), u"Alice Martin");
      recipient.text(propId(PR_EMAIL_ADDRESS), u"alice.martin@example.com");
      recipient.text(propId(PR_ADDRTYPE), u"SMTP");
      recipient.i4(PR_RECIPIENT_TYPE, MAPI_TO);
      message->addRecipient(recipient.data(), recipient.size());
      if (failed(message->save())) {
        state.SkipWithError(("saving a message failed: " + store->lastError()).c_str());
        return;
      }
      payload += kBodyChars * 2;
    }
    lastTenthCpu = processCpuTime() - tenthStart;
    if (!store->close()) state.SkipWithError(("closing the store failed: " + store->lastError()).c_str());
    seconds += std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
    cpu = processCpuTime() - cpuStart;
  }
  std::error_code ignored;
  std::uintmax_t fileBytes = std::filesystem::file_size(path, ignored);
  std::filesystem::remove(path, ignored);
  state.counters["payload_MB_per_s"] = static_cast<double>(payload) / 1e6 / seconds;
  const double perThousand = 1e3 * 1000 / static_cast<double>(tenth);
  state.counters["payload_MB_per_cpu_s"] = static_cast<double>(payload) / 1e6 / cpu.total;
  state.counters["payload_MB_per_user_cpu_s"] = static_cast<double>(payload) / 1e6 / cpu.user;
  state.counters["cpu_ms_per_1000_first_tenth"] = firstTenthCpu.total * perThousand;
  state.counters["cpu_ms_per_1000_last_tenth"] = lastTenthCpu.total * perThousand;
  state.counters["user_ms_per_1000_first_tenth"] = firstTenthCpu.user * perThousand;
  state.counters["user_ms_per_1000_last_tenth"] = lastTenthCpu.user * perThousand;
  state.counters["peak_MiB"] = peakResidentMiB();
  state.counters["file_MiB"] = static_cast<double>(fileBytes) / (1024.0 * 1024.0);
}

void BM_PutNodesUnicode(benchmark::State& state) {
  const int64_t nodeCount = state.range(0);
  const std::filesystem::path path = scratchFile();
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

}  // namespace

int main(int argc, char** argv) {
  long messages = 100000;
  std::vector<char*> arguments;
  for (int i = 0; i < argc; ++i) {
    if (std::strncmp(argv[i], "--messages=", 11) == 0) {
      messages = std::strtol(argv[i] + 11, nullptr, 10);
    } else {
      arguments.push_back(argv[i]);
    }
  }
  if (messages <= 0) {
    std::fprintf(stderr, "--messages wants a positive count\n");
    return 2;
  }
  benchmark::RegisterBenchmark("BM_WriteUnicodeStore", BM_WriteUnicodeStore)
      ->Arg(messages)
      ->Iterations(1)
      ->Unit(benchmark::kSecond)
      ->UseRealTime();
  benchmark::RegisterBenchmark("BM_PutNodesUnicode", BM_PutNodesUnicode)
      ->Arg(100000)
      ->Iterations(1)
      ->Unit(benchmark::kMillisecond)
      ->UseRealTime();
  int count = static_cast<int>(arguments.size());
  benchmark::Initialize(&count, arguments.data());
  benchmark::RunSpecifiedBenchmarks();
  benchmark::Shutdown();
  return 0;
}
