// CFile64 wraps a POSIX file descriptor with 64-bit positions and lengths; it
// throws FileError on every failing system call except Open, which answers
// false and fills in the caller's FileError instead.
//
// CFile64Ex is the damage-tolerant reader of source files: it reads through
// kWindowCount windows of windowSize bytes, each starting at a multiple of
// windowSize and the least recently used refilled first, so that the
// scattered blocks of one message and the regions a pass visits by turns are
// read from disk once; it delivers an unreadable sector as zero bytes of
// the same length instead of failing the read, and shows the end of the file
// as a short read (IsShortRead).
#pragma once

#include <sys/types.h>

#include <array>
#include <cstdint>
#include <ctime>
#include <memory>
#include <string>

#include "engine/ndb/file_error.h"

namespace veltra::ndb {

class CFile64 {
 public:
  // Open-mode word: access in bits 0-1, sharing in bits 4-6 (0 and values
  // above ShareDenyNone mean no sharing), then inheritance and creation.
  enum OpenFlags : uint32_t {
    ReadOnly = 0x0,
    WriteOnly = 0x1,
    ReadWrite = 0x2,
    ShareExclusive = 0x10,
    ShareDenyWrite = 0x20,  // others may read
    ShareDenyRead = 0x30,   // others may write
    ShareDenyNone = 0x40,
    NoInherit = 0x80,
    Create = 0x1000,      // create; truncates an existing file unless NoTruncate
    NoTruncate = 0x2000,  // with Create: keep an existing file as it is
    Binary = 0x8000,      // no effect
  };
  // The mode the engine opens source files with, and the one for files it writes.
  static constexpr uint32_t kSourceMode = Binary | ShareDenyWrite;
  static constexpr uint32_t kWriteMode = Binary | Create | ShareExclusive | WriteOnly;

  enum SeekFrom : int { Begin = 0, Current = 1, End = 2 };

  struct Status {
    time_t created = 0;  // the inode change time; the file system keeps no creation time
    time_t accessed = 0;
    time_t modified = 0;
    uint32_t size = 0;  // low 32 bits of the length
    uint8_t attributes = 0;  // 0x01 read-only, 0x10 directory, 0x80 normal
    std::string fullPath;
  };

  CFile64();
  virtual ~CFile64();
  CFile64(const CFile64&) = delete;
  CFile64& operator=(const CFile64&) = delete;

  virtual uint64_t GetPosition() const;
  virtual std::string GetFileName() const;   // last path component
  virtual std::string GetFileTitle() const;  // last path component without its extension
  virtual std::string GetFilePath() const;   // the absolute path given to Open
  virtual void SetFilePath(const std::string& path);
  // Opens `path` with `mode`. On failure answers false, fills `error` (when
  // given) with the cause, the errno and `path`, and throws nothing. Only a
  // regular file or a block device opens: a directory fails with
  // kIsDirectory, any other special file (a character device, pipe or
  // socket) with kNotAFile, without waiting for it.
  virtual bool Open(const std::string& path, uint32_t mode, FileError* error = nullptr);
  virtual std::unique_ptr<CFile64> Duplicate() const;
  virtual uint64_t Seek(int64_t offset, SeekFrom from);
  virtual void SetLength(uint64_t length);
  virtual uint64_t GetLength() const;  // a block device's length is the device's size
  virtual size_t Read(void* buffer, size_t count);
  // Writes all of `buffer`; a short write throws the disk-full cause.
  virtual void Write(const void* buffer, size_t count);
  virtual void LockRange(uint64_t offset, uint64_t count);
  virtual void UnlockRange(uint64_t offset, uint64_t count);
  virtual void Abort();  // closes without ever throwing
  virtual void Flush();
  virtual void Close();
  bool GetStatus(Status& status) const;
  bool IsOpen() const { return handle_ >= 0; }

 protected:
  [[noreturn]] void raise(int error) const;
  void resetHandle();

  int handle_ = -1;
  bool closeOnDelete_ = false;
  std::string path_;
  short shareLock_;  // the share-mode lock held on the whole file (F_RDLCK, F_WRLCK or F_UNLCK)
};

class CFile64Ex : public CFile64 {
 public:
  static constexpr size_t kWindowCount = 8;

  // `windowSize` 0 means 0x10000.
  explicit CFile64Ex(uint32_t windowSize = 0);
  ~CFile64Ex() override;

  uint64_t GetPosition() const override;
  bool Open(const std::string& path, uint32_t mode, FileError* error = nullptr) override;
  std::unique_ptr<CFile64> Duplicate() const override;  // throws NotSupportedError
  // Only moves the logical position; clears the short-read state when it changes.
  uint64_t Seek(int64_t offset, SeekFrom from) override;
  void SetLength(uint64_t length) override;
  // Delivers up to `count` bytes from the position; unreadable sectors come
  // as zeros. Fewer bytes than asked (only at the end of the file) sets the
  // short-read state.
  size_t Read(void* buffer, size_t count) override;
  // Delivers up to `count` bytes at `offset` as Read does from there, with
  // unreadable sectors as zeros, but straight from the file: neither the
  // windows nor the position nor the short-read state change, so that
  // several threads may read at once. Fewer bytes only at the end of the file.
  size_t ReadDirect(uint64_t offset, void* buffer, size_t count);
  void Write(const void* buffer, size_t count) override;
  void LockRange(uint64_t offset, uint64_t count) override;    // throws NotSupportedError
  void UnlockRange(uint64_t offset, uint64_t count) override;  // throws NotSupportedError
  void Abort() override;
  void Flush() override;
  void Close() override;
  virtual bool IsShortRead() const { return shortRead_; }

  uint32_t windowSize() const { return windowSize_; }
  uint32_t sectorSize() const { return sectorSize_; }

 protected:
  // One system read of `count` bytes at `offset`: bytes read, 0 at the end of
  // the file, or -1 with errno set. Tests override it to fail chosen sectors;
  // ReadDirect calls it from several threads at once.
  virtual ssize_t readAt(void* buffer, size_t count, uint64_t offset);
  // The sector size of the device or file system holding the open file, or 0
  // when it cannot be asked (then 512 is used).
  virtual uint32_t querySectorSize() const;

 private:
  struct ReadWindow {
    uint8_t* memory = nullptr;
    uint32_t capacity = 0;
    uint64_t fileOffset = 0;
    uint32_t validLength = 0;  // 0 = empty
    uint64_t lastUse = 0;

    bool holds(uint64_t position) const {
      return memory != nullptr && capacity > 0 && validLength > 0 && fileOffset <= position &&
             position < fileOffset + validLength;
    }
  };

  ReadWindow* windowHolding(uint64_t position);
  ReadWindow& windowToRefill();
  // Reads count bytes at offset, in pieces cut at sector boundaries; the position stays.
  size_t ReadRaw(void* buffer, size_t count, uint64_t offset);
  // One piece of whole or partial sectors; a failing read is retried sector by
  // sector so that only the unreadable sectors become zeros.
  size_t readPiece(uint8_t* buffer, size_t count, uint64_t offset, bool* endOfFile);
  void emptyWindows();

  bool shortRead_ = false;
  std::unique_ptr<uint8_t[]> windowMemory_;
  uint32_t windowSize_;
  std::array<ReadWindow, kWindowCount> windows_;
  uint64_t useClock_ = 0;
  uint64_t position_ = 0;
  uint32_t sectorSize_ = 512;
};

}  // namespace veltra::ndb
