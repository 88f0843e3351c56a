#include "engine/base/spill_file.h"

#include <gtest/gtest.h>
#include <sys/resource.h>

#include <csignal>
#include <cstdint>
#include <filesystem>
#include <vector>

#include "tests/support/corpus.h"

namespace {

using veltra::base::SpillFile;
using veltra::base::SpillFileError;

// Record r: r + 1 bytes of the value r, so that records differ in size and
// content and some cross the write buffer's end.
std::vector<uint8_t> record(size_t r) { return std::vector<uint8_t>(r % 700 + 1, uint8_t(r * 7)); }

TEST(SpillFile, ReadsBackInOrderAndByOffsetWhatWasAppended) {
  pelorin::test::ScratchDir dir;
  SpillFile file(dir.path().string());
  std::vector<uint64_t> offsets;
  for (size_t r = 0; r < 2000; ++r) {
    const std::vector<uint8_t> bytes = record(r);
    offsets.push_back(file.append(bytes.data(), bytes.size()));
    EXPECT_EQ(file.size(), offsets.back() + bytes.size());
  }
  // One record larger than the buffer, written past it.
  const std::vector<uint8_t> large(200'000, 0x5A);
  const uint64_t largeAt = file.append(large.data(), large.size());

  SpillFile::Reader reader(file, 0);
  for (size_t r = 0; r < offsets.size(); ++r) {
    std::vector<uint8_t> got(record(r).size());
    reader.read(got.data(), got.size());
    ASSERT_EQ(got, record(r)) << "record " << r << " read in order";
  }
  EXPECT_EQ(reader.offset(), largeAt);
  std::vector<uint8_t> got(large.size());
  reader.read(got.data(), got.size());
  EXPECT_EQ(got, large);

  for (size_t r : {size_t(0), size_t(999), size_t(1999)}) {
    std::vector<uint8_t> one(record(r).size());
    file.read(offsets[r], one.data(), one.size());
    EXPECT_EQ(one, record(r)) << "record " << r << " read by offset";
  }

  // Overwriting on the disk and in the buffer; cutting the tail off.
  const uint8_t mark[3] = {1, 2, 3};
  file.overwrite(offsets[1], mark, 2);
  const uint8_t tail = 9;
  const uint64_t tailAt = file.append(&tail, 1);
  file.overwrite(tailAt, mark + 2, 1);
  uint8_t back[2];
  file.read(offsets[1], back, 2);
  EXPECT_EQ(back[0], 1);
  EXPECT_EQ(back[1], 2);
  file.read(tailAt, back, 1);
  EXPECT_EQ(back[0], 3);
  file.truncate(offsets[1000]);
  EXPECT_EQ(file.size(), offsets[1000]);
  EXPECT_EQ(file.append(&tail, 1), offsets[1000]);
  EXPECT_THROW(file.read(offsets[1000], back, 2), SpillFileError);
}

TEST(SpillFile, LeavesNoNameInItsFolder) {
  pelorin::test::ScratchDir dir;
  {
    SpillFile file(dir.path().string());
    const std::vector<uint8_t> bytes(100'000, 1);
    file.append(bytes.data(), bytes.size());
    EXPECT_TRUE(std::filesystem::is_empty(dir.path()));
  }
  EXPECT_TRUE(std::filesystem::is_empty(dir.path()));
}

TEST(SpillFile, SaysWhyItCannotBeMadeOrWritten) {
  pelorin::test::ScratchDir dir;
  try {
    SpillFile file((dir / "missing").string());
    FAIL() << "a missing folder takes no file";
  } catch (const SpillFileError& error) {
    EXPECT_NE(error.description().find((dir / "missing").string()), std::string::npos) << error.description();
    EXPECT_NE(error.description().find("No such file"), std::string::npos) << error.description();
  }

  // A file size limit stands in for a full disk: the write that passes it fails.
  SpillFile file(dir.path().string());
  rlimit old{};
  ASSERT_EQ(::getrlimit(RLIMIT_FSIZE, &old), 0);
  rlimit small = old;
  small.rlim_cur = 100'000;
  const auto oldHandler = std::signal(SIGXFSZ, SIG_IGN);
  ASSERT_EQ(::setrlimit(RLIMIT_FSIZE, &small), 0);
  const std::vector<uint8_t> bytes(300'000, 1);
  std::string what;
  try {
    file.append(bytes.data(), bytes.size());
  } catch (const SpillFileError& error) {
    what = error.description();
  }
  ::setrlimit(RLIMIT_FSIZE, &old);
  std::signal(SIGXFSZ, oldHandler);
  EXPECT_NE(what.find("cannot write the temporary file in " + dir.path().string()), std::string::npos) << what;
}

}  // namespace
