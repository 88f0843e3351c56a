#include "engine/pst/staged_file.h"

#include <fcntl.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <random>

#include "engine/pst/output_io.h"

namespace veltra::pst {
namespace {

constexpr std::string_view kStagingMark = ".partial-";
constexpr size_t kSuffixLength = 6;
constexpr int kNameAttempts = 100;

struct PathParts {
  std::string folder;  // ends with '/', or empty for the working folder
  std::string name;
};

PathParts splitPath(const std::string& path) {
  const size_t slash = path.rfind('/');
  if (slash == std::string::npos) return {{}, path};
  return {path.substr(0, slash + 1), path.substr(slash + 1)};
}

// A hidden name beside `path` that no file had when it was drawn; the
// random part keeps two writers of the same name apart.
std::string hiddenName(const std::string& path) {
  static constexpr char kAlphabet[] = "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789";
  static std::mt19937 random{std::random_device{}()};
  std::uniform_int_distribution<size_t> pick(0, sizeof kAlphabet - 2);
  const PathParts parts = splitPath(path);
  std::string name = parts.folder + "." + parts.name + std::string(kStagingMark);
  for (size_t i = 0; i < kSuffixLength; ++i) name += kAlphabet[pick(random)];
  return name;
}

bool sameFile(const struct stat& a, const struct stat& b) { return a.st_dev == b.st_dev && a.st_ino == b.st_ino; }

bool namesOpenFile(const std::string& path, int fd) {
  struct stat named {};
  struct stat open {};
  return ::lstat(path.c_str(), &named) == 0 && ::fstat(fd, &open) == 0 && sameFile(named, open);
}

int unnamedFile(const std::string& path) {
  // Naming the file at the end goes through /proc (OutputIo::link).
  if (::access("/proc/self/fd", F_OK) != 0) return -1;
  const PathParts parts = splitPath(path);
  const std::string folder = parts.folder.empty() ? "." : parts.folder;
  return outputIo().open(folder.c_str(), O_TMPFILE | O_RDWR | O_CLOEXEC, 0666);
}

}  // namespace

std::unique_ptr<StagedFile> StagedFile::create(const std::string& path) {
  std::string hiddenPath;
  int fd = unnamedFile(path);
  // File systems without unnamed files refuse them in several ways; a real
  // refusal of the folder shows again in the hidden file's creation.
  for (int attempt = 0; fd < 0 && attempt < kNameAttempts; ++attempt) {
    hiddenPath = hiddenName(path);
    fd = outputIo().open(hiddenPath.c_str(), O_RDWR | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, 0666);
    if (fd < 0 && errno != EEXIST) return nullptr;
  }
  if (fd < 0) return nullptr;
  ::flock(fd, LOCK_EX | LOCK_NB);
  return std::unique_ptr<StagedFile>(new StagedFile(fd, path, std::move(hiddenPath)));
}

StagedFile::StagedFile(int fd, std::string path, std::string hiddenPath)
    : fd_(fd), path_(std::move(path)), hiddenPath_(std::move(hiddenPath)) {}

StagedFile::~StagedFile() {
  if (fd_ < 0) return;
  // Removed before it is closed, while its lock still tells that it is ours.
  if (!published_ && !hiddenPath_.empty() && hiddenNameIsOurs()) ::unlink(hiddenPath_.c_str());
  outputIo().close(fd_);
}

bool StagedFile::hiddenNameIsOurs() const { return namesOpenFile(hiddenPath_, fd_); }

int StagedFile::linkHidden(std::string& hiddenPath) const {
  int linked = -1;
  for (int attempt = 0; linked != 0 && attempt < kNameAttempts; ++attempt) {
    hiddenPath = hiddenName(path_);
    linked = outputIo().link(fd_, hiddenPath.c_str());
    if (linked != 0 && errno != EEXIST) return -1;
  }
  return linked;
}

int StagedFile::tryNaming() const {
  if (!hiddenPath_.empty()) return 0;
  std::string trial;
  if (linkHidden(trial) != 0) return -1;
  ::unlink(trial.c_str());
  return 0;
}

int StagedFile::publish() {
  if (hiddenPath_.empty()) {
    // rename(2) replaces in one step, link(2) does not: the file is named
    // first, then renamed over its path.
    std::string candidate;
    if (linkHidden(candidate) != 0) return -1;
    hiddenPath_ = candidate;
  } else if (!hiddenNameIsOurs()) {
    errno = ENOENT;
    return -1;
  }
  if (outputIo().rename(hiddenPath_.c_str(), path_.c_str()) != 0) return -1;
  published_ = true;
  // A folder that cannot be flushed still holds the renamed file; a power
  // cut before its entries reach the disk leaves the earlier file or the new
  // one there, each complete.
  const PathParts parts = splitPath(path_);
  outputIo().syncFolder(parts.folder.empty() ? "." : parts.folder.c_str());
  return 0;
}

int StagedFile::close() {
  const int fd = fd_;
  fd_ = -1;
  return outputIo().close(fd);
}

std::string stagedFileTarget(std::string_view name) {
  if (name.size() < 2 + kStagingMark.size() + kSuffixLength || name[0] != '.') return {};
  const std::string_view stem = name.substr(1, name.size() - 1 - kStagingMark.size() - kSuffixLength);
  if (name.substr(1 + stem.size(), kStagingMark.size()) != kStagingMark) return {};
  for (char c : name.substr(name.size() - kSuffixLength)) {
    const bool alphanumeric = (c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z') || (c >= '0' && c <= '9');
    if (!alphanumeric) return {};
  }
  return std::string(stem);
}

bool removeAbandonedStagedFile(const std::string& path) {
  const int fd = ::open(path.c_str(), O_RDONLY | O_NOFOLLOW | O_NONBLOCK | O_CLOEXEC);
  if (fd < 0) return false;
  struct stat status {};
  const bool abandoned = ::fstat(fd, &status) == 0 && S_ISREG(status.st_mode) && ::flock(fd, LOCK_EX | LOCK_NB) == 0 &&
                         namesOpenFile(path, fd);
  const bool removed = abandoned && ::unlink(path.c_str()) == 0;
  ::close(fd);
  return removed;
}

}  // namespace veltra::pst
