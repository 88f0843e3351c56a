// RunRecovery as the benchmarks call it: through the shared engine library,
// as a front end does.
#pragma once

#include <dlfcn.h>

#include <cstdint>
#include <cstdlib>

#include "veltra/recovery.h"

namespace pelorin::bench {

using RunRecoveryEntry = int32_t (*)(const VeltraCallBlock*);

// RunRecovery of the library built beside the benchmark (PELORIN_ENGINE_LIBRARY),
// or of the one the environment variable `overrideVariable` names, to measure
// another build; null when it cannot be loaded.
inline RunRecoveryEntry loadRunRecovery(const char* overrideVariable) {
  const char* other = std::getenv(overrideVariable);
  void* library = ::dlopen(other != nullptr && *other != '\0' ? other : PELORIN_ENGINE_LIBRARY, RTLD_NOW | RTLD_LOCAL);
  return library != nullptr ? reinterpret_cast<RunRecoveryEntry>(::dlsym(library, "RunRecovery")) : nullptr;
}

}  // namespace pelorin::bench
