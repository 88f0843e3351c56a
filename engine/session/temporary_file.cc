#include "engine/session/temporary_file.h"

#include <unistd.h>

#include <cerrno>
#include <cstdlib>
#include <vector>

namespace veltra::session {
namespace {

constexpr char kNamePattern[] = "vltXXXXXX";

std::string temporaryDirectory() {
  const char* tmpdir = std::getenv("TMPDIR");
  std::string directory = tmpdir != nullptr && tmpdir[0] != '\0' ? tmpdir : "/tmp";
  if (directory.back() != '/') directory += '/';
  return directory;
}

}  // namespace

TemporaryFile::TemporaryFile() {
  std::string pattern = temporaryDirectory() + kNamePattern;
  std::vector<char> name(pattern.begin(), pattern.end());
  name.push_back('\0');
  fd_ = ::mkstemp(name.data());
  if (fd_ >= 0) path_ = name.data();
}

TemporaryFile::~TemporaryFile() {
  if (fd_ < 0) return;
  ::unlink(path_.c_str());
  ::close(fd_);
}

bool TemporaryFile::write(const uint8_t* data, size_t size) {
  if (fd_ < 0) return false;
  for (size_t done = 0; done < size;) {
    const ssize_t n = ::pwrite(fd_, data + done, size - done, static_cast<off_t>(done));
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0) return false;
    done += static_cast<size_t>(n);
  }
  return true;
}

}  // namespace veltra::session
