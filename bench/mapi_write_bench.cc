// Writing a Unicode store through the messaging layer: N messages with
// 20 KiB plain-text bodies, a subject and one recipient each, saved one by
// one as the recovery passes do (N = 100,000 unless `--messages=N` is given,
// e.g. a small count for a profiler). Reports the payload rate (body bytes
// per second, in MB/s of 10^6 bytes) of wall time, of the process's CPU time
// and of its user time alone, the peak resident memory of the process, and
// the CPU and user time per 1000 messages over the first and the last tenth
// of the messages, which must not grow with the store. Targets: at least
// 100 MB/s, peak under 200 MiB.
#include <benchmark/benchmark.h>

#include <sys/resource.h>
#include <unistd.h>

#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <string>
#include <vector>

#include "engine/mapi/mapi.h"
#include "engine/mapi/new_pst_store.h"
#include "engine/prop/property_list.h"
#include "engine/prop/property_tags.h"

using namespace veltra::mapi;
using veltra::prop::PropertyList;

namespace {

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
  return dir / ("mapi_write_bench_" + std::to_string(::getpid()) + ".pst");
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
    std::unique_ptr<NewPstStore> store = NewPstStore::create(path.string(), true, "Benchmark", &error);
    if (!store) {
      state.SkipWithError(error.c_str());
      return;
    }
    IMAPIFolder* inbox = store->folder(PR_IPM_INBOX_ENTRYID);
    CpuTime tenthStart = processCpuTime();
    for (size_t i = 0; i < messages; ++i) {
      if (i == tenth) firstTenthCpu = processCpuTime() - tenthStart;
      if (i == messages - tenth) tenthStart = processCpuTime();
      ComPtr<IMessage> message;
      if (failed(inbox->CreateMessage(nullptr, MAPI_DEFERRED_ERRORS, message.out()))) {
        state.SkipWithError("CreateMessage failed");
        return;
      }
      body[0] = static_cast<char16_t>(u'A' + i % 26);
      PropertyList list(true);
      list.text(propId(PR_MESSAGE_CLASS), u"IPM.Note");
      list.text(propId(PR_SUBJECT), u"Benchmark message " + std::u16string(1, body[0]));
      list.text(propId(PR_BODY), body);
      list.i4(PR_MESSAGE_FLAGS, MSGFLAG_READ);
      message->SetProps(list.size(), list.data(), nullptr);
      PropertyList recipient(true);
      recipient.text(propId(PR_DISPLAY_NAME), u"Alice Martin");
      recipient.text(propId(PR_EMAIL_ADDRESS), u"alice.martin@example.com");
      recipient.text(propId(PR_ADDRTYPE), u"SMTP");
      recipient.i4(PR_RECIPIENT_TYPE, MAPI_TO);
      ADRLIST recipients{1, {{0, recipient.size(), const_cast<SPropValue*>(recipient.data())}}};
      message->ModifyRecipients(MODRECIP_ADD, &recipients);
      if (failed(message->SaveChanges(MAPI_DEFERRED_ERRORS))) {
        state.SkipWithError("SaveChanges failed");
        return;
      }
      payload += kBodyChars * 2;
    }
    lastTenthCpu = processCpuTime() - tenthStart;
    if (failed(store->close())) state.SkipWithError("closing the store failed");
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
  int count = static_cast<int>(arguments.size());
  benchmark::Initialize(&count, arguments.data());
  benchmark::RunSpecifiedBenchmarks();
  benchmark::Shutdown();
  return 0;
}
