// A recovery killed (SIGKILL: a power cut, the out-of-memory killer, a closed
// terminal) at chosen moments of its run. The run goes on in a child
// process whose output road ends the process at one call; which call is
// found from the trace of an undisturbed run, so every kill is at the same
// point of the work each time. After each kill every file under a volume
// name is a complete store or the earlier file untouched, and a new
// recovery into the same output, through the shared library as the desktop
// program calls it, clears what the dead run left and succeeds.
#include <fcntl.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <csignal>
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <functional>
#include <map>
#include <optional>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "engine/output/volume_path.h"
#include "engine/pst/output_io.h"
#include "engine/pst/staged_file.h"
#include "tests/support/corpus.h"
#include "tests/support/recovery_harness.h"
#include "tests/support/shell_command.h"
#include "tools/pst_checker.h"

namespace pelorin::test {
namespace {

namespace fs = std::filesystem;

// One call of the output road or one report of the engine, in run order.
enum class Call { Open, Write, Resize, Sync, Close, Link, Rename, SyncFolder, Progress, LogLine };

struct Event {
  Call call = Call::Open;
  int fd = -1;  // the descriptor used, or the one an Open gave
  long long number = 0;  // the progress value
  std::string text;      // the log line
};

// Where the child ends itself: before or after the event at `index`.
struct KillPoint {
  size_t index = 0;
  bool after = false;
};

// The output road of the child: the system's calls, each one counted and,
// with `killAt`, the process killed at the chosen one. `unnamedFiles` false
// makes the file system refuse O_TMPFILE, as some do.
class KillingIo : public veltra::pst::OutputIo {
 public:
  int open(const char* path, int flags, mode_t mode) override {
    if (!unnamedFiles && (flags & O_TMPFILE) == O_TMPFILE) {
      return step(Call::Open, -1, [] {
        errno = EOPNOTSUPP;
        return -1;
      });
    }
    return step(Call::Open, -1, [&] { return OutputIo::open(path, flags, mode); });
  }
  ssize_t write(int fd, const void* data, size_t length, off_t offset) override {
    return step(Call::Write, fd, [&] { return OutputIo::write(fd, data, length, offset); });
  }
  int resize(int fd, off_t length) override {
    return step(Call::Resize, fd, [&] { return OutputIo::resize(fd, length); });
  }
  int sync(int fd) override { return step(Call::Sync, fd, [&] { return OutputIo::sync(fd); }); }
  int close(int fd) override { return step(Call::Close, fd, [&] { return OutputIo::close(fd); }); }
  int link(int fd, const char* path) override { return step(Call::Link, fd, [&] { return OutputIo::link(fd, path); }); }
  int rename(const char* from, const char* to) override {
    return step(Call::Rename, -1, [&] { return OutputIo::rename(from, to); });
  }
  int syncFolder(const char* folder) override {
    return step(Call::SyncFolder, -1, [&] { return OutputIo::syncFolder(folder); });
  }

  // A report of the engine, as the callback sees it. Only the reports that
  // every run makes alike count as events: log lines, and the progress of
  // the analysis, each value once. The bar's repeats while a step runs long,
  // and its moves while the output is written, follow the clock, and would
  // shift the index of every later event from one run to the next.
  void report(const CallbackRecord& record) {
    if (record.code == VELTRA_CB_PROGRESS && record.number < kAnalysedProgress && record.number != lastProgress_) {
      lastProgress_ = record.number;
      step(Call::Progress, -1, [] { return 0; }, record.number);
    }
    if (record.code == VELTRA_CB_LOG_LINE) step(Call::LogLine, -1, [] { return 0; }, 0, record.text);
  }

  bool unnamedFiles = true;
  std::optional<KillPoint> killAt;
  std::vector<Event> trace;

 private:
  // Where the analysis ends and the bar starts to follow the output.
  static constexpr long long kAnalysedProgress = 70;
  long long lastProgress_ = -1;

  template <typename Action>
  auto step(Call call, int fd, Action action, long long number = 0, const std::string& text = {})
      -> decltype(action()) {
    const size_t index = trace.size();
    if (killAt && killAt->index == index && !killAt->after) ::raise(SIGKILL);
    const auto result = action();
    trace.push_back({call, call == Call::Open ? int(result) : fd, number, text});
    if (killAt && killAt->index == index && killAt->after) ::raise(SIGKILL);
    return result;
  }
};

// The calls that made one volume: the file that was flushed, named and
// renamed (a trial file of the output folder is only written and closed).
struct VolumeCalls {
  size_t open = 0;
  std::vector<size_t> writes;
  size_t sync = 0, link = 0, rename = 0, syncFolder = 0, close = 0;
};

struct Trace {
  std::vector<Event> events;
  std::vector<VolumeCalls> volumes;

