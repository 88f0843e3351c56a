// Whole recovery of a generated intact Unicode store against readpst's export
// of the same file, in the same run, and the peak memory of the recovery's
// three kinds of run against a budget.
//
// mkstore writes a store of N messages in N/5000 folders (at least one), as
// `mkstore OUT --format unicode --messages N --folders N/5000
// --attachment-every 10 --seed 4` does: a 4 KB body, a 10 KB attachment on
// every tenth message, an attached message on every tenth and a
// compound-file attachment on every fifteenth. RunRecovery of libveltra.so
// then recovers it with the desktop program's first-start options (option
// word 0x1F75, output format automatic) and a front end's callback, which
// reads a stop flag on every stop query and counts the log lines; then
// `readpst -j 0 -o DIR` exports it. Each runs in a child process of its own,
// so that wall time and peak memory (the child's maxrss) are its alone. So
// do the dry run (option bit 0x4000: scan, analyse and report, write
// nothing) and an ANSI split recovery (output format ANSI, split output,
// size limit 1800 MB). The reader's scan is run once more on its own to
// count the block candidates.
//
// Counters: recovery and readpst wall seconds and their ratio, the same for
// their processor time (user and system; steadier on a shared machine), peak
// memory of both in MiB, the peaks of the dry run and of the ANSI split
// recovery, the memory budget (64 MiB + 300 bytes per message of the N that
// mkstore writes), whether all three peaks keep within it (within_budget 1
// or 0), the recovery's whole peak per message, the block candidates, log
// lines, stop queries and items recovered; the longest time between two
// progress reports of the recovery, and the time from a Stop pressed while
// the output is written (once the bar passes 85 %, in one more recovery) to
// the end of that run; the dry run's time and its ratio to the recovery's,
// and the ANSI split recovery's time and volumes. The iteration time is the
// recovery's.
//
// Those runs use one thread. The whole recovery runs again with two threads
// and with one per core (MachineThreads), and readpst once more with one job
// per core (`readpst -j CORES`); counters: each run's seconds, the speed-ups
// over one thread, the ratios of the all-cores recovery to readpst with
// -j 0 and with -j CORES, and the all-cores peak against the budget plus
// kWorkerCapMiB per thread (within_thread_budget).
//
//   recovery_bench [--benchmark_repetitions=3]   stores of 25,000 and 100,000 messages
//   PELORIN_RECOVERY_BENCH_MESSAGES=2000 recovery_bench   other sizes, comma-separated
//   PELORIN_RECOVERY_BENCH_ENGINE=/other/libveltra.so recovery_bench   another build of the engine
//
// The stores and outputs go to $TMPDIR (or /tmp) and are deleted at exit;
// 100,000 messages take about 2.5 GB there while they run.
#include <sys/resource.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <map>
#include <string>
#include <vector>

#include <benchmark/benchmark.h>

#include "bench/child_process.h"
#include "bench/engine_entry.h"
#include "engine/base/recovery_options.h"
#include "engine/ndb/file64.h"
#include "engine/ndb/ndb_reader.h"
#include "engine/ndb/reader_choice.h"
#include "engine/session/recovery_session.h"
#include "frontend/common/call_block.h"
#include "frontend/common/recovery_choices.h"
#include "veltra/recovery.h"

