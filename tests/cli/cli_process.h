// pelorin-cli run as a user runs it: a child process with its own stdout and
// stderr pipes (or a terminal), whose output and exit the tests read.
#pragma once

#include <sys/types.h>

#include <filesystem>
#include <string>
#include <vector>

namespace pelorin::test {

// Path of the pelorin-cli program under test.
std::filesystem::path cliProgram();

struct CliResult {
  int exitStatus = -1;  // -1 when the program did not exit by itself
  int signal = 0;       // the signal that ended it, 0 when it exited
  std::string out;
  std::string err;
};

// Where the program's stderr goes.
enum class CliStderr {
  Pipe,
  FullPipe,  // a pipe already full, so that the program waits at its first line
  Terminal,  // a pseudo-terminal of 100 columns (stdin too)
};

// A started pelorin-cli. Stdout is a pipe; stdin is /dev/null but for a terminal.
class CliProcess {
 public:
  // Starts the program in `workDir` with the arguments and, on top of this
  // process's environment, the "NAME=value" entries of `environment`.
  CliProcess(const std::vector<std::string>& arguments, const std::filesystem::path& workDir,
             CliStderr stderrKind = CliStderr::Pipe, const std::vector<std::string>& environment = {});
  ~CliProcess();
  CliProcess(const CliProcess&) = delete;
  CliProcess& operator=(const CliProcess&) = delete;

  // Reads stderr until a line containing `text` has arrived (true), or the
  // program closed stderr first (false).
  bool waitForLine(const std::string& text);
  // Fills the stderr pipe so that the program's next write to it blocks: a
  // way to hold the program still at a known point.
  void blockStderr();
  void sendSignal(int signal);
  // True while the program has a handler of its own for the signal.
  bool catchesSignal(int signal) const;
  // True while the program holds a file open in `folder` other than `except`
  // and lock files; also a file it made without a name (O_TMPFILE) there.
  bool holdsFileIn(const std::filesystem::path& folder, const std::filesystem::path& except) const;
  // True while the program waits in a write to its stderr (a full pipe).
  bool writingStderr() const;
  // Reads all that is left and waits for the end.
  CliResult finish();

 private:
  void readSome(int timeoutMs);

  pid_t pid_ = -1;
  int outFd_ = -1;
  int errFd_ = -1;
  CliResult result_;
  size_t errScanned_ = 0;
};

// Runs the program to its end.
CliResult runCli(const std::vector<std::string>& arguments, const std::filesystem::path& workDir,
                 const std::vector<std::string>& environment = {});

}  // namespace pelorin::test
