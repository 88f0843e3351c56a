// Running an external program through the shell and taking what it prints.
#pragma once

#include <filesystem>
#include <string>

namespace pelorin::test {

struct CommandResult {
  int status = -1;     // the exit status, -1 when it did not exit normally
  std::string output;  // standard output and standard error together
};

// Runs `command` with /bin/sh and answers its exit status and output.
CommandResult runCommand(const std::string& command);

// `path` in single quotes for the shell, quotes inside it escaped.
std::string shellQuoted(const std::filesystem::path& path);

}  // namespace pelorin::test