namespace {

namespace fs = std::filesystem;

using pelorin::frontend::common::kFirstStartChoices;
using pelorin::frontend::common::MachineThreads;
using pelorin::frontend::common::PackOptionSlot;
using pelorin::frontend::common::PackOptionWord;
using pelorin::frontend::common::TRecoveryChoices;

constexpr double kMiB = 1024.0 * 1024.0;
constexpr double kBudgetBase = 64.0 * kMiB;
constexpr double kBudgetPerMessage = 300.0;
// What each thread may add to the budget: its windows of the file and the
// messages it prepares ahead.
constexpr double kWorkerCapMiB = 8.0;

// The first-start choices with a thread count.
TRecoveryChoices withThreads(TRecoveryChoices choices, int threads) {
  choices.threads = threads;
  return choices;
}
const TRecoveryChoices kOneThread = withThreads(kFirstStartChoices, 1);

// The ANSI split recovery: the first-start choices with an ANSI output split
// at 1800 MB, on one thread.
const TRecoveryChoices kAnsiSplitChoices = [] {
  TRecoveryChoices choices = kOneThread;
  choices.outputFormat = 1;
  choices.splitOutput = true;
  choices.sizeLimitMb = 1800;
  return choices;
}();

// Never destroyed, so that the exit handler that removes it can still name it.
const fs::path& workDirectory() {
  static const fs::path* path = [] {
    const char* tmp = std::getenv("TMPDIR");
    std::string name = std::string(tmp != nullptr && *tmp != '\0' ? tmp : "/tmp") + "/pelorin-recovery-XXXXXX";
    if (::mkdtemp(name.data()) == nullptr) std::abort();
    std::atexit([] { fs::remove_all(workDirectory()); });
    return new fs::path(name);
  }();
  return *path;
}

using pelorin::bench::ChildResult;
using pelorin::bench::inChild;

// Runs a program with its output thrown away; true when it exits with 0.
bool runProgram(const std::vector<std::string>& arguments, ChildResult* result = nullptr) {
  ChildResult ran = inChild([&](int64_t*) {
    std::vector<char*> argv;
    for (const std::string& argument : arguments) argv.push_back(const_cast<char*>(argument.c_str()));
    argv.push_back(nullptr);
    std::freopen("/dev/null", "w", stdout);
    std::freopen("/dev/null", "w", stderr);
    ::execvp(argv[0], argv.data());
    ::_exit(127);
    return false;
  });
  if (result != nullptr) *result = ran;
  return ran.succeeded;
}

// The store of `messages` messages, made once per run.
const fs::path& store(int64_t messages) {
  static std::map<int64_t, fs::path> made;
  auto found = made.find(messages);
  if (found != made.end()) return found->second;
  const fs::path path = workDirectory() / ("store-" + std::to_string(messages) + ".pst");
  const int64_t folders = std::max<int64_t>(1, messages / 5000);
  if (!runProgram({PELORIN_MKSTORE, path.string(), "--format", "unicode", "--messages", std::to_string(messages),
                   "--folders", std::to_string(folders), "--attachment-every", "10", "--seed", "4"})) {
    std::fprintf(stderr, "recovery_bench: mkstore failed for %lld messages\n", static_cast<long long>(messages));
    std::abort();
  }
  return made.emplace(messages, path).first->second;
}

// A front end's callback: it answers stop queries from a flag the window
// would set (the user presses Stop once the bar reaches `stopAt`, never when
// it is 0), takes every log line and the number of items recovered, and
// times the progress reports.
struct FrontEnd {
  using Clock = std::chrono::steady_clock;
  std::atomic<bool> stop{false};
  int stopAt = 0;
  int64_t logLines = 0;
  int64_t stopQueries = 0;
  int64_t items = 0;
  int64_t reportCells = 0;
  Clock::time_point lastProgress = Clock::now();
  Clock::duration longestGap{};
  Clock::time_point stopPressed{};

