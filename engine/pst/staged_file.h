// StagedFile is a new file kept out of sight until publish() renames it over
// its path in one step: unnamed (O_TMPFILE) where the file system offers that,
// else under a hidden name in the path's folder. Until then whatever stands at
// the path is untouched; a file never published leaves nothing, or, when its
// writer died, a hidden file that removeAbandonedStagedFile() recognises (a
// live one holds an flock(2)). Creation, naming and the folder's flush go
// through outputIo().
#pragma once

#include <memory>
#include <string>
#include <string_view>

namespace veltra::pst {

class StagedFile {
 public:
  // A new empty file, readable and writable, that will become `path`; null
  // with errno set when the folder refuses it.
  static std::unique_ptr<StagedFile> create(const std::string& path);
  // Closes the file; one never published is removed.
  ~StagedFile();
  StagedFile(const StagedFile&) = delete;
  StagedFile& operator=(const StagedFile&) = delete;

  int fd() const { return fd_; }
  const std::string& path() const { return path_; }
  // Puts the file at path() in one step, replacing what stands there, and
  // flushes the folder; the caller has flushed the data first. -1 with errno
  // set when it cannot; ENOENT when the file's hidden name or its folder was
  // removed while it was written.
  int publish();
  // Closes the file (after publish()); as close(2).
  int close();
  // Whether the folder takes the names publish() gives the file: an unnamed
  // file is named under a hidden name, as publish() does, and the name is
  // taken away again. -1 with errno set when it cannot be named (a name too
  // long for the file system, ...); 0 for a file named when it was made.
  int tryNaming() const;

 private:
  StagedFile(int fd, std::string path, std::string hiddenPath);
  // Names the unnamed file under a new hidden name beside its path, which
  // `hiddenPath` receives; as link(2).
  int linkHidden(std::string& hiddenPath) const;
  bool hiddenNameIsOurs() const;

  int fd_;
  std::string path_;
  std::string hiddenPath_;  // empty while the file is unnamed
  bool published_ = false;
};

// The file name that a hidden staging name stands for (".out.pst.partial-Ab3xYz"
// gives "out.pst"); empty for any other name.
std::string stagedFileTarget(std::string_view name);

// Removes the hidden staging file at `path` unless a live writer holds it;
// true when it was removed.
bool removeAbandonedStagedFile(const std::string& path);

}  // namespace veltra::pst