  explicit Trace(std::vector<Event> all) : events(std::move(all)) {
    std::map<int, VolumeCalls> open;  // by descriptor
    for (size_t i = 0; i < events.size(); ++i) {
      const Event& e = events[i];
      switch (e.call) {
        case Call::Open:
          if (e.fd >= 0) {
            open[e.fd] = VolumeCalls{};
            open[e.fd].open = i;
          }
          break;
        case Call::Write:
          open[e.fd].writes.push_back(i);
          break;
        case Call::Sync:
          open[e.fd].sync = i;
          volumes.push_back({});
          break;
        case Call::Link:
          open[e.fd].link = i;
          break;
        case Call::Rename:
          current(open).rename = i;
          break;
        case Call::SyncFolder:
          current(open).syncFolder = i;
          break;
        case Call::Close:
          if (open[e.fd].sync != 0) {
            open[e.fd].close = i;
            volumes.back() = open[e.fd];
          }
          open.erase(e.fd);
          break;
        default:
          break;
      }
    }
  }

  // The last event of `call` that matches, before `end`.
  std::optional<size_t> last(Call call, const std::function<bool(const Event&)>& match, size_t end) const {
    for (size_t i = std::min(end, events.size()); i-- > 0;) {
      if (events[i].call == call && match(events[i])) return i;
    }
    return std::nullopt;
  }
  std::optional<size_t> first(Call call, const std::function<bool(const Event&)>& match) const {
    for (size_t i = 0; i < events.size(); ++i) {
      if (events[i].call == call && match(events[i])) return i;
    }
    return std::nullopt;
  }
  const VolumeCalls* volume(size_t n) const { return n < volumes.size() ? &volumes[n] : nullptr; }
  const VolumeCalls& lastVolume() const { return volumes.back(); }

 private:
  // The volume being closed: the one whose file was flushed last.
  static VolumeCalls& current(std::map<int, VolumeCalls>& open) {
    return std::max_element(open.begin(), open.end(), [](const auto& a, const auto& b) {
             return a.second.sync < b.second.sync;
           })->second;
  }
};

using Moment = std::function<std::optional<KillPoint>(const Trace&)>;

std::optional<KillPoint> before(std::optional<size_t> index) {
  if (!index) return std::nullopt;
  return KillPoint{*index, false};
}
std::optional<KillPoint> after(std::optional<size_t> index) {
  if (!index) return std::nullopt;
  return KillPoint{*index, true};
}
// The write half-way through the volume's writes.
std::optional<size_t> middleWrite(const VolumeCalls* v) {
  if (v == nullptr || v->writes.empty()) return std::nullopt;
  return v->writes[v->writes.size() / 2];
}
bool anyEvent(const Event&) { return true; }
bool isMessageLine(const Event& e) { return e.text.starts_with("Recover message"); }

struct KillCase {
  const char* name;
  Moment moment;
};

const KillCase kKillCases[] = {
    {"during_the_scan",
     [](const Trace& t) {
       return before(t.first(Call::Progress, [](const Event& e) { return e.number > 0 && e.number < 70; }));
     }},
    {"before_the_trial_file", [](const Trace& t) { return before(t.first(Call::Open, anyEvent)); }},
    {"first_volume_created", [](const Trace& t) { return after(t.volume(0)->open); }},
    {"first_write", [](const Trace& t) { return before(t.volume(0)->writes.front()); }},
    {"mid_first_volume", [](const Trace& t) { return before(middleWrite(t.volume(0))); }},
    {"first_volume_flushed", [](const Trace& t) { return after(t.volume(0)->sync); }},
    {"volume_change_before_rename", [](const Trace& t) { return before(t.volume(0)->rename); }},
    {"volume_change_after_rename", [](const Trace& t) { return after(t.volume(0)->rename); }},
    {"next_volume_created", [](const Trace& t) { return t.volume(1) ? after(t.volume(1)->open) : std::nullopt; }},
    {"next_volume_first_write",
     [](const Trace& t) { return t.volume(1) ? before(t.volume(1)->writes.front()) : std::nullopt; }},
    {"mid_last_volume", [](const Trace& t) { return before(middleWrite(&t.lastVolume())); }},
    {"last_item", [](const Trace& t) { return before(t.last(Call::LogLine, isMessageLine, t.events.size())); }},
    {"close_writes_the_tables",
     [](const Trace& t) {
       const std::optional<size_t> lastLine = t.last(Call::LogLine, anyEvent, t.lastVolume().sync);
       const auto& writes = t.lastVolume().writes;
       const auto next = std::upper_bound(writes.begin(), writes.end(), lastLine.value_or(0));
       return before(next != writes.end() ? std::optional<size_t>(*next) : std::nullopt);
     }},
    {"close_before_the_header", [](const Trace& t) { return before(t.lastVolume().writes.back()); }},
    {"close_after_the_header", [](const Trace& t) { return after(t.lastVolume().writes.back()); }},
    {"close_before_the_flush", [](const Trace& t) { return before(t.lastVolume().sync); }},
    {"close_just_before_the_rename", [](const Trace& t) { return before(t.lastVolume().rename); }},
    {"close_just_after_the_rename", [](const Trace& t) { return after(t.lastVolume().rename); }},
    {"close_after_the_folder_flush", [](const Trace& t) { return after(t.lastVolume().syncFolder); }},
    {"last_volume_closed", [](const Trace& t) { return after(t.lastVolume().close); }},
};

// How the output is written: without splitting, split into volumes of
// kSplitMb, and split on a file system without unnamed files.
struct Layout {
  const char* name;
  bool split;
  bool unnamedFiles;
};
const Layout kLayouts[] = {{"single", false, true}, {"split", true, true}, {"split_hidden_files", true, false}};

// Enough messages for three volumes when splitting; fewer, in smaller
// volumes, where sanitizers make every recovery many times slower.
#if defined(__SANITIZE_ADDRESS__)
#define PELORIN_SANITIZED 1
#elif defined(__has_feature)
#if __has_feature(address_sanitizer)
#define PELORIN_SANITIZED 1
#endif
#endif
#ifdef PELORIN_SANITIZED
constexpr int kMessages = 700;
constexpr int32_t kSplitMb = 1;
#else
constexpr int kMessages = 2000;
constexpr int32_t kSplitMb = 3;
#endif

// The outputs the user had before, replaced only by complete volumes: the
// first volume, and with splitting the second (a split run's own volumes are
// replaced when the first is).
std::vector<std::string> earlierNames(const Layout& layout) {
  if (layout.split) return {"out.pst", "out_1.pst"};
  return {"out.pst"};
}

struct ChildRun {
  int status = 0;  // as waitpid(2) gives it
  std::vector<Event> trace;
};

class CrashSafetyTest : public ::testing::TestWithParam<std::tuple<KillCase, Layout>> {
 protected:
  static void SetUpTestSuite() {
    shared = new ScratchDir;
    const std::string mkstore = shellQuoted(toolPath("mkstore"));
    const std::string source = " --messages " + std::to_string(kMessages) + " --body-size 400 --attachment-size 2000";
    const std::pair<const char*, std::string> stores[] = {{"source.pst", source}, {"earlier.pst", " --messages 5"}};
    for (const auto& [name, arguments] : stores) {
      const CommandResult made = runCommand(mkstore + " " + shellQuoted(*shared / name) + arguments);
      ASSERT_EQ(made.status, 0) << made.output;
    }
  }
  static void TearDownTestSuite() {
    delete shared;
    shared = nullptr;
    traces.clear();
  }

