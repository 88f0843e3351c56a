#include "engine/output/output_lock.h"

#include <fcntl.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>

namespace veltra::output {
namespace {

// Whether `path` still names the file open as `fd`: a run that ended removed
// the lock file after this one opened it, and a third run may hold a new one.
bool namesOpenFile(const std::string& path, int fd) {
  struct stat named {};
  struct stat open {};
  return ::stat(path.c_str(), &named) == 0 && ::fstat(fd, &open) == 0 && named.st_dev == open.st_dev &&
         named.st_ino == open.st_ino;
}

}  // namespace

OutputLock::Outcome OutputLock::acquire(const std::string& outputPath, std::unique_ptr<OutputLock>* lock) {
  const std::string path = outputPath + ".lock";
  bool removedAbandoned = false;
  for (int attempt = 0; attempt < 3; ++attempt) {
    // A lock file made here is new; one that was there already belongs to a
    // live recovery (its lock is held) or to one that died.
    int fd = ::open(path.c_str(), O_RDWR | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, 0644);
    const bool made = fd >= 0;
    if (!made && errno != EEXIST) return Outcome::Unavailable;
    if (!made) fd = ::open(path.c_str(), O_RDWR | O_NOFOLLOW | O_CLOEXEC);
    if (fd < 0) {
      if (errno == ENOENT) continue;  // removed since: try to make it again
      return Outcome::Unavailable;
    }
    if (::flock(fd, LOCK_EX | LOCK_NB) != 0) {
      const bool busy = errno == EWOULDBLOCK;
      ::close(fd);
      return busy ? Outcome::HeldByAnother : Outcome::Unavailable;
    }
    if (made && namesOpenFile(path, fd)) {
      lock->reset(new OutputLock(fd, path, removedAbandoned));
      return Outcome::Locked;
    }
    // An earlier file whose lock no one holds: the recovery that made it died.
    if (!made && namesOpenFile(path, fd) && ::unlink(path.c_str()) == 0) removedAbandoned = true;
    ::close(fd);
  }
  return Outcome::HeldByAnother;
}

OutputLock::~OutputLock() {
  if (namesOpenFile(path_, fd_)) ::unlink(path_.c_str());
  ::close(fd_);
}

}  // namespace veltra::output
