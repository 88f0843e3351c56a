/*
 * Runs readpst under a time limit and counts the files it leaves, including any already in
 * workDir.
 */
#include "tests/support/readpst_run.h"

#include <algorithm>
#include <cctype>

#include "tests/support/shell_command.h"

namespace pelorin::test {
namespace fs = std::filesystem;

ReadpstRun runReadpst(const fs::path& store, const fs::path& workDir) {
  fs::create_directories(workDir);
  const CommandResult run =
      runCommand("timeout 600 readpst -j 0 -q -S -D -o " + shellQuoted(workDir) + " " + shellQuoted(store));
  ReadpstRun result;
  result.status = run.status;
  result.errors = run.output;
  for (const fs::directory_entry& entry : fs::recursive_directory_iterator(workDir)) {
    const std::string name = entry.path().filename().string();
    // The whole name must be digits: 12 counts, 12.txt does not. isdigit needs an unsigned char.
    if (entry.is_regular_file() && std::all_of(name.begin(), name.end(), [](unsigned char c) { return std::isdigit(c); })) {
      ++result.items;
    }
  }
  return result;
}

}  // namespace pelorin::test
