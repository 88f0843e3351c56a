// EngineError is the root of the engine's error family: the objects that the
// file classes and the framework throw and that the driver turns into the
// numbered error texts. Each member describes itself in one line of text.
#pragma once

#include <cstddef>
#include <string>
#include <utility>

namespace veltra::base {

// Descriptions are cut at this many bytes when they are put into an error text.
inline constexpr size_t kMaxErrorDescription = 4096;

class EngineError {
 public:
  virtual ~EngineError() = default;
  // The description of this error; an error without one answers an empty text.
  virtual std::string description() const { return {}; }
};

// Memory was exhausted (also what a std::bad_alloc is reported as).
class OutOfMemoryError : public EngineError {
 public:
  std::string description() const override;
};

// An operation the object does not offer was called.
class NotSupportedError : public EngineError {
 public:
  std::string description() const override;
};

// A resource the engine needs could not be had.
class ResourceUnavailableError : public EngineError {
 public:
  std::string description() const override;
};

// An output volume's file could not be written; the description names the
// file and the system's reason. The volume cannot be completed, and the run
// writes no further volume.
class OutputWriteError : public EngineError {
 public:
  explicit OutputWriteError(std::string reason) : reason_(std::move(reason)) {}
  std::string description() const override { return reason_; }

 private:
  std::string reason_;
};

// The text used when an error has no description of its own.
const char* noErrorMessageText();

}  // namespace veltra::base
