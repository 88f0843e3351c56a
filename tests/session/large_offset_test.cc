// Sources longer than 4 GiB: a sample store copied into a sparse file past
// the 4 GiB mark, and one whose copy straddles it, are recovered through
// RunRecovery with the desktop program's first-start options, and pffexport
// finds in each output every item it finds in the intact store. Every offset
// and length on the way (scan, block and page positions, reads) must be
// 64-bit. The stores keep an offset that is a multiple of 4096, so their
// pages and blocks stay aligned as they were; the holes cost no disk space.
#include <fcntl.h>
#include <unistd.h>

#include <fstream>
#include <iterator>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "tests/support/corpus.h"
#include "tests/support/exported_store.h"
#include "tests/support/item_match.h"
#include "tests/support/recovery_harness.h"

namespace pelorin::test {
namespace {

constexpr uint64_t kFourGiB = uint64_t(1) << 32;

// Writes `bytes` at `offset` of a new sparse file `length` bytes long.
void writeSparse(const std::filesystem::path& path, const std::vector<char>& bytes, uint64_t offset,
                 uint64_t length) {
  const int handle = ::open(path.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0600);
  ASSERT_GE(handle, 0);
  ASSERT_EQ(::ftruncate(handle, off_t(length)), 0);
  ASSERT_EQ(::pwrite(handle, bytes.data(), bytes.size(), off_t(offset)), ssize_t(bytes.size()));
  ::close(handle);
}

std::string describeAll(const std::vector<std::string>& parts) {
  std::string text;
  for (const std::string& part : parts) text += (text.empty() ? "" : ", ") + part;
  return text;
}

// Where the store's copy begins, counted from the 4 GiB mark; a negative
// value puts half of the store (in whole 4096-byte pages) on either side.
struct Placement {
  const char* name;
  int64_t fromFourGiB;
};

class LargeOffsetRecovery : public ::testing::TestWithParam<Placement> {};

TEST_P(LargeOffsetRecovery, StoreRecoversEveryItem) {
  PELORIN_CORPUS_FILE(store, "mixed-items.pst");
  PELORIN_REQUIRE_PROGRAM("pffexport");
  ScratchDir dir;
  std::ifstream in(store, std::ios::binary);
  const std::vector<char> bytes{std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>()};
  ASSERT_GT(bytes.size(), 8192u);
  const ExportedStore intact = exportStore(store, dir / "intact");
  ASSERT_TRUE(intact.opened);
  ASSERT_FALSE(intact.items.empty());

  const uint64_t halfStore = bytes.size() / 2 / 4096 * 4096;
  const int64_t shift = GetParam().fromFourGiB;
  const uint64_t offset = shift >= 0 ? kFourGiB + uint64_t(shift) : kFourGiB - halfStore;
  ASSERT_EQ(offset % 4096, 0u);
  const std::filesystem::path source = dir / "source.pst";
  writeSparse(source, bytes, offset, offset + bytes.size() + 0x10000);
  const std::filesystem::path output = dir / "recovered.pst";
  RecoveryHarness harness;
  RecoveryRequest request;
  request.source = source.string();
  request.output = output.string();
  request.optionWord = kFirstStartOptions;
  request.withCallback = false;
  EXPECT_EQ(harness.run(request), 1);
  std::filesystem::remove(source);

  const ExportedStore recovered = exportStore(output, dir / "export");
  ASSERT_TRUE(recovered.opened);
  const std::vector<ItemMatch> matches = matchItems(intact.items, recovered.items, Comparison::ItemAndFolder);
  for (size_t k = 0; k < matches.size(); ++k) {
    EXPECT_EQ(matches[k].outcome, ItemMatch::Whole)
        << describe(intact.items[k]) << (matches[k].outcome == ItemMatch::Missing ? " is missing" : " differs in ")
        << describeAll(matches[k].differing);
  }
}

INSTANTIATE_TEST_SUITE_P(FourGiBMark, LargeOffsetRecovery,
                         ::testing::Values(Placement{"past", 0x10000}, Placement{"across", -1}),
                         [](const ::testing::TestParamInfo<Placement>& param) { return std::string(param.param.name); });

}  // namespace
}  // namespace pelorin::test