  // The calls of an undisturbed run, measured once per layout (ctest runs
  // each case in a process of its own).
  static const std::vector<Event>& measuredTrace(const Layout& layout) {
    std::vector<Event>& trace = traces[layout.name];
    if (trace.empty()) {
      ScratchDir folder;
      trace = runChild(layout, std::nullopt, folder.path()).trace;
    }
    return trace;
  }

  static RecoveryRequest request(const Layout& layout, const fs::path& folder) {
    RecoveryRequest r;
    r.source = (*shared / "source.pst").string();
    r.output = (folder / "out.pst").string();
    r.optionWord = kFirstStartOptions | (layout.split ? VELTRA_OPT_SPLIT_OUTPUT : 0);
    r.sizeLimitMb = layout.split ? kSplitMb : 1000;
    return r;
  }

  // Puts the earlier outputs into `folder` and runs the recovery into it in
  // a child process, through the engine linked into this program with the
  // killing output road. Every child starts from the same state of this
  // process (which runs no recovery of that engine itself), so its calls
  // are those of the measured run.
  static ChildRun runChild(const Layout& layout, std::optional<KillPoint> killAt, const fs::path& folder) {
    for (const std::string& name : earlierNames(layout)) fs::copy_file(*shared / "earlier.pst", folder / name);
    const fs::path traceFile = *shared / "trace";
    std::fflush(nullptr);
    const pid_t child = ::fork();
    if (child == 0) {
      KillingIo io;
      io.unnamedFiles = layout.unnamedFiles;
      io.killAt = killAt;
      RecoveryHarness harness;
      harness.inProcess = true;
      harness.onReport = [&](const CallbackRecord& record) { io.report(record); };
      veltra::pst::setOutputIo(&io);
      harness.run(request(layout, folder));
      veltra::pst::setOutputIo(nullptr);
      std::ofstream file(traceFile);
      for (const Event& e : io.trace) file << int(e.call) << ' ' << e.fd << ' ' << e.number << ' ' << e.text << '\n';
      file.close();
      ::_exit(file ? 0 : 1);
    }
    ChildRun run;
    ::waitpid(child, &run.status, 0);
    std::ifstream file(traceFile);
    int call = 0;
    Event e{};
    while (file >> call >> e.fd >> e.number) {
      e.call = Call(call);
      file.get();
      std::getline(file, e.text);
      run.trace.push_back(e);
    }
    fs::remove(traceFile);
    return run;
  }

