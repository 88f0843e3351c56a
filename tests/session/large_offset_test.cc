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

TEST(LargeOffsetRecovery, StoresPastAndAcrossFourGiBRecoverEveryItem) {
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
  const struct {
    const char* name;
    uint64_t offset;
  } placements[] = {
      {"past", kFourGiB + 0x10000},
      {"across", kFourGiB - halfStore},
  };
  for (const auto& placement : placements) {
    SCOPED_TRACE(placement.name);
    const std::filesystem::path source = dir / (std::string(placement.name) + ".pst");
    writeSparse(source, bytes, placement.offset, placement.offset + bytes.size() + 0x10000);
    const std::filesystem::path output = dir / (std::string(placement.name) + "-recovered.pst");
    RecoveryHarness harness;
    RecoveryRequest request;
    request.source = source.string();
    request.output = output.string();
    request.optionWord = kFirstStartOptions;
    request.withCallback = false;
    EXPECT_EQ(harness.run(request), 1);
    std::filesystem::remove(source);

    const ExportedStore recovered = exportStore(output, dir / (std::string(placement.name) + "-export"));
    ASSERT_TRUE(recovered.opened);
    const std::vector<ItemMatch> matches = matchItems(intact.items, recovered.items, Comparison::ItemAndFolder);
    for (size_t k = 0; k < matches.size(); ++k) {
      EXPECT_EQ(matches[k].outcome, ItemMatch::Whole)
          << describe(intact.items[k]) << (matches[k].outcome == ItemMatch::Missing ? " is missing" : " differs in ")
          << describeAll(matches[k].differing);
    }
  }
}

}  // namespace
}  // namespace pelorin::test
