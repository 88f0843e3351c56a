// Replays the inputs kept for fuzzing the compressed blocks of the
// 4096-byte-page layout (tests/data/fuzz/ndb-compressed): seeds with an
// intact stream and with each way a stream and its named size disagree.
// Under the sanitizer build any regression shows.
#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>

#include "tests/fuzz/compressed_block_fuzz_input.h"
#include "tests/support/corpus.h"

namespace veltra::ndb {
namespace {

TEST(CompressedBlockFuzzRegression, KeptInputsReadWithoutFaults) {
  const auto inputs = pelorin::test::keptFuzzInputs("ndb-compressed");
  ASSERT_FALSE(inputs.empty());
  for (const auto& [name, bytes] : inputs) {
    SCOPED_TRACE(name);
    fuzzing::readCompressed(bytes.data(), bytes.size());
  }
}

// The wrapped intact seed is a store the reader reads back whole.
TEST(CompressedBlockFuzzRegression, IntactSeedReadsBack) {
  const std::vector<uint8_t> bytes = pelorin::test::fileData(pelorin::test::testDataFile("fuzz/ndb-compressed/seed-intact"));
  ASSERT_GT(bytes.size(), 2u);
  const size_t inflatedSize = bytes[0] | bytes[1] << 8;
  std::vector<uint8_t> expected;
  ASSERT_TRUE(inflateBlock(bytes.data() + 2, bytes.size() - 2, inflatedSize, expected));

  pelorin::test::ScratchDir dir;
  const auto path = dir / "store";
  const std::vector<uint8_t> store = fuzzing::compressedStore(bytes.data(), bytes.size());
  std::ofstream(path, std::ios::binary).write(reinterpret_cast<const char*>(store.data()), std::streamsize(store.size()));
  session::RecoverySession session;
  CFile64Ex file;
  ASSERT_TRUE(file.Open(path.string(), CFile64::kSourceMode));
  Unicode4kNdbReader reader(session, file);
  reader.scanFile(17, 2);
  NodeRecord* node = reader.nodeIndex().find(0x8022);
  ASSERT_NE(node, nullptr);
  node->prepare(NodeEncoding::Unknown);
  std::vector<uint8_t> data;
  node->readData(data);
  EXPECT_EQ(data, expected);
  EXPECT_EQ(node->subnodes().size(), 0u) << "the stream is no SLBLOCK";
}

}  // namespace
}  // namespace veltra::ndb
