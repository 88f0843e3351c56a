// FileError is what the file classes throw when a system call fails, and
// what a failed Open fills in without throwing: a cause from the table
// below, the operating system's error code and the file name. Its
// description is the cause's text with the file name put in.
#pragma once

#include <cstdint>
#include <string>

#include "engine/base/engine_error.h"

namespace veltra::ndb {

class FileError : public base::EngineError {
 public:
  enum Cause : int {
    kNone = 0,
    kGeneric = 1,
    kFileNotFound = 2,
    kBadPath = 3,
    kTooManyOpenFiles = 4,
    kAccessDenied = 5,
    kInvalidFile = 6,
    kRemoveCurrentDir = 7,
    kDirectoryFull = 8,
    kBadSeek = 9,
    kHardIo = 10,
    kSharingViolation = 11,
    kLockViolation = 12,
    kDiskFull = 13,
    kEndOfFile = 14,
    kIsDirectory = 15,
    kNotAFile = 16,  // a device, pipe or socket
  };

  FileError() = default;
  FileError(Cause causeValue, int32_t osErrorValue, std::string name)
      : cause(causeValue), osError(osErrorValue), fileName(std::move(name)) {}

  // A FileError for errno `error` on `name`; `fromLock` tells that the call
  // was a lock request, where EAGAIN means another process holds the file.
  static FileError fromErrno(int error, const std::string& name, bool fromLock = false);
  static Cause causeOfErrno(int error, bool fromLock = false);

  std::string description() const override;

  Cause cause = kNone;
  int32_t osError = 0;
  std::string fileName;
};

}  // namespace veltra::ndb
