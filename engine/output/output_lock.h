// OutputLock keeps a second recovery from writing into the same output while
// one runs: an exclusive flock(2) on "<output path>.lock" held from the first
// volume to the end of the run. Volume files are replaced (unlinked and made
// anew) when a volume begins, so the lock cannot live on them. The system
// drops the lock of a process that dies; a lock file left behind then is
// taken over by the next run.
#pragma once

#include <sys/types.h>

#include <memory>
#include <string>

namespace veltra::output {

class OutputLock {
 public:
  enum class Outcome { Locked, HeldByAnother, Unavailable };

  // Takes the lock for `outputPath`. HeldByAnother when another recovery
  // holds it; Unavailable when the lock file cannot be made (a read-only or
  // missing folder), which the volume's own creation then reports.
  static Outcome acquire(const std::string& outputPath, std::unique_ptr<OutputLock>* lock);
  // Releases the lock and removes the lock file.
  ~OutputLock();
  OutputLock(const OutputLock&) = delete;
  OutputLock& operator=(const OutputLock&) = delete;

 private:
  OutputLock(int fd, std::string path) : fd_(fd), path_(std::move(path)) {}
  int fd_;
  std::string path_;
};

}  // namespace veltra::output