  static int32_t callback(int32_t code, void* payload, void* context) {
    auto* self = static_cast<FrontEnd*>(context);
    switch (code) {
      case VELTRA_CB_PROGRESS: {
        const Clock::time_point now = Clock::now();
        self->longestGap = std::max(self->longestGap, now - self->lastProgress);
        self->lastProgress = now;
        const int percent = payload != nullptr ? *static_cast<const uint8_t*>(payload) : 0;
        if (self->stopAt != 0 && percent >= self->stopAt && !self->stop) {
          self->stop = true;
          self->stopPressed = now;
        }
        return 0;
      }
      case VELTRA_CB_STOP_QUERY:
        ++self->stopQueries;
        return self->stop.load(std::memory_order_relaxed) ? 1 : 0;
      case VELTRA_CB_LOG_LINE:
        if (payload != nullptr && static_cast<const char*>(payload)[0] != '\0') ++self->logLines;
        return 0;
      case VELTRA_CB_REPORT_CELL:
        ++self->reportCells;
        return 0;
      case VELTRA_CB_RESULT_COUNT:
        if (payload != nullptr) self->items = *static_cast<const uint32_t*>(payload);
        return 0;
      default:
        return 0;
    }
  }
};

// Recovery in a child: values are the result, items recovered, log lines,
// stop queries, the longest time between progress reports, the time from
// the stop to the end of the run (microseconds) and the report's cells.
ChildResult recover(const fs::path& source, const fs::path& output, int stopAt = 0, uint32_t extraOptions = 0,
                    const TRecoveryChoices& choices = kOneThread) {
  return inChild([&](int64_t* values) {
    const pelorin::bench::RunRecoveryEntry entry = pelorin::bench::loadRunRecovery("PELORIN_RECOVERY_BENCH_ENGINE");
    if (entry == nullptr) return false;
    FrontEnd frontEnd;
    frontEnd.stopAt = stopAt;
    const int32_t sizeLimit = choices.sizeLimitMb;
    const std::string sourcePath = source.string(), outputPath = output.string();
    const VeltraCallBlock block = pelorin::frontend::common::MakeScrambledCallBlock(
        sourcePath.c_str(), &sizeLimit, PackOptionSlot(choices) | extraOptions, outputPath.c_str(),
        &FrontEnd::callback, &frontEnd);
    values[0] = entry(&block);
    values[1] = frontEnd.items;
    values[2] = frontEnd.logLines;
    values[3] = frontEnd.stopQueries;
    using std::chrono::duration_cast;
    using std::chrono::microseconds;
    values[4] = duration_cast<microseconds>(frontEnd.longestGap).count();
    values[5] = frontEnd.stop ? duration_cast<microseconds>(FrontEnd::Clock::now() - frontEnd.stopPressed).count() : 0;
    values[6] = frontEnd.reportCells;
    return values[0] == 1;
  });
}

// The reader's scan alone, as the driver runs it: the block candidates.
int64_t blockCandidates(const fs::path& source) {
  const ChildResult counted = inChild([&](int64_t* values) {
    veltra::session::RecoverySession session;
    session.options = veltra::base::unpackOptions(PackOptionWord(kFirstStartChoices), kFirstStartChoices.sizeLimitMb);
    veltra::ndb::CFile64Ex file(0x10000);
    if (!file.Open(source.string(), veltra::ndb::CFile64::kSourceMode)) return false;
    auto reader = veltra::ndb::chooseReader(session, file, session.options.sourceFormat);
    reader->scanFile(17, 2);
    values[0] = int64_t(reader->blockIndex().candidateCount());
    return true;
  });
  return counted.values[0];
}

// The number of files in `directory`: the volumes a recovery wrote there.
int64_t filesIn(const fs::path& directory) {
  int64_t files = 0;
  for (const fs::directory_entry& entry : fs::directory_iterator(directory)) files += entry.is_regular_file() ? 1 : 0;
  return files;
}

void BM_RecoveryAgainstReadpst(benchmark::State& state) {
  const int64_t messages = state.range(0);
  const fs::path& source = store(messages);
  // Each run writes into a folder of its own, emptied after it: a split
  // recovery writes several volumes beside the output's name.
  const fs::path outputs = workDirectory() / "outputs";
  const fs::path output = outputs / "recovered.pst";
  const fs::path exported = workDirectory() / "readpst";
  const int cores = MachineThreads();
  ChildResult recovery, readpst, dryRun, ansiSplit, twoThreads, allThreads, readpstJobs;
  int64_t ansiVolumes = 0;
  for (auto _ : state) {
    fs::create_directories(outputs);
    recovery = recover(source, output);
    fs::remove_all(outputs);
    fs::create_directories(outputs);
    twoThreads = recover(source, output, 0, 0, withThreads(kFirstStartChoices, 2));
    fs::remove_all(outputs);
    fs::create_directories(outputs);
    allThreads = recover(source, output, 0, 0, withThreads(kFirstStartChoices, cores));
    fs::remove_all(outputs);
    fs::create_directories(outputs);
    dryRun = recover(source, output, 0, VELTRA_OPT_DRY_RUN);
    const bool dryRunWrote = filesIn(outputs) != 0;
    ansiSplit = recover(source, output, 0, 0, kAnsiSplitChoices);
    ansiVolumes = filesIn(outputs);
    fs::remove_all(outputs);
    fs::create_directories(exported);
    runProgram({"readpst", "-j", "0", "-o", exported.string(), source.string()}, &readpst);
    fs::remove_all(exported);
    fs::create_directories(exported);
    runProgram({"readpst", "-j", std::to_string(cores), "-o", exported.string(), source.string()}, &readpstJobs);
    fs::remove_all(exported);
    if (!recovery.succeeded || !readpst.succeeded || !dryRun.succeeded || dryRunWrote || !ansiSplit.succeeded ||
        !twoThreads.succeeded || !allThreads.succeeded || !readpstJobs.succeeded) {
      state.SkipWithError(!recovery.succeeded                              ? "the recovery failed"
                          : !twoThreads.succeeded || !allThreads.succeeded ? "a recovery with threads failed"
                          : !readpst.succeeded || !readpstJobs.succeeded   ? "readpst failed"
                          : !ansiSplit.succeeded ? "the ANSI split recovery failed"
                                                 : "the dry run failed or wrote its output");
      return;
    }
    state.SetIterationTime(recovery.seconds);
  }
  fs::create_directories(outputs);
  const ChildResult stopped = recover(source, output, 85);
  fs::remove_all(outputs);
  const int64_t candidates = blockCandidates(source);
  state.counters["store_MB"] = double(fs::file_size(source)) / 1e6;
  state.counters["recovery_s"] = recovery.seconds;
  state.counters["readpst_s"] = readpst.seconds;
  state.counters["time_ratio"] = recovery.seconds / readpst.seconds;
  state.counters["recovery_cpu_s"] = recovery.cpuSeconds;
  state.counters["readpst_cpu_s"] = readpst.cpuSeconds;
  state.counters["cpu_ratio"] = recovery.cpuSeconds / readpst.cpuSeconds;
  state.counters["peak_MiB"] = recovery.peakMiB;
  state.counters["dry_run_peak_MiB"] = dryRun.peakMiB;
  state.counters["ansi_split_peak_MiB"] = ansiSplit.peakMiB;
  state.counters["readpst_peak_MiB"] = readpst.peakMiB;
  const double budgetMiB = (kBudgetBase + kBudgetPerMessage * double(messages)) / kMiB;
  state.counters["budget_MiB"] = budgetMiB;
  state.counters["within_budget"] =
      recovery.peakMiB <= budgetMiB && dryRun.peakMiB <= budgetMiB && ansiSplit.peakMiB <= budgetMiB ? 1 : 0;
  state.counters["peak_bytes_per_message"] = recovery.peakMiB * kMiB / double(messages);
  state.counters["candidates"] = double(candidates);
  state.counters["items"] = double(recovery.values[1]);
  state.counters["log_lines"] = double(recovery.values[2]);
  state.counters["stop_queries"] = double(recovery.values[3]);
  state.counters["longest_progress_gap_s"] = double(recovery.values[4]) / 1e6;
  state.counters["stop_to_end_s"] = double(stopped.values[5]) / 1e6;
  state.counters["report_rows"] = double(recovery.values[6] / VELTRA_REPORT_COLUMN_COUNT - 1);
  state.counters["dry_run_s"] = dryRun.seconds;
  state.counters["dry_run_ratio"] = dryRun.seconds / recovery.seconds;
  state.counters["dry_run_items"] = double(dryRun.values[1]);
  state.counters["ansi_split_s"] = ansiSplit.seconds;
  state.counters["ansi_split_volumes"] = double(ansiVolumes);
  state.counters["cores"] = cores;
  state.counters["recovery_2_threads_s"] = twoThreads.seconds;
  state.counters["recovery_all_threads_s"] = allThreads.seconds;
  state.counters["speedup_2_threads"] = recovery.seconds / twoThreads.seconds;
  state.counters["speedup_all_threads"] = recovery.seconds / allThreads.seconds;
  state.counters["readpst_jobs_s"] = readpstJobs.seconds;
  state.counters["all_threads_ratio"] = allThreads.seconds / readpst.seconds;
  state.counters["all_threads_jobs_ratio"] = allThreads.seconds / readpstJobs.seconds;
  state.counters["all_threads_peak_MiB"] = allThreads.peakMiB;
  state.counters["within_thread_budget"] = allThreads.peakMiB <= budgetMiB + kWorkerCapMiB * cores ? 1 : 0;
}

void messageCounts(benchmark::internal::Benchmark* benchmark) {
  const char* sizes = std::getenv("PELORIN_RECOVERY_BENCH_MESSAGES");
  std::string list = sizes != nullptr && *sizes != '\0' ? sizes : "25000,100000";
  for (size_t start = 0; start < list.size();) {
    size_t comma = list.find(',', start);
    if (comma == std::string::npos) comma = list.size();
    const long long count = std::atoll(list.substr(start, comma - start).c_str());
    if (count > 0) benchmark->Arg(count);
    start = comma + 1;
  }
}

BENCHMARK(BM_RecoveryAgainstReadpst)->Apply(messageCounts)->UseManualTime()->Iterations(1)->Unit(benchmark::kSecond);

}  // namespace

BENCHMARK_MAIN();
