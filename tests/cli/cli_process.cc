#include "tests/cli/cli_process.h"

#include <fcntl.h>
#include <poll.h>
#include <pty.h>
#include <signal.h>
#include <sys/ioctl.h>
#include <sys/syscall.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <filesystem>
#include <fstream>
#include <stdexcept>

namespace pelorin::test {

namespace {

constexpr int kSmallestPipe = 4096;

void closeFd(int& fd) {
  if (fd >= 0) ::close(fd);
  fd = -1;
}

// Appends what can be read now; false at end of file.
bool drain(int fd, std::string& into) {
  char buffer[8192];
  const ssize_t got = ::read(fd, buffer, sizeof buffer);
  if (got > 0) into.append(buffer, size_t(got));
  // A terminal whose other side has closed answers EIO instead of end of file.
  return got > 0 || (got < 0 && errno == EINTR);
}

[[noreturn]] void execProgram(const std::vector<std::string>& arguments, const std::filesystem::path& workDir,
                              const std::vector<std::string>& environment) {
  if (::chdir(workDir.c_str()) != 0) ::_exit(127);
  for (const std::string& entry : environment) ::putenv(const_cast<char*>(entry.c_str()));
  std::vector<char*> argv;
  const std::string program = cliProgram().string();
  argv.push_back(const_cast<char*>(program.c_str()));
  for (const std::string& argument : arguments) argv.push_back(const_cast<char*>(argument.c_str()));
  argv.push_back(nullptr);
  ::execv(program.c_str(), argv.data());
  ::_exit(127);
}

// Fills the pipe to the last byte without waiting: at once up to what is
// free, then a byte at a time (a larger write that does not fit whole
// writes nothing).
void fillPipe(int writeEnd) {
  const int flags = ::fcntl(writeEnd, F_GETFL);
  ::fcntl(writeEnd, F_SETFL, flags | O_NONBLOCK);
  int queued = 0;
  ::ioctl(writeEnd, FIONREAD, &queued);
  const int capacity = ::fcntl(writeEnd, F_GETPIPE_SZ);
  if (capacity > queued) {
    const std::string filler(size_t(capacity - queued), '\n');
    [[maybe_unused]] const ssize_t written = ::write(writeEnd, filler.data(), filler.size());
  }
  while (::write(writeEnd, "\n", 1) == 1) {
  }
  ::fcntl(writeEnd, F_SETFL, flags);
}

}  // namespace

std::filesystem::path cliProgram() { return PELORIN_CLI_PROGRAM; }

CliProcess::CliProcess(const std::vector<std::string>& arguments, const std::filesystem::path& workDir,
                       CliStderr stderrKind, const std::vector<std::string>& environment) {
  int out[2], err[2] = {-1, -1};
  if (::pipe2(out, O_CLOEXEC) != 0) throw std::runtime_error("pipe");
  if (stderrKind == CliStderr::Terminal) {
    winsize size{};
    size.ws_row = 24;
    size.ws_col = 100;
    int terminal = -1;
    pid_ = ::forkpty(&terminal, nullptr, nullptr, &size);
    if (pid_ == 0) {
      ::dup2(out[1], STDOUT_FILENO);
      execProgram(arguments, workDir, environment);
    }
    errFd_ = terminal;
  } else {
    if (::pipe2(err, O_CLOEXEC) != 0) throw std::runtime_error("pipe");
    ::fcntl(err[0], F_SETPIPE_SZ, kSmallestPipe);
    if (stderrKind == CliStderr::FullPipe) fillPipe(err[1]);
    pid_ = ::fork();
    if (pid_ == 0) {
      const int devNull = ::open("/dev/null", O_RDONLY);
      ::dup2(devNull, STDIN_FILENO);
      ::dup2(out[1], STDOUT_FILENO);
      ::dup2(err[1], STDERR_FILENO);
      execProgram(arguments, workDir, environment);
    }
    ::close(err[1]);
    errFd_ = err[0];
  }
  if (pid_ < 0) throw std::runtime_error("fork");
  ::close(out[1]);
  outFd_ = out[0];
}

CliProcess::~CliProcess() {
  if (pid_ > 0) {
    ::kill(pid_, SIGKILL);
    ::waitpid(pid_, nullptr, 0);
  }
  closeFd(outFd_);
  closeFd(errFd_);
}

void CliProcess::readSome(int timeoutMs) {
  pollfd fds[2] = {{outFd_, POLLIN, 0}, {errFd_, POLLIN, 0}};
  if (::poll(fds, 2, timeoutMs) <= 0) return;
  if (outFd_ >= 0 && (fds[0].revents & (POLLIN | POLLHUP | POLLERR)) && !drain(outFd_, result_.out)) closeFd(outFd_);
  if (errFd_ >= 0 && (fds[1].revents & (POLLIN | POLLHUP | POLLERR)) && !drain(errFd_, result_.err)) closeFd(errFd_);
}

bool CliProcess::waitForLine(const std::string& text) {
  size_t found = std::string::npos;
  while ((found = result_.err.find(text, errScanned_)) == std::string::npos ||
         result_.err.find('\n', found) == std::string::npos) {
    if (errFd_ < 0) return false;
    readSome(1000);
  }
  errScanned_ = result_.err.find('\n', found) + 1;
  return true;
}

void CliProcess::blockStderr() {
  // A second write end of the program's stderr pipe, opened through /proc.
  const std::string stderrPath = "/proc/" + std::to_string(pid_) + "/fd/2";
  const int fd = ::open(stderrPath.c_str(), O_WRONLY | O_CLOEXEC);
  if (fd < 0) throw std::runtime_error("cannot open " + stderrPath);
  fillPipe(fd);
  ::close(fd);
}

void CliProcess::sendSignal(int signal) {
  if (pid_ > 0) ::kill(pid_, signal);
}

bool CliProcess::catchesSignal(int signal) const {
  std::ifstream status("/proc/" + std::to_string(pid_) + "/status");
  for (std::string line; std::getline(status, line);) {
    if (line.rfind("SigCgt:", 0) == 0) return (std::stoull(line.substr(7), nullptr, 16) >> (signal - 1)) & 1;
  }
  return false;
}

bool CliProcess::holdsFileIn(const std::filesystem::path& folder, const std::filesystem::path& except) const {
  std::error_code error;
  const std::string prefix = std::filesystem::canonical(folder, error).string() + "/";
  const std::filesystem::path excepted = std::filesystem::canonical(except, error);
  for (const auto& entry : std::filesystem::directory_iterator("/proc/" + std::to_string(pid_) + "/fd", error)) {
    const std::filesystem::path target = std::filesystem::read_symlink(entry.path(), error);
    if (error || !target.string().starts_with(prefix) || target == excepted) continue;
    if (target.extension() != ".lock") return true;
  }
  return false;
}

bool CliProcess::writingStderr() const {
  std::error_code error;
  for (const auto& task : std::filesystem::directory_iterator("/proc/" + std::to_string(pid_) + "/task", error)) {
    // The system call the thread waits in, then its arguments.
    std::ifstream call(task.path() / "syscall");
    long number = -1;
    std::string fd;
    call >> number >> fd;
    if (call && number == SYS_write && fd == "0x2") return true;
  }
  return false;
}

CliResult CliProcess::finish() {
  while (outFd_ >= 0 || errFd_ >= 0) readSome(1000);
  if (pid_ > 0) {
    int status = 0;
    ::waitpid(pid_, &status, 0);
    result_.exitStatus = WIFEXITED(status) ? WEXITSTATUS(status) : -1;
    result_.signal = WIFSIGNALED(status) ? WTERMSIG(status) : 0;
  }
  pid_ = -1;
  return result_;
}

CliResult runCli(const std::vector<std::string>& arguments, const std::filesystem::path& workDir,
                 const std::vector<std::string>& environment) {
  return CliProcess(arguments, workDir, CliStderr::Pipe, environment).finish();
}

}  // namespace pelorin::test