  static ScratchDir* shared;
  static std::map<std::string, std::vector<Event>> traces;
};

ScratchDir* CrashSafetyTest::shared = nullptr;
std::map<std::string, std::vector<Event>> CrashSafetyTest::traces;

bool passesPstcheck(const fs::path& store) {
  pelorin::tools::PstCheckOptions options;
  options.report = nullptr;
  return pelorin::tools::checkPst(store.string(), options) == 0;
}

bool pffexportOpens(const fs::path& store, const fs::path& scratch) {
  const fs::path target = scratch / "export";
  const CommandResult exported = runCommand("pffexport -q -t " + shellQuoted(target) + " " + shellQuoted(store));
  fs::remove_all(scratch / "export.export");
  fs::remove_all(target);
  return exported.status == 0;
}

TEST_P(CrashSafetyTest, EveryVolumeNameHoldsACompleteStoreAndTheNextRunSucceeds) {
  PELORIN_REQUIRE_PROGRAM("pffexport");
  const auto& [killCase, layout] = GetParam();
  const Trace measured(measuredTrace(layout));
  ASSERT_FALSE(measured.volumes.empty());
  ASSERT_EQ(measured.volumes.size() > 2, layout.split);
  const std::optional<KillPoint> killAt = killCase.moment(measured);

  ScratchDir scratch;
  const fs::path folder = scratch / "out";
  fs::create_directory(folder);
  const ChildRun killed = runChild(layout, killAt, folder);
  if (killAt) {
    ASSERT_TRUE(WIFSIGNALED(killed.status) && WTERMSIG(killed.status) == SIGKILL) << "not killed: " << killed.status;
  } else {
    ASSERT_TRUE(WIFEXITED(killed.status) && WEXITSTATUS(killed.status) == 0) << "no such moment, yet " << killed.status;
  }

  // What the kill left: under each volume name the earlier file untouched or
  // a complete store; beside them at most the lock and hidden volume files.
  const std::string output = (folder / "out.pst").string();
  const std::vector<std::string> earlier = earlierNames(layout);
  const std::string earlierBytes = fileBytes(*shared / "earlier.pst");
  std::vector<std::string> leftovers;
  for (const fs::directory_entry& entry : fs::directory_iterator(folder)) {
    const std::string name = entry.path().filename().string();
    if (name == "out.pst.lock" || !veltra::pst::stagedFileTarget(name).empty()) {
      leftovers.push_back(entry.path().string());
      continue;
    }
    ASSERT_TRUE(veltra::output::namesVolume(output, name)) << name;
    const bool wasThere = std::find(earlier.begin(), earlier.end(), name) != earlier.end();
    if (wasThere && fileBytes(entry.path()) == earlierBytes) continue;
    EXPECT_TRUE(passesPstcheck(entry.path())) << name;
    EXPECT_TRUE(pffexportOpens(entry.path(), scratch.path())) << name;
  }
  for (const std::string& name : earlier) EXPECT_TRUE(fs::exists(folder / name)) << name << " was removed";

  // The next run, as the desktop program makes it, clears the leftovers,
  // says so, and leaves only complete volumes.
  RecoveryHarness next;
  EXPECT_EQ(next.run(request(layout, folder)), 1);
  EXPECT_TRUE(next.texts(VELTRA_CB_ERROR_TEXT).empty());
  const std::vector<std::string> lines = next.texts(VELTRA_CB_LOG_LINE);
  for (const std::string& leftover : leftovers) {
    const std::string said =
        "Removed '" + leftover + "', left behind by an earlier recovery into this output that did not end.";
    EXPECT_NE(std::find(lines.begin(), lines.end(), said), lines.end()) << said;
  }
  for (const fs::directory_entry& entry : fs::directory_iterator(folder)) {
    const std::string name = entry.path().filename().string();
    EXPECT_TRUE(veltra::output::namesVolume(output, name)) << name << " stayed";
    EXPECT_TRUE(passesPstcheck(entry.path())) << name;
  }
}

std::string caseName(const ::testing::TestParamInfo<std::tuple<KillCase, Layout>>& info) {
  return std::string(std::get<1>(info.param).name) + "_" + std::get<0>(info.param).name;
}

INSTANTIATE_TEST_SUITE_P(KillPoints, CrashSafetyTest,
                         ::testing::Combine(::testing::ValuesIn(kKillCases), ::testing::ValuesIn(kLayouts)), caseName);

}  // namespace
}  // namespace pelorin::test
