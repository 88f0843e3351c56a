// OutputLock keeps a second recovery from writing into the same output while
// one runs: an exclusive flock(2) on "<output path>.lock" held from the first
// volume to the end of the run. Volume files take their names only when
// complete (renamed over what stood there), so the lock cannot live on them.
// The system drops the lock of a process that dies; the lock file it leaves
// behind is removed by the next run, which makes its own.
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

  const std::string& path() const { return path_; }
  // Whether a lock file that no live recovery held was found and removed
  // before this one was made: a recovery into the output died.
  bool removedAbandonedFile() const { return removedAbandoned_; }

 private:
  OutputLock(int fd, std::string path, bool removedAbandoned)
      : fd_(fd), path_(std::move(path)), removedAbandoned_(removedAbandoned) {}
  int fd_;
  std::string path_;
  bool removedAbandoned_;
};

}  // namespace veltra::output
