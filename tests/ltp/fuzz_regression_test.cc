// Replays the inputs kept from fuzzing the heap, property and table readers
// (tests/data/fuzz/ltp): each once crashed, hung or leaked, or is a seed that
// covers a value form. Under the sanitizer build any regression shows.
#include <gtest/gtest.h>

#include "tests/ltp/node_fuzz_input.h"
#include "tests/support/corpus.h"

namespace veltra::ltp {
namespace {

TEST(LtpFuzzRegression, KeptInputsReadWithoutFaults) {
  const auto inputs = pelorin::test::keptFuzzInputs("ltp");
  ASSERT_FALSE(inputs.empty());
  for (const auto& [name, bytes] : inputs) {
    SCOPED_TRACE(name);
    test::readEverything(test::nodeFromInput(bytes.data(), bytes.size()));
  }
}

}  // namespace
}  // namespace veltra::ltp
