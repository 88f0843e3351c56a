// Running the independent reader readpst (pst-utils) on a store: whether it
// reads the file without error and how many items it writes.
#pragma once

#include <cstddef>
#include <filesystem>
#include <string>

namespace pelorin::test {

struct ReadpstRun {
  int status = -1;     // readpst's exit status
  std::string errors;  // what it printed (it prints only errors with -q)
  size_t items = 0;    // item files written (-S: one file per item, named by a number)

  bool clean() const { return status == 0 && errors.empty(); }
};

// `readpst -S -D -q` into `workDir` (created when missing), one job only:
// parallel jobs race for their numbered file names.
ReadpstRun runReadpst(const std::filesystem::path& store, const std::filesystem::path& workDir);

}  // namespace pelorin::test
