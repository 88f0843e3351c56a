// pstcheck: a strict structural checker of PST files (tools/pst_checker.h
// names what it checks).
//
//   pstcheck FILE [--quiet] [--nodes-only]
//
// --quiet leaves the problems out of the report, --nodes-only the tables (for
// node database files that hold no messaging objects). Exit status 0 only
// when nothing is wrong, 1 when problems were found, 2 when the file cannot
// be checked at all.
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <cstring>

#include "tools/pst_checker.h"

int main(int argc, char** argv) {
  const char* path = nullptr;
  bool quiet = false, tables = true;
  for (int i = 1; i < argc; ++i) {
    if (std::strcmp(argv[i], "--quiet") == 0) {
      quiet = true;
    } else if (std::strcmp(argv[i], "--nodes-only") == 0) {
      tables = false;
    } else if (path == nullptr && argv[i][0] != '-') {
      path = argv[i];
    } else {
      path = nullptr;
      break;
    }
  }
  if (path == nullptr) {
    std::fprintf(stderr, "usage: pstcheck FILE [--quiet] [--nodes-only]\n");
    return 2;
  }
  const int fd = ::open(path, O_RDONLY | O_CLOEXEC);
  struct stat info {};
  if (fd < 0 || ::fstat(fd, &info) != 0 || !S_ISREG(info.st_mode)) {
    std::fprintf(stderr, "pstcheck: cannot open %s as a regular file: %s\n", path,
                 fd < 0 ? std::strerror(errno) : "not a regular file");
    if (fd >= 0) ::close(fd);
    return 2;
  }
  pelorin::tools::PstCheckOptions options;
  options.quiet = quiet;
  options.tables = tables;
  const long problems = pelorin::tools::checkPst(fd, static_cast<uint64_t>(info.st_size), options);
  ::close(fd);
  if (problems < 0) return 2;
  std::printf("%ld problem%s found\n", problems, problems == 1 ? "" : "s");
  return problems == 0 ? 0 : 1;
}
