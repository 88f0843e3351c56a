// OutputIo is the road from an output store file to the system: its
// creation, every byte of a store being written, its length, its flush to
// the disk, its naming in the output folder and its close pass through it.
// The system's own calls are the default; tests install one that fills the
// disk, fails or ends the process at a chosen call, to see what a recovery
// makes of it.
#pragma once

#include <sys/types.h>

#include <cstddef>
#include <cstdint>

#include "engine/pst/node_content.h"

namespace veltra::pst {

class OutputIo {
 public:
  virtual ~OutputIo() = default;
  // As open(2), pwrite(2), ftruncate(2), fdatasync(2) and close(2): -1 with
  // errno set on failure.
  virtual int open(const char* path, int flags, mode_t mode);
  virtual ssize_t write(int fd, const void* data, size_t length, off_t offset);
  virtual int resize(int fd, off_t length);
  virtual int sync(int fd);
  virtual int close(int fd);
  // Gives the unnamed file `fd` (opened with O_TMPFILE) the name `path`,
  // which must not exist; as linkat(2).
  virtual int link(int fd, const char* path);
  // As rename(2): `to` is replaced in one step.
  virtual int rename(const char* from, const char* to);
  // Flushes the entries of `folder` (its names) to the disk; as fsync(2) on
  // the opened folder.
  virtual int syncFolder(const char* folder);
  // The largest file a store of `format` may grow to when its creator names
  // no limit: the ANSI layout's own bound, none (0) for Unicode.
  virtual uint64_t largestFile(LayoutKind format) const;
};

// The OutputIo of files created from now on; setOutputIo(nullptr) restores
// the system's. Not for use while a store is being written.
OutputIo& outputIo();
void setOutputIo(OutputIo* io);

}  // namespace veltra::pst
