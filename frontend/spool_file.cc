#include "frontend/spool_file.h"

#include <fcntl.h>
#include <unistd.h>

#include <QDir>
#include <QFile>
#include <utility>

namespace pelorin::frontend {

namespace {

int OpenUnnamedTemporaryFile() {
  QByteArray name = QFile::encodeName(QDir::tempPath() + QStringLiteral("/pelorin-spool-XXXXXX"));
  const int descriptor = ::mkstemp(name.data());
  if (descriptor >= 0) ::unlink(name.constData());
  return descriptor;
}

}  // namespace

TSpoolFile::TSpoolFile() : descriptor_(OpenUnnamedTemporaryFile()) {}

TSpoolFile::~TSpoolFile() { Close(); }

TSpoolFile::TSpoolFile(TSpoolFile&& other) noexcept
    : descriptor_(std::exchange(other.descriptor_, -1)), size_(std::exchange(other.size_, 0)) {}

TSpoolFile& TSpoolFile::operator=(TSpoolFile&& other) noexcept {
  if (this != &other) {
    Close();
    descriptor_ = std::exchange(other.descriptor_, -1);
    size_ = std::exchange(other.size_, 0);
  }
  return *this;
}

void TSpoolFile::Close() {
  if (descriptor_ >= 0) ::close(descriptor_);
  descriptor_ = -1;
  size_ = 0;
}

bool TSpoolFile::Append(const char* data, size_t size) {
  if (descriptor_ < 0) return false;
  for (size_t done = 0; done < size;) {
    const ssize_t written = ::pwrite(descriptor_, data + done, size - done, size_ + int64_t(done));
    if (written <= 0) return false;
    done += size_t(written);
  }
  size_ += int64_t(size);
  return true;
}

bool TSpoolFile::Read(int64_t offset, char* data, size_t size) const {
  for (size_t done = 0; done < size;) {
    if (descriptor_ < 0) return false;
    const ssize_t read = ::pread(descriptor_, data + done, size - done, offset + int64_t(done));
    if (read <= 0) return false;
    done += size_t(read);
  }
  return true;
}

bool TSpoolFile::Clear() {
  if (descriptor_ >= 0 && ::ftruncate(descriptor_, 0) != 0) Close();
  size_ = 0;
  return descriptor_ >= 0;
}

}  // namespace pelorin::frontend
