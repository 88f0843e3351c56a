// SpillFile is scratch space on the disk for records too many to keep in
// memory: bytes appended one record after another and read back, in order or
// from any offset.
//
// Contract:
//  - The file has no name. It is made with O_TMPFILE in the given folder, or,
//    where the file system refuses that, under a unique name that is removed
//    at once. It lives as long as the object (and the process): a kill leaves
//    nothing behind.
//  - append() answers the offset the bytes start at; offsets count from 0 and
//    grow with every append, so a caller keeps its records' places as plain
//    numbers. Appends are buffered; read(), overwrite() and Reader see the
//    buffered bytes too.
//  - overwrite() changes bytes already appended in place; truncate() drops
//    everything from an offset on, so the next append starts there.
//  - Every failure (a full disk, an I/O error, a read past the end) throws
//    SpillFileError naming the folder and the system's reason; the bytes of
//    the file are undefined afterwards.
//  - Not thread-safe; one reader or writer at a time.
#pragma once

#include <cstddef>
#include <cstdint>
#include <memory>
#include <string>
#include <vector>

#include "engine/base/engine_error.h"

namespace veltra::base {

class SpillFileError : public EngineError {
 public:
  explicit SpillFileError(std::string reason) : reason_(std::move(reason)) {}
  std::string description() const override { return reason_; }

 private:
  std::string reason_;
};

class SpillFile {
 public:
  // Makes the file in `folder`; throws SpillFileError when the folder refuses it.
  explicit SpillFile(const std::string& folder);
  // The same in the folder that holds the file at `path`.
  static std::unique_ptr<SpillFile> beside(const std::string& path);
  ~SpillFile();
  SpillFile(const SpillFile&) = delete;
  SpillFile& operator=(const SpillFile&) = delete;

  uint64_t append(const void* bytes, size_t size);
  void read(uint64_t offset, void* out, size_t size);
  void overwrite(uint64_t offset, const void* bytes, size_t size);
  void truncate(uint64_t size);
  // Bytes appended so far (less what truncate() dropped).
  uint64_t size() const { return flushed_ + buffer_.size(); }
  const std::string& folder() const { return folder_; }

  // Reads the file in order from an offset through a buffer of its own. It
  // sees the bytes as they were when it buffered them (up to 64 KiB ahead).
  class Reader {
   public:
    Reader(SpillFile& file, uint64_t offset);
    void read(void* out, size_t size);
    void skip(uint64_t size);
    uint64_t offset() const { return offset_; }

   private:
    SpillFile& file_;
    uint64_t offset_;
    std::vector<uint8_t> buffer_;
    uint64_t bufferStart_ = 0;
    size_t bufferLength_ = 0;
  };

 private:
  void flush();
  void writeAt(uint64_t offset, const uint8_t* bytes, size_t size);
  [[noreturn]] void fail(const char* what, int error) const;
  friend class Reader;

  std::string folder_;
  int fd_ = -1;
  uint64_t flushed_ = 0;  // bytes on the disk; the buffer follows them
  std::vector<uint8_t> buffer_;
};

}  // namespace veltra::base
