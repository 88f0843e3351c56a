// libFuzzer target: arbitrary bytes as compressed blocks of the
// 4096-byte-page layout, wrapped into blocks the scan takes.
#include "tests/fuzz/compressed_block_fuzz_input.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  veltra::ndb::fuzzing::readCompressed(data, size);
  return 0;
}
