/*
 * Passes file operations on to the system's calls, through one process-wide object that can be
 * swapped for another. Results and errno come back as the system set them; repeating interrupted
 * or partial writes is left to the caller.
 */
#include "engine/pst/output_io.h"

#include <fcntl.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <string>

#include "engine/pst/node_database_writer.h"

namespace veltra::pst {
namespace {

OutputIo systemIo;
// Never null: setOutputIo() puts systemIo back when given null.
OutputIo* currentIo = &systemIo;

}  // namespace

int OutputIo::open(const char* path, int flags, mode_t mode) { return ::open(path, flags, mode); }

ssize_t OutputIo::write(int fd, const void* data, size_t length, off_t offset) {
  return ::pwrite(fd, data, length, offset);
}

int OutputIo::resize(int fd, off_t length) { return ::ftruncate(fd, length); }

int OutputIo::sync(int fd) { return ::fdatasync(fd); }

int OutputIo::close(int fd) { return ::close(fd); }

int OutputIo::link(int fd, const char* path) {
  // Naming a descriptor without /proc (AT_EMPTY_PATH) needs a capability
  // that ordinary users lack.
  const std::string self = "/proc/self/fd/" + std::to_string(fd);
  // The path in /proc is a symbolic link; without AT_SYMLINK_FOLLOW the new name would be for that
  // link, not the file.
  return ::linkat(AT_FDCWD, self.c_str(), AT_FDCWD, path, AT_SYMLINK_FOLLOW);
}

int OutputIo::rename(const char* from, const char* to) { return ::rename(from, to); }

int OutputIo::syncFolder(const char* folder) {
  const int fd = ::open(folder, O_RDONLY | O_DIRECTORY | O_CLOEXEC);
  if (fd < 0) return -1;
  const int result = ::fsync(fd);
  // close() may overwrite errno, so the reason fsync() gave is saved across it.
  const int error = errno;
  ::close(fd);
  errno = error;
  return result;
}

uint64_t OutputIo::largestFile(LayoutKind format) const {
  return format == LayoutKind::Ansi ? NodeDatabaseWriter::kAnsiMaxFileSize : 0;
}

OutputIo& outputIo() { return *currentIo; }

void setOutputIo(OutputIo* io) { currentIo = io != nullptr ? io : &systemIo; }

}  // namespace veltra::pst
