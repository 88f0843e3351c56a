/*
 * Implements file access over POSIX descriptors in two layers. The base class reads and writes at
 * the kernel's own file offset and turns failing calls into exceptions. The derived reader keeps a
 * logical position instead and fetches bytes with positioned reads, so the kernel offset is
 * brought into line just before a write or a flush. A read takes bytes from a cached window or
 * goes through the sector-cutting path, which replaces unreadable sectors with zeros. Whatever
 * changes the file or the handle empties the windows first, because they would otherwise serve
 * stale bytes.
 */
#include "engine/ndb/file64.h"

#include <fcntl.h>
#include <linux/fs.h>
#include <sys/ioctl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstring>
#include <filesystem>

#include "engine/base/engine_error.h"

namespace veltra::ndb {
namespace {

constexpr uint32_t kDefaultWindowSize = 0x10000;
// Used when querySectorSize answers 0.
constexpr uint32_t kDefaultSectorSize = 512;

// The error-code overload does not throw on a failed lookup but answers an empty path; the path as
// given is then used.
std::string absolutePath(const std::string& path) {
  std::error_code ignored;
  std::filesystem::path absolute = std::filesystem::absolute(path, ignored);
  return absolute.empty() ? path : absolute.string();
}

// The share-mode lock for an open mode. Advisory locks know only shared and
// exclusive, so "others may read" takes a read lock and every mode that
// keeps others from reading takes the strongest lock the access allows.
short shareLockFor(uint32_t mode) {
  // A read lock needs a descriptor open for reading and a write lock one open for writing, so the
  // access bits limit the choice. ReadOnly with ShareExclusive therefore gets F_RDLCK, while
  // WriteOnly with ShareExclusive gets F_WRLCK.
  const uint32_t access = mode & 0x3;
  const uint32_t share = mode & 0x70;
  const bool readable = access != CFile64::WriteOnly;
  const bool writable = access != CFile64::ReadOnly;
  if (share == CFile64::ShareDenyNone) return F_UNLCK;
  if (share == CFile64::ShareDenyWrite) return readable ? F_RDLCK : F_WRLCK;
  return writable ? F_WRLCK : F_RDLCK;
}

// Sets the lock without waiting. The lock belongs to the open file description, not to the
// process, so two opens in one process conflict as well. This command requires l_pid to be 0,
// which the zero initialisation provides. A count of 0 reaches to the end of the file, however far
// it grows.
int setLock(int handle, short type, uint64_t offset, uint64_t count) {
  struct flock lock {};
  lock.l_type = type;
  lock.l_whence = SEEK_SET;
  lock.l_start = static_cast<off_t>(offset);
  lock.l_len = static_cast<off_t>(count);
  return ::fcntl(handle, F_OFD_SETLK, &lock);
}

}  // namespace

// ---------------------------------------------------------------- CFile64

CFile64::CFile64() : shareLock_(F_UNLCK) {}

// A virtual call in a destructor runs this class's own Abort, which closes the handle without
// throwing.
CFile64::~CFile64() {
  if (closeOnDelete_) Abort();
}

void CFile64::raise(int error) const { throw FileError::fromErrno(error, path_); }

// Clears path_ too, so a caller that still needs the name for an error must copy it first, as
// Close does.
void CFile64::resetHandle() {
  handle_ = -1;
  closeOnDelete_ = false;
  shareLock_ = F_UNLCK;
  path_.clear();
}

uint64_t CFile64::GetPosition() const {
  off_t position = ::lseek(handle_, 0, SEEK_CUR);
  if (position < 0) raise(errno);
  return static_cast<uint64_t>(position);
}

// For /a/b.tar.gz this gives b.tar.gz, and GetFileTitle, which cuts at the last dot only, gives
// b.tar.
std::string CFile64::GetFileName() const {
  size_t slash = path_.rfind('/');
  return slash == std::string::npos ? path_ : path_.substr(slash + 1);
}

std::string CFile64::GetFileTitle() const {
  std::string name = GetFileName();
  size_t dot = name.rfind('.');
  return dot == std::string::npos ? name : name.substr(0, dot);
}

std::string CFile64::GetFilePath() const { return path_; }

// Changes only the name used in errors and by GetStatus; an open handle stays on its file.
void CFile64::SetFilePath(const std::string& path) { path_ = path; }

// Works on a local handle and stores it in the members only after every step has succeeded, so
// each failing path closes the local handle itself and leaves the object closed. Abort is virtual,
// so a derived class also drops its own state for the old file.
bool CFile64::Open(const std::string& path, uint32_t mode, FileError* error) {
  if (IsOpen()) Abort();
  auto fail = [&](int code, bool fromLock) {
    if (error != nullptr) *error = FileError::fromErrno(code, path, fromLock);
    return false;
  };

  int flags = 0;
  switch (mode & 0x3) {
    case ReadOnly:
      flags = O_RDONLY;
      break;
    case WriteOnly:
      flags = O_WRONLY;
      break;
    default:
      flags = O_RDWR;
      break;
  }
  if ((mode & NoInherit) != 0) flags |= O_CLOEXEC;
  if ((mode & Create) != 0) flags |= O_CREAT;

  auto refuse = [&](FileError::Cause cause, int code) {
    if (error != nullptr) *error = FileError(cause, code, path);
    return false;
  };

  // Opened without blocking, so that a pipe without a writer is refused
  // rather than waited for.
  int handle;
  do {
    handle = ::open(path.c_str(), flags | O_NONBLOCK, 0666);
  } while (handle < 0 && errno == EINTR);
  // The system reports EISDIR only when a directory is opened for writing; one opened read-only
  // gets through here and is caught by the file type test below.
  if (handle < 0) return errno == EISDIR ? refuse(FileError::kIsDirectory, EISDIR) : fail(errno, false);

  // Only regular files and disks (block devices) hold a store: a directory,
  // a character device such as /dev/zero, a pipe or a socket never does, and
  // some would deliver bytes without end.
  struct stat info {};
  if (::fstat(handle, &info) != 0) {
    // Saved before close, which may overwrite errno.
    const int code = errno;
    ::close(handle);
    return fail(code, false);
  }
  if (!S_ISREG(info.st_mode) && !S_ISBLK(info.st_mode)) {
    ::close(handle);
    return S_ISDIR(info.st_mode) ? refuse(FileError::kIsDirectory, EISDIR) : refuse(FileError::kNotAFile, ENODEV);
  }
  const int statusFlags = ::fcntl(handle, F_GETFL);
  // Non-blocking mode was wanted for the open alone; later reads and writes run in normal blocking
  // mode.
  if (statusFlags < 0 || ::fcntl(handle, F_SETFL, statusFlags & ~O_NONBLOCK) != 0) {
    const int code = errno;
    ::close(handle);
    return fail(code, false);
  }

  // The lock is taken before truncating, so a file someone else holds is
  // never emptied by an open that then fails.
  // File systems without lock support (some network mounts) are read
  // without a share lock rather than not at all.
  short lock = shareLockFor(mode);
  if (lock != F_UNLCK && setLock(handle, lock, 0, 0) != 0) {
    int code = errno;
    if (code == ENOLCK || code == EOPNOTSUPP || code == EINVAL) {
      // Recorded as no lock, so that UnlockRange later does not try to restore one that was never
      // held.
      lock = F_UNLCK;
    } else {
      ::close(handle);
      return fail(code, true);
    }
  }
  if ((mode & Create) != 0 && (mode & NoTruncate) == 0 && ::ftruncate(handle, 0) != 0) {
    int code = errno;
    ::close(handle);
    return fail(code, false);
  }

  handle_ = handle;
  closeOnDelete_ = true;
  shareLock_ = lock;
  // Made absolute so that the name still fits after a change of the working directory.
  path_ = absolutePath(path);
  return true;
}

// The copy shares the open file description: both objects move one common file offset, and the
// locks stay until the last of the two handles is closed or one of them unlocks.
std::unique_ptr<CFile64> CFile64::Duplicate() const {
  auto copy = std::make_unique<CFile64>();
  int handle = ::dup(handle_);
  if (handle < 0) raise(errno);
  copy->handle_ = handle;
  copy->closeOnDelete_ = true;
  copy->shareLock_ = shareLock_;
  copy->path_ = path_;
  return copy;
}

uint64_t CFile64::Seek(int64_t offset, SeekFrom from) {
  int whence = from == Begin ? SEEK_SET : from == Current ? SEEK_CUR : SEEK_END;
  off_t position = ::lseek(handle_, static_cast<off_t>(offset), whence);
  if (position < 0) raise(errno);
  return static_cast<uint64_t>(position);
}

void CFile64::SetLength(uint64_t length) {
  // ftruncate does not move the offset, so this seek is what leaves the position at the new end.
  // The call is virtual: in CFile64Ex it sets the logical position instead.
  Seek(static_cast<int64_t>(length), Begin);
  if (::ftruncate(handle_, static_cast<off_t>(length)) != 0) raise(errno);
}

uint64_t CFile64::GetLength() const {
  struct stat info {};
  if (::fstat(handle_, &info) != 0) raise(errno);
  // fstat gives no usable size for a block device, so the device is asked directly.
  if (S_ISBLK(info.st_mode)) {
    uint64_t deviceSize = 0;
    if (::ioctl(handle_, BLKGETSIZE64, &deviceSize) != 0) raise(errno);
    return deviceSize;
  }
  return static_cast<uint64_t>(info.st_size);
}

// Loops because one system read may deliver less than asked. The result is below count only at the
// end of the file; an error throws, even when some bytes have already arrived.
size_t CFile64::Read(void* buffer, size_t count) {
  auto* out = static_cast<uint8_t*>(buffer);
  size_t done = 0;
  while (done < count) {
    ssize_t got = ::read(handle_, out + done, count - done);
    if (got < 0) {
      if (errno == EINTR) continue;
      raise(errno);
    }
    if (got == 0) break;
    done += static_cast<size_t>(got);
  }
  return done;
}

void CFile64::Write(const void* buffer, size_t count) {
  const auto* in = static_cast<const uint8_t*>(buffer);
  size_t done = 0;
  while (done < count) {
    ssize_t put = ::write(handle_, in + done, count - done);
    if (put < 0) {
      if (errno == EINTR) continue;
      raise(errno);
    }
    // Without this, a write that makes no progress would repeat forever.
    if (put == 0) throw FileError(FileError::kDiskFull, ENOSPC, path_);
    done += static_cast<size_t>(put);
  }
}

void CFile64::LockRange(uint64_t offset, uint64_t count) {
  if (setLock(handle_, F_WRLCK, offset, count) == 0) return;
  // Both codes mean that another holder has a conflicting lock on the range.
  if (errno == EAGAIN || errno == EACCES) throw FileError(FileError::kLockViolation, errno, path_);
  raise(errno);
}

// A plain unlock would cut a hole into the whole-file lock taken by Open. Setting the range back
// to shareLock_ avoids that, and when no share lock is held the value is F_UNLCK, which simply
// frees the range.
void CFile64::UnlockRange(uint64_t offset, uint64_t count) {
  // Give the range back to the share-mode lock that covers the whole file.
  if (setLock(handle_, shareLock_, offset, count) != 0) raise(errno);
}

void CFile64::Abort() {
  if (IsOpen()) ::close(handle_);
  resetHandle();
}

void CFile64::Flush() {
  if (IsOpen() && ::fsync(handle_) != 0) raise(errno);
}

void CFile64::Close() {
  if (!IsOpen()) {
    resetHandle();
    return;
  }
  // The code and the name are saved and the members reset before throwing, so the object counts as
  // closed even after a failure and the destructor does not close the same number again.
  int result = ::close(handle_);
  int code = errno;
  std::string path = path_;
  resetHandle();
  if (result != 0) throw FileError::fromErrno(code, path);
}

bool CFile64::GetStatus(Status& status) const {
  struct stat info {};
  int result = IsOpen() ? ::fstat(handle_, &info) : ::stat(path_.c_str(), &info);
  if (result != 0) return false;
  status.created = info.st_ctime;
  status.accessed = info.st_atime;
  status.modified = info.st_mtime;
  status.size = static_cast<uint32_t>(info.st_size);
  status.attributes = 0;
  // Looks at the owner's write bit, not at whether this process may write.
  if ((info.st_mode & S_IWUSR) == 0) status.attributes |= 0x01;
  if (S_ISDIR(info.st_mode)) status.attributes |= 0x10;
  // The normal attribute stands alone: it is set only when no other one is.
  if (status.attributes == 0) status.attributes = 0x80;
  status.fullPath = path_;
  return true;
}

// ---------------------------------------------------------------- CFile64Ex

CFile64Ex::CFile64Ex(uint32_t windowSize)
    : windowSize_(windowSize != 0 ? windowSize : kDefaultWindowSize) {
  // One block serves all windows, 8 * 0x10000 = 512 KiB by default. Widening to size_t first keeps
  // the product from overflowing 32 bits.
  windowMemory_ = std::make_unique<uint8_t[]>(kWindowCount * static_cast<size_t>(windowSize_));
  for (size_t i = 0; i < kWindowCount; ++i) {
    windows_[i].memory = windowMemory_.get() + i * windowSize_;
    windows_[i].capacity = windowSize_;
  }
}

CFile64Ex::~CFile64Ex() = default;

uint64_t CFile64Ex::GetPosition() const { return position_; }

// Only the lengths are reset; the memory stays allocated, and windowToRefill picks empty windows
// first.
void CFile64Ex::emptyWindows() {
  for (ReadWindow& window : windows_) window.validLength = 0;
}

bool CFile64Ex::Open(const std::string& path, uint32_t mode, FileError* error) {
  position_ = 0;
  shortRead_ = false;
  emptyWindows();
  if (!CFile64::Open(path, mode, error)) return false;
  // Needs the open handle, hence after the base Open. ReadRaw divides by the sector size, so it
  // must never become 0.
  uint32_t sector = querySectorSize();
  sectorSize_ = sector != 0 ? sector : kDefaultSectorSize;
  return true;
}

uint32_t CFile64Ex::querySectorSize() const {
  struct stat info {};
  if (::fstat(handle_, &info) != 0) return 0;
  if (S_ISBLK(info.st_mode)) {
    int sector = 0;
    if (::ioctl(handle_, BLKSSZGET, &sector) == 0 && sector > 0) return static_cast<uint32_t>(sector);
    return 0;
  }
  const auto blockSize = static_cast<uint64_t>(info.st_blksize);
  const bool powerOfTwo = blockSize != 0 && (blockSize & (blockSize - 1)) == 0;
  // Sizes outside 512 to 4096 are turned down, since a failed read zeroes up to a whole sector: a
  // file system reporting 1 MiB blocks would lose far more than the damaged part.
  return powerOfTwo && blockSize >= 512 && blockSize <= 4096 ? static_cast<uint32_t>(blockSize) : 0;
}

std::unique_ptr<CFile64> CFile64Ex::Duplicate() const { throw base::NotSupportedError(); }

void CFile64Ex::LockRange(uint64_t, uint64_t) { throw base::NotSupportedError(); }

void CFile64Ex::UnlockRange(uint64_t, uint64_t) { throw base::NotSupportedError(); }

uint64_t CFile64Ex::Seek(int64_t offset, SeekFrom from) {
  uint64_t base = from == Begin ? 0 : from == Current ? position_ : GetLength();
  // Adding 1 before negating keeps the most negative offset from overflowing. For offset -5 this
  // gives 4 + 1 = 5, which fails when base is 3.
  if (offset < 0 && static_cast<uint64_t>(-(offset + 1)) + 1 > base) {
    throw FileError(FileError::kBadSeek, EINVAL, path_);
  }
  // Unsigned wrap-around does the subtraction: base 10 and offset -3 give 7. A target past the end
  // is accepted; reading there delivers nothing.
  uint64_t target = base + static_cast<uint64_t>(offset);
  if (target != position_) shortRead_ = false;
  position_ = target;
  return position_;
}

void CFile64Ex::SetLength(uint64_t length) {
  emptyWindows();
  // The base method calls the virtual Seek, so position_ ends up at the new length.
  CFile64::SetLength(length);
  shortRead_ = false;
}

void CFile64Ex::Write(const void* buffer, size_t count) {
  emptyWindows();
  // Reads leave the kernel offset alone, so it has to be moved to the logical position first.
  CFile64::Seek(static_cast<int64_t>(position_), Begin);
  try {
    CFile64::Write(buffer, count);
  } catch (...) {
    // Part of the data may have been written; the kernel offset tells how much, and the logical
    // position follows it.
    position_ = CFile64::GetPosition();
    throw;
  }
  position_ = CFile64::GetPosition();
}

void CFile64Ex::Flush() {
  if (!IsOpen()) return;
  CFile64::Seek(static_cast<int64_t>(position_), Begin);
  CFile64::Flush();
}

void CFile64Ex::Close() {
  shortRead_ = false;
  emptyWindows();
  CFile64::Close();
}

void CFile64Ex::Abort() {
  shortRead_ = false;
  emptyWindows();
  CFile64::Abort();
}

// Each turn copies from a window that holds the position, fills one, or reads directly. With
// windows of 0x10000 and none filled, 0x25000 bytes from 0x100 go as 0x20000 straight to the
// caller, then 0x5000 from 0x20100 through the window starting at 0x20000.
size_t CFile64Ex::Read(void* buffer, size_t count) {
  auto* out = static_cast<uint8_t*>(buffer);
  size_t remaining = count;
  while (remaining > 0) {
    ReadWindow* window = windowHolding(position_);
    if (window != nullptr) {
      const uint64_t inWindow = position_ - window->fileOffset;
      const size_t n = static_cast<size_t>(std::min<uint64_t>(remaining, window->validLength - inWindow));
      std::memcpy(out, window->memory + inWindow, n);
      position_ += n;
      out += n;
      remaining -= n;
      continue;
    }
    if (windowSize_ >= remaining) {
      ReadWindow& refill = windowToRefill();
      refill.fileOffset = position_ / windowSize_ * windowSize_;
      refill.lastUse = ++useClock_;
      refill.validLength = static_cast<uint32_t>(ReadRaw(refill.memory, refill.capacity, refill.fileOffset));
      // The file may end before the position: with length 0x12000 and position 0x15000, the window
      // at 0x10000 gets 0x2000 bytes and does not reach it. It is then marked empty and the read
      // ends short.
      if (!refill.holds(position_)) refill.validLength = 0;
      if (refill.validLength == 0) break;
      continue;
    }
    // Larger than a window: whole windows' worth straight into the caller's
    // buffer, the rest through a window.
    const size_t direct = remaining / windowSize_ * windowSize_;
    const size_t got = ReadRaw(out, direct, position_);
    position_ += got;
    out += got;
    remaining -= got;
    // ReadRaw fills unreadable sectors with zeros, so fewer bytes can only mean the end of the
    // file.
    if (got < direct) break;
  }
  shortRead_ = remaining != 0;
  return count - remaining;
}

size_t CFile64Ex::ReadDirect(uint64_t offset, void* buffer, size_t count) { return ReadRaw(buffer, count, offset); }

CFile64Ex::ReadWindow* CFile64Ex::windowHolding(uint64_t position) {
  for (ReadWindow& window : windows_) {
    if (window.holds(position)) {
      // A hit renews the window's age; the clock rises with every use, so no two used windows tie.
      window.lastUse = ++useClock_;
      return &window;
    }
  }
  return nullptr;
}

CFile64Ex::ReadWindow& CFile64Ex::windowToRefill() {
  ReadWindow* chosen = &windows_[0];
  for (ReadWindow& window : windows_) {
    if (window.validLength == 0) return window;
    if (window.lastUse < chosen->lastUse) chosen = &window;
  }
  return *chosen;
}

// Cuts the request into the rest of a started sector, whole sectors and a tail. With 512-byte
// sectors, 2000 bytes at offset 700 become 324 + 1536 + 140. A request that stays inside one
// sector is all head.
size_t CFile64Ex::ReadRaw(void* buffer, size_t count, uint64_t offset) {
  auto* out = static_cast<uint8_t*>(buffer);
  const uint64_t intoSector = offset % sectorSize_;
  const size_t head = intoSector != 0 ? std::min<size_t>(count, sectorSize_ - intoSector) : 0;
  const size_t whole = (count - head) / sectorSize_ * sectorSize_;
  const size_t pieces[] = {head, whole, count - head - whole};

  size_t total = 0;
  bool endOfFile = false;
  for (size_t piece : pieces) {
    if (piece == 0) continue;
    total += readPiece(out + total, piece, offset + total, &endOfFile);
    // Later pieces lie beyond the end, and total must count only bytes delivered without a gap.
    if (endOfFile) break;
  }
  return total;
}

// Reads as much as possible at once until a read fails. If sector 3 of 8 is bad, sectors 0 to 2
// may arrive first; the failing rest is then retried sector by sector, sector 3 becomes zeros and
// 4 to 7 are read singly. The single-sector mode lasts until the piece ends.
size_t CFile64Ex::readPiece(uint8_t* buffer, size_t count, uint64_t offset, bool* endOfFile) {
  size_t done = 0;
  bool sectorWise = false;
  while (done < count) {
    const size_t toBoundary = sectorSize_ - static_cast<size_t>((offset + done) % sectorSize_);
    const size_t want = sectorWise ? std::min(count - done, toBoundary) : count - done;
    ssize_t got = readAt(buffer + done, want, offset + done);
    if (got < 0 && errno == EINTR) continue;
    if (got > 0) {
      done += static_cast<size_t>(got);
      continue;
    }
    if (got == 0) {
      *endOfFile = true;
      break;
    }
    // True only for a request crossing a sector boundary, so the switch happens once and cannot
    // loop.
    if (want > toBoundary) {
      // Find the unreadable sectors one by one.
      sectorWise = true;
      continue;
    }
    // The failing request now lies within one sector, so only that sector's bytes are zeroed, and
    // they count as delivered to keep later bytes at their right places.
    std::memset(buffer + done, 0, want);
    done += want;
  }
  return done;
}

// pread takes its own offset and leaves the shared one alone, so simultaneous calls do not disturb
// each other.
ssize_t CFile64Ex::readAt(void* buffer, size_t count, uint64_t offset) {
  return ::pread(handle_, buffer, count, static_cast<off_t>(offset));
}

}  // namespace veltra::ndb
