#include "engine/pst/output_io.h"

#include <fcntl.h>
#include <unistd.h>

#include "engine/pst/node_database_writer.h"

namespace veltra::pst {
namespace {

OutputIo systemIo;
OutputIo* currentIo = &systemIo;

}  // namespace

int OutputIo::open(const char* path, int flags, mode_t mode) { return ::open(path, flags, mode); }

ssize_t OutputIo::write(int fd, const void* data, size_t length, off_t offset) {
  return ::pwrite(fd, data, length, offset);
}

int OutputIo::resize(int fd, off_t length) { return ::ftruncate(fd, length); }

int OutputIo::sync(int fd) { return ::fdatasync(fd); }

int OutputIo::close(int fd) { return ::close(fd); }

uint64_t OutputIo::largestFile(PstFormat format) const {
  return format == PstFormat::Ansi ? NodeDatabaseWriter::kAnsiMaxFileSize : 0;
}

OutputIo& outputIo() { return *currentIo; }

void setOutputIo(OutputIo* io) { currentIo = io != nullptr ? io : &systemIo; }

}  // namespace veltra::pst
