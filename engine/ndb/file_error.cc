/*
 * Maps errno values to causes and causes to readable text. fromErrno picks the cause through
 * causeOfErrno and keeps the raw errno beside it, so codes sharing a cause can still be told
 * apart. description later uses the cause as an index into the text table.
 */
#include "engine/ndb/file_error.h"

#include <cerrno>

#include "engine/base/string_table.h"

namespace veltra::ndb {
namespace {

// Indexed by Cause value, so the order must match the enum: kDiskFull is 13 and finds the
// fourteenth text.
constexpr const char* kCauseTexts[] = {
    "No error occurred.",
    "An unknown error occurred while accessing %1.",
    "%1 was not found.",
    "%1 contains an invalid path.",
    "%1 could not be opened because there are too many open files.",
    "Access to %1 was denied.",
    "An invalid file handle was associated with %1.",
    "%1 could not be removed because it is the current directory.",
    "%1 could not be created because the directory is full.",
    "Seek failed on %1",
    "A hardware I/O error was reported while accessing %1.",
    "A sharing violation occurred while accessing %1.",
    "A locking violation occurred while accessing %1.",
    "Disk full while accessing %1.",
    "An attempt was made to access %1 past its end.",
    "%1 is a directory, not a file.",
    "%1 is a device, pipe or socket, not a file.",
};

}  // namespace

// An errno of 0 also falls to the default and gives kGeneric, not kNone.
FileError::Cause FileError::causeOfErrno(int error, bool fromLock) {
  switch (error) {
    case ENOENT:
      return kFileNotFound;
    case ENOTDIR:
    case ENAMETOOLONG:
    case ELOOP:
      return kBadPath;
    case EMFILE:
    case ENFILE:
      return kTooManyOpenFiles;
    case EACCES:
      // A lock request answers EACCES or EAGAIN when another process holds a
      // conflicting lock.
      return fromLock ? kSharingViolation : kAccessDenied;
    case EPERM:
    case EROFS:
      return kAccessDenied;
    case EBADF:
      return kInvalidFile;
    case EIO:
      return kHardIo;
    case ENOSPC:
    case EDQUOT:
      return kDiskFull;
    default:
      // Compared here because the two names may share one value, which duplicate case labels would
      // reject.
      if (fromLock && (error == EAGAIN || error == EWOULDBLOCK)) return kSharingViolation;
      return kGeneric;
  }
}

FileError FileError::fromErrno(int error, const std::string& name, bool fromLock) {
  return FileError(causeOfErrno(error, fromLock), error, name);
}

std::string FileError::description() const {
  const int count = static_cast<int>(sizeof(kCauseTexts) / sizeof(kCauseTexts[0]));
  // A cause outside the table, such as 17 or -1, gets the generic text instead of reading past the
  // array.
  const char* text = cause >= 0 && cause < count ? kCauseTexts[cause] : kCauseTexts[kGeneric];
  return base::replaceArgument(text, fileName);
}

}  // namespace veltra::ndb
