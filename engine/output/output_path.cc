#include "engine/output/output_path.h"

#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <memory>

#include "engine/pst/output_io.h"
#include "engine/pst/staged_file.h"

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
    // A link is replaced by the finished volume itself, never the file it
    // points to.
  }
  // The trial file is written where the volume will be, and discarded.
  std::unique_ptr<pst::StagedFile> trial = pst::StagedFile::create(path);
  if (!trial) return fail(errno, reason);
  static const char zeros[kTrialBytes] = {};
  int error = 0;
  // A short write is retried: the second attempt gives the reason.
  for (size_t written = 0; written < sizeof zeros && error == 0;) {
    const ssize_t n =
        pst::outputIo().write(trial->fd(), zeros + written, sizeof zeros - written, static_cast<off_t>(written));
    if (n > 0) written += static_cast<size_t>(n);
    else if (n == 0) error = ENOSPC;
    else if (errno != EINTR) error = errno;
  }
  // The volume takes its name only once complete: a name the folder refuses
  // (one too long, say) must fail now, not after the whole recovery.
  if (error == 0 && trial->tryNaming() != 0) error = errno;
  return error == 0 || fail(error, reason);
}

}  // namespace veltra::output
