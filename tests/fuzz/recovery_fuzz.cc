// libFuzzer target: arbitrary bytes as a whole source file, recovered through
// the engine's public entry with every option on and split into small
// volumes (tests/fuzz/recovery_fuzz_input.h). A volume the strict checker
// finds fault with aborts, so that libFuzzer keeps the input.
#include <cstdio>
#include <cstdlib>

#include "tests/fuzz/recovery_fuzz_input.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  for (const pelorin::fuzzing::CheckedVolume& volume : pelorin::fuzzing::recoverAndCheck(data, size)) {
    if (volume.problems == 0) continue;
    std::fprintf(stderr, "recovery_fuzz: %s fails the check (%ld problems)\n", volume.name.c_str(), volume.problems);
    std::abort();
  }
  return 0;
}
