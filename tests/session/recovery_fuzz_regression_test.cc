// Replays the inputs kept from fuzzing the whole recovery
// (tests/data/fuzz/recovery): the seeds, cut from sample stores and written
// by the project's writer, and every input that once crashed the recovery,
// hung it or made it write a volume the checker rejects. Each is recovered
// as the fuzzer recovers it (tests/fuzz/recovery_fuzz_input.h); every volume
// written must pass the checker. Under the sanitizer build any memory fault
// shows as well.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "tests/fuzz/recovery_fuzz_input.h"
#include "tests/support/corpus.h"

namespace pelorin::fuzzing {
namespace {

TEST(RecoveryFuzzRegression, EveryVolumeOfAKeptInputPassesTheChecker) {
  const auto inputs = test::keptFuzzInputs("recovery");
  ASSERT_FALSE(inputs.empty());
  for (const auto& [name, bytes] : inputs) {
    SCOPED_TRACE(name);
    const std::vector<CheckedVolume> volumes = recoverAndCheck(bytes.data(), bytes.size());
    for (const CheckedVolume& volume : volumes) EXPECT_EQ(volume.problems, 0) << volume.name;
  }
}

// The seeds reach the writing they were kept for: each recovers into at
// least one volume, the larger piece of a sample store into two.
TEST(RecoveryFuzzRegression, SeedsRecoverIntoVolumes) {
  struct Seed {
    const char* name;
    size_t volumes;
  };
  const Seed seeds[] = {{"seed-writer-ansi", 1},
                        {"seed-writer-unicode", 1},
                        {"seed-offline-folder-unicode", 1},
                        {"seed-offline-folder-4k-pages", 1},
                        {"seed-mixed-items-volume-change", 2}};
  for (const Seed& seed : seeds) {
    SCOPED_TRACE(seed.name);
    const std::vector<uint8_t> bytes = test::fileData(test::testDataFile(std::string("fuzz/recovery/") + seed.name));
    ASSERT_FALSE(bytes.empty());
    EXPECT_EQ(recoverAndCheck(bytes.data(), bytes.size()).size(), seed.volumes);
  }
}

}  // namespace
}  // namespace pelorin::fuzzing
