/*
 * Holds the fixed texts of the errors that carry no details, and the fallback for an error whose
 * description is empty.
 */
#include "engine/base/engine_error.h"

namespace veltra::base {

std::string OutOfMemoryError::description() const { return "Out of memory."; }

std::string NotSupportedError::description() const { return "An unsupported operation was attempted."; }

std::string ResourceUnavailableError::description() const { return "A required resource was unavailable."; }

const char* noErrorMessageText() { return "No error message is available."; }

}  // namespace veltra::base
