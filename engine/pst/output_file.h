// OutputFile is the store file being written: positioned writes through a
// write-behind buffer, all of them through outputIo(). Every failure raises
// PstWriteError with the file's path and the system's reason. A failed write
// may have lost buffered bytes, so the first failure breaks the file for good:
// every later call raises it again (failure()) without touching the file.
//
// The file is staged (StagedFile) and takes its path only when close() has put
// all of it on the disk; until then a file at the path stays as it was, and a
// file never closed leaves nothing.
#pragma once

#include <cstddef>
#include <cstdint>
#include <memory>
#include <string>
#include <vector>

namespace veltra::pst {

class StagedFile;

class OutputFile {
 public:
  // Creates the file that will replace a regular file of that name; refuses
  // anything else that exists there. Answers null and fills `error` when it
  // cannot.
  static std::unique_ptr<OutputFile> create(const std::string& path, std::string* error);
  ~OutputFile();
  OutputFile(const OutputFile&) = delete;
  OutputFile& operator=(const OutputFile&) = delete;

  void write(uint64_t offset, const uint8_t* data, size_t length);
  // Reads bytes written earlier (buffered ones included).
  void read(uint64_t offset, uint8_t* data, size_t length);
  void flush();
  // Sets the file's length (after flushing).
  void resize(uint64_t length);
  // Flushes, waits until the disk holds the data, puts the file at its
  // path and closes; later calls fail.
  void close();
  // Bytes the file holds on the disk now (what is still buffered not
  // included); 0 once it is closed.
  uint64_t size() const;

  const std::string& path() const { return path_; }
  // Why the file was broken ("cannot write x.pst: No space left on device"),
  // empty while every write has succeeded.
  const std::string& failure() const { return failure_; }

 private:
  explicit OutputFile(std::unique_ptr<StagedFile> file);
  // Breaks the file with the system's reason (errno) and raises it.
  [[noreturn]] void fail(const char* what);
  // Breaks the file when it cannot take its path (errno set by publish()).
  [[noreturn]] void failPublishing();
  void checkUsable() const;

  std::unique_ptr<StagedFile> file_;  // null once closed
  int fd_ = -1;                       // file_'s descriptor
  std::string path_;
  std::string failure_;
  std::vector<uint8_t> buffer_;
  uint64_t bufferOffset_ = 0;  // file offset of buffer_[0]
  size_t bufferLength_ = 0;
};

}  // namespace veltra::pst
