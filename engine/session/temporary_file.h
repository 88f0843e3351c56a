// TemporaryFile is a new file of its own in the temporary directory ($TMPDIR,
// else /tmp), made by mkstemp and used only through the descriptor mkstemp
// gave: nobody can slip another file under its name between making and use.
// The file is closed and removed when the object goes.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>

namespace veltra::session {

class TemporaryFile {
 public:
  TemporaryFile();
  ~TemporaryFile();
  TemporaryFile(const TemporaryFile&) = delete;
  TemporaryFile& operator=(const TemporaryFile&) = delete;

  // False when no file could be made.
  bool valid() const { return fd_ >= 0; }
  int descriptor() const { return fd_; }
  const std::string& path() const { return path_; }
  // Writes all `size` bytes from the start of the file; false when the
  // file system takes fewer.
  bool write(const uint8_t* data, size_t size);

 private:
  int fd_ = -1;
  std::string path_;
};

}  // namespace veltra::session
