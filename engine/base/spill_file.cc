#include "engine/base/spill_file.h"

#include <fcntl.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstring>
#include <filesystem>

namespace veltra::base {
namespace {

constexpr size_t kBufferSize = 64 * 1024;

}  // namespace

SpillFile::SpillFile(const std::string& folder) : folder_(folder.empty() ? "." : folder) {
  fd_ = ::open(folder_.c_str(), O_TMPFILE | O_RDWR | O_EXCL | O_CLOEXEC, 0600);
  // A file system without unnamed files answers EOPNOTSUPP (or EISDIR on
  // kernels that predate O_TMPFILE): a named file, unnamed at once, instead.
  if (fd_ < 0 && (errno == EOPNOTSUPP || errno == EISDIR || errno == EINVAL)) {
    std::string name = folder_ + "/.pelorin-spill-XXXXXX";
    fd_ = ::mkostemp(name.data(), O_CLOEXEC);
    if (fd_ >= 0 && ::unlink(name.c_str()) != 0) {
      const int error = errno;
      ::close(fd_);
      fd_ = -1;
      errno = error;
    }
  }
  if (fd_ < 0) fail("create", errno);
  buffer_.reserve(kBufferSize);
}

std::unique_ptr<SpillFile> SpillFile::beside(const std::string& path) {
  return std::make_unique<SpillFile>(std::filesystem::path(path).parent_path().string());
}

SpillFile::~SpillFile() {
  if (fd_ >= 0) ::close(fd_);
}

void SpillFile::fail(const char* what, int error) const {
  throw SpillFileError(std::string("cannot ") + what + " the temporary file in " + folder_ + ": " +
                       std::strerror(error));
}

void SpillFile::writeAt(uint64_t offset, const uint8_t* bytes, size_t size) {
  while (size > 0) {
    const ssize_t n = ::pwrite(fd_, bytes, size, off_t(offset));
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0) fail("write", n == 0 ? ENOSPC : errno);
    bytes += n;
    offset += uint64_t(n);
    size -= size_t(n);
  }
}

void SpillFile::flush() {
  writeAt(flushed_, buffer_.data(), buffer_.size());
  flushed_ += buffer_.size();
  buffer_.clear();
}

uint64_t SpillFile::append(const void* bytes, size_t size) {
  const uint64_t offset = this->size();
  const auto* from = static_cast<const uint8_t*>(bytes);
  if (buffer_.size() + size > kBufferSize) flush();
  if (size >= kBufferSize) {
    writeAt(flushed_, from, size);
    flushed_ += size;
  } else {
    buffer_.insert(buffer_.end(), from, from + size);
  }
  return offset;
}

void SpillFile::read(uint64_t offset, void* out, size_t size) {
  if (offset > this->size() || size > this->size() - offset) {
    throw SpillFileError("cannot read the temporary file in " + folder_ + ": " + std::to_string(size) +
                         " bytes at " + std::to_string(offset) + " lie past its end");
  }
  auto* to = static_cast<uint8_t*>(out);
  // The part on the disk, then the part still buffered.
  while (size > 0 && offset < flushed_) {
    const size_t want = size_t(std::min<uint64_t>(size, flushed_ - offset));
    const ssize_t n = ::pread(fd_, to, want, off_t(offset));
    if (n < 0 && errno == EINTR) continue;
    if (n < 0) fail("read", errno);
    if (n == 0) fail("read", EIO);
    to += n;
    offset += uint64_t(n);
    size -= size_t(n);
  }
  if (size > 0) std::memcpy(to, buffer_.data() + (offset - flushed_), size);
}

void SpillFile::overwrite(uint64_t offset, const void* bytes, size_t size) {
  if (offset > this->size() || size > this->size() - offset) {
    throw SpillFileError("cannot write the temporary file in " + folder_ + ": " + std::to_string(size) +
                         " bytes at " + std::to_string(offset) + " lie past its end");
  }
  const auto* from = static_cast<const uint8_t*>(bytes);
  if (offset < flushed_) {
    const size_t onDisk = size_t(std::min<uint64_t>(size, flushed_ - offset));
    writeAt(offset, from, onDisk);
    from += onDisk;
    offset += onDisk;
    size -= onDisk;
  }
  if (size > 0) std::memcpy(buffer_.data() + (offset - flushed_), from, size);
}

void SpillFile::truncate(uint64_t size) {
  if (size >= this->size()) return;
  if (size >= flushed_) {
    buffer_.resize(size_t(size - flushed_));
    return;
  }
  buffer_.clear();
  while (::ftruncate(fd_, off_t(size)) != 0) {
    if (errno != EINTR) fail("shorten", errno);
  }
  flushed_ = size;
}

SpillFile::Reader::Reader(SpillFile& file, uint64_t offset) : file_(file), offset_(offset) {}

void SpillFile::Reader::read(void* out, size_t size) {
  auto* to = static_cast<uint8_t*>(out);
  while (size > 0) {
    if (offset_ < bufferStart_ || offset_ >= bufferStart_ + bufferLength_) {
      if (size >= kBufferSize) {
        file_.read(offset_, to, size);
        offset_ += size;
        return;
      }
      buffer_.resize(kBufferSize);
      bufferStart_ = offset_;
      bufferLength_ = size_t(std::min<uint64_t>(kBufferSize, file_.size() - std::min(offset_, file_.size())));
      if (bufferLength_ < size) bufferLength_ = size;  // past the end: read() says so
      file_.read(bufferStart_, buffer_.data(), bufferLength_);
    }
    const size_t take = std::min<size_t>(size, bufferStart_ + bufferLength_ - offset_);
    std::memcpy(to, buffer_.data() + (offset_ - bufferStart_), take);
    to += take;
    offset_ += take;
    size -= take;
  }
}

void SpillFile::Reader::skip(uint64_t size) { offset_ += size; }

}  // namespace veltra::base
