// Runs a piece of a benchmark in a child process of its own, so that its
// time, processor time and peak memory are its own alone (wait4's usage),
// and so that a case that never ends can be killed.
#pragma once

#include <signal.h>
#include <sys/resource.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <cstdint>
#include <cstdlib>
#include <cstring>

namespace pelorin::bench {

// How many numbers a child can send back.
inline constexpr size_t kChildValues = 8;

// What a child sends back to the parent, and what wait4 tells.
struct ChildResult {
  int64_t values[kChildValues] = {};
  double seconds = 0;
  double cpuSeconds = 0;  // user and system
  double peakMiB = 0;
  bool succeeded = false;
  bool killed = false;
};

// Runs `work(values)` in a child process, killed after `limitSeconds` (0:
// never); the values it fills travel back through a pipe, and it succeeds
// when `work` answers true.
template <typename Work>
ChildResult inChild(Work&& work, double limitSeconds = 0) {
  int channel[2];
  if (::pipe(channel) != 0) std::abort();
  const auto start = std::chrono::steady_clock::now();
  const pid_t child = ::fork();
  if (child < 0) std::abort();
  if (child == 0) {
    ::close(channel[0]);
    int64_t values[kChildValues] = {};
    const bool succeeded = work(values);
    ssize_t ignored = ::write(channel[1], values, sizeof values);
    (void)ignored;
    ::_exit(succeeded ? 0 : 1);
  }
  ::close(channel[1]);
  ChildResult result;
  int status = 0;
  struct rusage usage {};
  for (;;) {
    const pid_t ended = ::wait4(child, &status, WNOHANG, &usage);
    if (ended == child) break;
    const double elapsed = std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
    if (limitSeconds > 0 && elapsed > limitSeconds && !result.killed) {
      ::kill(child, SIGKILL);
      result.killed = true;
    }
    ::usleep(20000);
  }
  if (::read(channel[0], result.values, sizeof result.values) != ssize_t(sizeof result.values)) {
    std::memset(result.values, 0, sizeof result.values);
  }
  ::close(channel[0]);
  constexpr double kMiB = 1024.0 * 1024.0;
  result.seconds = std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
  result.cpuSeconds = double(usage.ru_utime.tv_sec + usage.ru_stime.tv_sec) +
                      double(usage.ru_utime.tv_usec + usage.ru_stime.tv_usec) / 1e6;
  result.peakMiB = double(usage.ru_maxrss) * 1024.0 / kMiB;
  result.succeeded = WIFEXITED(status) && WEXITSTATUS(status) == 0;
  return result;
}

}  // namespace pelorin::bench
