// BlockStarts, the scan's fast block test, against the plain one written
// straight from the format: at every position of real and damaged bytes, the
// sizes it notes whose CRC matches are exactly the sizes at which the plain
// test finds a valid block.
#include "engine/ndb/block_starts.h"

#include <algorithm>
#include <filesystem>
#include <random>
#include <set>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "engine/ndb/block_compression.h"
#include "engine/ndb/codec.h"
#include "engine/ndb/layout.h"
#include "tests/ndb/ndb_test_support.h"
#include "tests/support/corpus.h"
#include "tests/support/shell_command.h"

namespace veltra::ndb {
namespace {

namespace fs = std::filesystem;

// The block test as the format states it, for a block of alignedSize bytes
// at `block`, its trailer in the last trailerSize bytes: alignedSize is
// exactly cb plus the trailer rounded up; cb and bid are not 0 and bid bit 0
// is clear; the inflated size is not 0 and at most the largest data size; a
// compressed block opens with a zlib stream header; an internal block (bid
// bit 1) has cb >= 4 and, unless compressed, btype 1 or 2; the CRC of the cb
// stored bytes matches.
bool isValidBlock(const NdbLayout& layout, const uint8_t* block, uint32_t alignedSize) {
  if (alignedSize < layout.trailerSize) return false;
  const BlockTrailer t = BlockTrailer::read(layout, block + alignedSize - layout.trailerSize);
  const uint32_t needed = uint32_t(t.cb) + layout.trailerSize;
  if (alignedSize < needed || alignedSize - layout.blockAlignment >= needed) return false;
  if (t.cb == 0 || t.bid == 0 || (t.bid & 1) != 0) return false;
  if (t.cbInflated == 0 || t.cbInflated > layout.maxBlockDataSize) return false;
  if (t.compressed() && (t.cb < 2 || !isZlibHeader(block[0], block[1]))) return false;
  if (isInternalBid(t.bid) &&
      (t.cb < 4 || (!t.compressed() && block[0] != kBlockTypeData && block[0] != kBlockTypeSubnode))) {
    return false;
  }
  return computeCrc(0, block, t.cb) == t.crc;
}

// Compares both tests at every position of `bytes`; answers the valid blocks found.
size_t expectSameBlocks(const NdbLayout& layout, const std::vector<uint8_t>& bytes) {
  BlockStarts starts(layout);
  size_t found = 0;
  const uint64_t end = bytes.size();
  for (uint64_t position = 0; position < end; ++position) {
    const uint8_t* here = bytes.data() + position;
    std::set<uint32_t> fast;
    starts.take(position, bytes.data(), 0, end).forEach(layout.blockAlignment, [&](uint32_t size) {
      EXPECT_LE(position + size, end);
      const BlockTrailer trailer = BlockTrailer::read(layout, here + size - layout.trailerSize);
      if (computeCrc(0, here, trailer.cb) == trailer.crc) fast.insert(size);
    });
    std::set<uint32_t> plain;
    for (uint32_t size = layout.blockAlignment; size <= layout.maxBlockSize && position + size <= end;
         size += layout.blockAlignment) {
      if (isValidBlock(layout, here, size)) plain.insert(size);
    }
    EXPECT_EQ(fast, plain) << "at " << position;
    if (fast != plain) return found;
    found += plain.size();
  }
  return found;
}

// The first bytes of a store, then the same bytes with random bytes changed
// and random bytes alone.
std::vector<std::vector<uint8_t>> samplesOf(const fs::path& store, uint32_t seed) {
  std::vector<uint8_t> bytes = pelorin::test::fileData(store);
  bytes.resize(std::min<size_t>(bytes.size(), 384 * 1024));
  std::mt19937 random(seed);
  std::vector<uint8_t> mutated = bytes;
  for (int i = 0; i < 2000; ++i) mutated[random() % mutated.size()] = uint8_t(random());
  std::vector<uint8_t> noise(64 * 1024);
  for (uint8_t& b : noise) b = uint8_t(random());
  return {bytes, mutated, noise};
}

TEST(BlockStartsTest, AgreesWithThePlainBlockTestOnEveryLayout) {
  pelorin::test::ScratchDir scratch;
  const fs::path ansi = scratch / "ansi.pst";
  const auto made = pelorin::test::runCommand(pelorin::test::shellQuoted(pelorin::test::toolPath("mkstore")) + " " +
                                              pelorin::test::shellQuoted(ansi) + " --format ansi --messages 40");
  ASSERT_EQ(made.status, 0) << made.output;
  struct Sample {
    fs::path store;
    LayoutKind kind;
  };
  std::vector<Sample> samples = {{ansi, LayoutKind::Ansi}};
  for (const auto& [name, kind] : {std::pair{"sample-unicode.ost", LayoutKind::Unicode},
                                   std::pair{"outlook2013-4k.ost", LayoutKind::Unicode4k}}) {
    const fs::path store = pelorin::test::corpusFile(name);
    if (!store.empty()) samples.push_back({store, kind});
  }
  for (const Sample& sample : samples) {
    SCOPED_TRACE(sample.store.filename().string());
    const NdbLayout& layout = testing::layoutOf(sample.kind);
    const auto bytes = samplesOf(sample.store, 7);
    EXPECT_GT(expectSameBlocks(layout, bytes[0]), 10u) << "the store's own blocks are found";
    for (size_t i = 1; i < bytes.size(); ++i) expectSameBlocks(layout, bytes[i]);
  }
}

}  // namespace
}  // namespace veltra::ndb
