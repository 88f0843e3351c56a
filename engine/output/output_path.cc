#include "engine/output/output_path.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>

#include "engine/pst/output_io.h"

namespace veltra::output {
namespace {

// The trial write: large enough that a file system without free blocks
// refuses it at once.
constexpr size_t kTrialBytes = 4096;

bool fail(int error, std::string* reason) {
  *reason = std::strerror(error);
  return false;
}

}  // namespace

bool prepareOutputPath(const std::string& path, std::string* reason) {
  if (path.empty()) return fail(ENOENT, reason);
  struct stat link {};
  if (::lstat(path.c_str(), &link) == 0) {
    struct stat target = link;
    if (S_ISLNK(link.st_mode) && ::stat(path.c_str(), &target) != 0) target.st_mode = S_IFREG;  // dangling
    if (S_ISDIR(target.st_mode)) return fail(EISDIR, reason);
    if (!S_ISREG(target.st_mode)) {
      *reason = "Not a regular file";
      return false;
    }
    // The link itself is removed, never the file it points to.
    ::unlink(path.c_str());
  }
  const int fd = pst::outputIo().open(path.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, 0666);
  if (fd < 0) return fail(errno, reason);
  static const char zeros[kTrialBytes] = {};
  int error = 0;
  // A short write is retried: the second attempt gives the reason.
  for (size_t written = 0; written < sizeof zeros && error == 0;) {
    const ssize_t n = pst::outputIo().write(fd, zeros + written, sizeof zeros - written, static_cast<off_t>(written));
    if (n > 0) written += static_cast<size_t>(n);
    else if (n == 0) error = ENOSPC;
    else if (errno != EINTR) error = errno;
  }
  pst::outputIo().close(fd);
  ::unlink(path.c_str());
  return error == 0 || fail(error, reason);
}

}  // namespace veltra::output
