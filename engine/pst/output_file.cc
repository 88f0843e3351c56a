/*
 * Writes a file through a buffer of 1 MiB that gathers adjoining writes; flush(), read() and
 * resize() empty it first, so the descriptor sees the bytes in call order. A failure stores its
 * text in failure_, drops the buffer and throws, and checkUsable() repeats that text on later
 * operations. close() flushes, syncs and publishes in that order, so the path does not name data
 * the disk has yet to take.
 */
#include "engine/pst/output_file.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>

#include "engine/pst/node_database_writer.h"
#include "engine/pst/output_io.h"
#include "engine/pst/staged_file.h"

namespace veltra::pst {
namespace {

constexpr size_t kBufferSize = 1 << 20;

}  // namespace

std::unique_ptr<OutputFile> OutputFile::create(const std::string& path, std::string* error) {
  struct stat st {};
  if (::stat(path.c_str(), &st) == 0 && !S_ISREG(st.st_mode)) {
    if (error) *error = "cannot create " + path + ": it exists and is not a regular file";
    return nullptr;
  }
  std::unique_ptr<StagedFile> file = StagedFile::create(path);
  if (!file) {
    if (error) *error = "cannot create " + path + ": " + std::strerror(errno);
    return nullptr;
  }
  return std::unique_ptr<OutputFile>(new OutputFile(std::move(file)));
}

OutputFile::OutputFile(std::unique_ptr<StagedFile> file)
    : file_(std::move(file)), fd_(file_->fd()), path_(file_->path()), buffer_(kBufferSize) {}

OutputFile::~OutputFile() = default;

// Reads errno, so nothing that may change it can come between the failing call and this one. The
// first reason is kept.
void OutputFile::fail(const char* what) {
  if (failure_.empty()) failure_ = std::string("cannot ") + what + " " + path_ + ": " + std::strerror(errno);
  bufferLength_ = 0;
  throw PstWriteError(failure_);
}

void OutputFile::failPublishing() {
  if (errno != ENOENT) fail("complete");
  if (failure_.empty()) failure_ = path_ + " was removed or replaced while it was being written";
  bufferLength_ = 0;
  throw PstWriteError(failure_);
}

void OutputFile::checkUsable() const {
  if (!failure_.empty()) throw PstWriteError(failure_);
  if (fd_ < 0) throw PstWriteError("cannot write " + path_ + ": it is already closed");
}

void OutputFile::write(uint64_t offset, const uint8_t* data, size_t length) {
  checkUsable();
  // With 100 bytes buffered from offset 0, a write at 100 joins them; one at 200 first sends them
  // out and starts the buffer anew there.
  const bool follows = bufferLength_ > 0 && offset == bufferOffset_ + bufferLength_;
  if (!follows || bufferLength_ + length > buffer_.size()) {
    flush();
    bufferOffset_ = offset;
  }
  // The buffer is empty here, since a write this long either does not follow or would overflow it;
  // the bytes go straight to the file.
  if (length >= buffer_.size()) {
    size_t done = 0;
    while (done < length) {
      const ssize_t n = outputIo().write(fd_, data + done, length - done, off_t(offset + done));
      if (n < 0 && errno == EINTR) continue;
      // A write that returns 0 sets no errno, so a full disk is given as the reason.
      if (n == 0) errno = ENOSPC;
      if (n <= 0) fail("write");
      done += size_t(n);
    }
    return;
  }
  std::memcpy(buffer_.data() + bufferLength_, data, length);
  bufferLength_ += length;
}

void OutputFile::flush() {
  checkUsable();
  size_t done = 0;
  while (done < bufferLength_) {
    const ssize_t n = outputIo().write(fd_, buffer_.data() + done, bufferLength_ - done, off_t(bufferOffset_ + done));
    if (n < 0 && errno == EINTR) continue;
    if (n == 0) errno = ENOSPC;
    if (n <= 0) fail("write");
    done += size_t(n);
  }
  bufferOffset_ += bufferLength_;
  bufferLength_ = 0;
}

void OutputFile::read(uint64_t offset, uint8_t* data, size_t length) {
  flush();
  size_t done = 0;
  while (done < length) {
    const ssize_t n = ::pread(fd_, data + done, length - done, off_t(offset + done));
    if (n < 0 && errno == EINTR) continue;
    if (n < 0) fail("read");
    // Past the end of the file the rest reads as zeros, not as an error.
    if (n == 0) {
      std::memset(data + done, 0, length - done);
      return;
    }
    done += size_t(n);
  }
}

void OutputFile::resize(uint64_t length) {
  flush();
  if (outputIo().resize(fd_, off_t(length)) != 0) fail("resize");
}

void OutputFile::close() {
  // A second close() does nothing, while a broken file goes on to flush(), which raises the
  // failure again.
  if (fd_ < 0 && failure_.empty()) return;
  flush();
  // A file system that allocates late reports a full disk only here.
  if (outputIo().sync(fd_) != 0 && errno != EINVAL) fail("write");
  if (file_->publish() != 0) failPublishing();
  // The data is on the disk and the file at its path: what close(2) might
  // still report changes neither.
  fd_ = -1;
  file_->close();
  file_.reset();
}

uint64_t OutputFile::size() const {
  struct stat status {};
  if (fd_ < 0 || ::fstat(fd_, &status) != 0) return 0;
  return static_cast<uint64_t>(status.st_size);
}

}  // namespace veltra::pst
