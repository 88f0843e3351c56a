#include "engine/ndb/file64.h"

#include <fcntl.h>
#include <sys/stat.h>

#include <cerrno>
#include <fstream>
#include <set>
#include <utility>
#include <vector>

#include <gtest/gtest.h>

#include "engine/base/engine_error.h"
#include "tests/support/corpus.h"

namespace veltra::ndb {
namespace {

using pelorin::test::ScratchDir;

// The byte at `offset` of the test files: never zero, so sectors delivered as
// zeros stand out.
uint8_t patternByte(uint64_t offset) { return static_cast<uint8_t>(offset * 131 + (offset >> 8) * 7) | 1; }

std::vector<uint8_t> pattern(uint64_t offset, size_t count) {
  std::vector<uint8_t> bytes(count);
  for (size_t i = 0; i < count; ++i) bytes[i] = patternByte(offset + i);
  return bytes;
}

// A CFile64Ex whose system reads are logged and can fail for chosen sectors.
class FaultyFile : public CFile64Ex {
 public:
  explicit FaultyFile(uint32_t windowSize, uint32_t sectorSize = 512)
      : CFile64Ex(windowSize), fixedSectorSize_(sectorSize) {}

  std::set<uint64_t> badSectors;  // indexes of sectors whose reads fail with EIO
  std::vector<std::pair<uint64_t, size_t>> reads;  // (offset, count) of every system read

 protected:
  ssize_t readAt(void* buffer, size_t count, uint64_t offset) override {
    reads.emplace_back(offset, count);
    const uint32_t sector = sectorSize();
    for (uint64_t s = offset / sector; s * sector < offset + count; ++s) {
      if (badSectors.count(s) != 0) {
        errno = EIO;
        return -1;
      }
    }
    return CFile64Ex::readAt(buffer, count, offset);
  }
  uint32_t querySectorSize() const override { return fixedSectorSize_; }

 private:
  uint32_t fixedSectorSize_;
};

class File64Test : public ::testing::Test {
 protected:
  std::string makeFile(uint64_t length, const std::string& name = "source.ost") {
    std::filesystem::path path = scratch / name;
    std::vector<uint8_t> bytes = pattern(0, length);
    std::ofstream(path, std::ios::binary).write(reinterpret_cast<const char*>(bytes.data()), length);
    return path.string();
  }

  ScratchDir scratch;
};

TEST_F(File64Test, UnreadableSectorInAWindowReadsAsZerosWithTheRestIntact) {
  FaultyFile file(0x10000);
  ASSERT_TRUE(file.Open(makeFile(0x30000), CFile64::kSourceMode));
  file.badSectors = {0x10000 / 512 + 40};  // in the middle of the second window's worth
  file.Seek(0x10000, CFile64::Begin);

  std::vector<uint8_t> buffer(0x10000);
  ASSERT_EQ(file.Read(buffer.data(), buffer.size()), buffer.size());
  EXPECT_FALSE(file.IsShortRead());
  std::vector<uint8_t> expected = pattern(0x10000, 0x10000);
  std::fill(expected.begin() + 40 * 512, expected.begin() + 41 * 512, 0);
  EXPECT_EQ(buffer, expected);

  // Only the failing sector was read on its own.
  size_t sectorSized = 0;
  for (const auto& read : file.reads) sectorSized += read.second == 512 ? 1 : 0;
  EXPECT_GE(sectorSized, 1u);
  for (const auto& read : file.reads) EXPECT_EQ(read.first % 512, 0u) << read.first;
}

TEST_F(File64Test, UnreadableSectorsAtTheEdgesOfAnUnalignedRead) {
  FaultyFile file(1024);
  ASSERT_TRUE(file.Open(makeFile(20000), CFile64::kSourceMode));
  file.badSectors = {1, 9};
  file.Seek(700, CFile64::Begin);  // inside sector 1

  std::vector<uint8_t> buffer(4096);  // four windows' worth: read straight into the buffer
  ASSERT_EQ(file.Read(buffer.data(), buffer.size()), buffer.size());
  std::vector<uint8_t> expected = pattern(700, 4096);
  for (uint64_t offset = 700; offset < 700 + 4096; ++offset) {
    if (offset / 512 == 1 || offset / 512 == 9) expected[offset - 700] = 0;
  }
  EXPECT_EQ(buffer, expected);
  // The first system read is the rest of the sector the position lies in.
  EXPECT_EQ(file.reads.front(), (std::pair<uint64_t, size_t>(700, 512 - 700 % 512)));
}

// A positioned read delivers what seeking there and reading does, with the
// same sectors as zeros and the same end, and leaves the position, the
// short-read state and the windows as they were.
TEST_F(File64Test, DirectReadsDeliverWhatReadsThroughTheWindowsDo) {
  FaultyFile file(1024);
  ASSERT_TRUE(file.Open(makeFile(20000), CFile64::kSourceMode));
  file.badSectors = {1, 12, 13, 38};
  file.Seek(5000, CFile64::Begin);
  std::vector<uint8_t> held(10);
  ASSERT_EQ(file.Read(held.data(), held.size()), held.size());
  const size_t readsBefore = file.reads.size();
  struct Case {
    uint64_t offset;
    size_t count;
  };
  for (const Case& c : {Case{0, 20000}, Case{700, 4096}, Case{4700, 1000}, Case{5001, 3}, Case{19000, 5000},
                        Case{20000, 10}, Case{25000, 10}}) {
    std::vector<uint8_t> direct(c.count, 0xEE);
    const size_t got = file.ReadDirect(c.offset, direct.data(), direct.size());
    EXPECT_EQ(file.GetPosition(), 5010u);
    EXPECT_FALSE(file.IsShortRead());

    FaultyFile other(1024);
    ASSERT_TRUE(other.Open(file.GetFilePath(), CFile64::kSourceMode));
    other.badSectors = file.badSectors;
    other.Seek(int64_t(c.offset), CFile64::Begin);
    std::vector<uint8_t> through(c.count, 0xEE);
    EXPECT_EQ(got, other.Read(through.data(), through.size())) << c.offset;
    EXPECT_EQ(direct, through) << c.offset;
  }
  EXPECT_GT(file.reads.size(), readsBefore);
  // The window read before still holds what follows the position.
  const size_t readsAfter = file.reads.size();
  ASSERT_EQ(file.Read(held.data(), held.size()), held.size());
  EXPECT_EQ(held, pattern(5010, 10));
  EXPECT_EQ(file.reads.size(), readsAfter);
}

TEST_F(File64Test, WindowsStartAtAMultipleOfTheirSize) {
  FaultyFile file(0x10000);
  ASSERT_TRUE(file.Open(makeFile(0x40000), CFile64::kSourceMode));
  std::vector<uint8_t> buffer(8192);
  file.Seek(0x10000 + 700, CFile64::Begin);
  ASSERT_EQ(file.Read(buffer.data(), 100), 100u);
  ASSERT_EQ(file.reads.size(), 1u);
  EXPECT_EQ(file.reads[0], (std::pair<uint64_t, size_t>(0x10000, 0x10000)));

  // What lies before the position in the same window needs no system read,
  // and a read across a window's end is served from both windows.
  file.Seek(0x10000, CFile64::Begin);
  ASSERT_EQ(file.Read(buffer.data(), 100), 100u);
  file.Seek(0x20000 - 3000, CFile64::Begin);
  ASSERT_EQ(file.Read(buffer.data(), 8192), 8192u);
  EXPECT_EQ(file.reads.size(), 2u);
  EXPECT_EQ(file.reads[1], (std::pair<uint64_t, size_t>(0x20000, 0x10000)));
  EXPECT_EQ(buffer, pattern(0x20000 - 3000, 8192));
  EXPECT_EQ(file.GetPosition(), 0x20000u - 3000 + 8192);
  file.Seek(0x20000 - 3000, CFile64::Begin);
  ASSERT_EQ(file.Read(buffer.data(), 8192), 8192u);
  EXPECT_EQ(file.reads.size(), 2u);
}

TEST_F(File64Test, InterleavedRegionsKeepTheirWindowsUntilTheLeastRecentlyUsedGoes) {
  const uint32_t window = 4096;
  const size_t regions = CFile64Ex::kWindowCount;
  FaultyFile file(window);
  ASSERT_TRUE(file.Open(makeFile((2 * regions + 2) * window), CFile64::kSourceMode));
  std::vector<uint8_t> buffer(10);
  const auto readRegion = [&](size_t region, size_t round) {
    file.Seek(int64_t(2 * region * window + round * 10), CFile64::Begin);
    ASSERT_EQ(file.Read(buffer.data(), buffer.size()), buffer.size());
    EXPECT_EQ(buffer, pattern(2 * region * window + round * 10, buffer.size()));
  };
  for (size_t round = 0; round < 3; ++round) {
    for (size_t region = 0; region < regions; ++region) readRegion(region, round);
  }
  EXPECT_EQ(file.reads.size(), regions);

  // One region more takes the window of region 0, used least recently.
  readRegion(regions, 0);
  readRegion(1, 3);
  EXPECT_EQ(file.reads.size(), regions + 1);
  readRegion(0, 3);
  EXPECT_EQ(file.reads.size(), regions + 2);
}

TEST_F(File64Test, ReadOfThreeWindowsAndTenBytesGoesDirectThenThroughAWindow) {
  const uint32_t window = 4096;
  FaultyFile file(window);
  ASSERT_TRUE(file.Open(makeFile(10 * window), CFile64::kSourceMode));
  std::vector<uint8_t> buffer(3 * window + 10);
  ASSERT_EQ(file.Read(buffer.data(), buffer.size()), buffer.size());
  EXPECT_EQ(buffer, pattern(0, buffer.size()));
  EXPECT_FALSE(file.IsShortRead());
  ASSERT_EQ(file.reads.size(), 2u);
  EXPECT_EQ(file.reads[0], (std::pair<uint64_t, size_t>(0, 3 * window)));
  EXPECT_EQ(file.reads[1], (std::pair<uint64_t, size_t>(3 * window, window)));
  // The last ten bytes came through a window that now holds what follows them.
  ASSERT_EQ(file.Read(buffer.data(), 100), 100u);
  EXPECT_EQ(file.reads.size(), 2u);
}

TEST_F(File64Test, UnknownSectorSizeCutsAt512Bytes) {
  FaultyFile file(1024, 0);
  ASSERT_TRUE(file.Open(makeFile(10000), CFile64::kSourceMode));
  EXPECT_EQ(file.sectorSize(), 512u);
  file.Seek(100, CFile64::Begin);
  std::vector<uint8_t> buffer(2048);
  ASSERT_EQ(file.Read(buffer.data(), buffer.size()), buffer.size());
  // Rest of the first sector, whole sectors, then the remainder.
  ASSERT_EQ(file.reads.size(), 3u);
  EXPECT_EQ(file.reads[0], (std::pair<uint64_t, size_t>(100, 412)));
  EXPECT_EQ(file.reads[1], (std::pair<uint64_t, size_t>(512, 1536)));
  EXPECT_EQ(file.reads[2], (std::pair<uint64_t, size_t>(2048, 100)));
}

TEST_F(File64Test, EndOfFileIsAShortRead) {
  CFile64Ex file(4096);
  ASSERT_TRUE(file.Open(makeFile(10000), CFile64::kSourceMode));
  std::vector<uint8_t> buffer(20000);

  // Through a window, and straight into the buffer.
  for (size_t count : {size_t{200}, size_t{20000}}) {
    EXPECT_EQ(file.Seek(-50, CFile64::End), 9950u);
    EXPECT_EQ(file.Read(buffer.data(), count), 50u) << count;
    EXPECT_TRUE(file.IsShortRead());
    EXPECT_EQ(std::vector<uint8_t>(buffer.begin(), buffer.begin() + 50), pattern(9950, 50));
  }

  // At the end: nothing, still short; a seek to the same place keeps the state.
  EXPECT_EQ(file.Read(buffer.data(), 1), 0u);
  EXPECT_TRUE(file.IsShortRead());
  EXPECT_EQ(file.Seek(0, CFile64::Current), 10000u);
  EXPECT_TRUE(file.IsShortRead());
  EXPECT_EQ(file.Seek(10, CFile64::Begin), 10u);
  EXPECT_FALSE(file.IsShortRead());
  EXPECT_EQ(file.Read(buffer.data(), 0), 0u);
  EXPECT_FALSE(file.IsShortRead());

  EXPECT_EQ(file.GetLength(), 10000u);
  EXPECT_EQ(file.Seek(20000, CFile64::Begin), 20000u);
  EXPECT_EQ(file.Read(buffer.data(), 10), 0u);
  EXPECT_TRUE(file.IsShortRead());
}

TEST_F(File64Test, SeekBeforeTheStartFails) {
  CFile64Ex file;
  ASSERT_TRUE(file.Open(makeFile(100), CFile64::kSourceMode));
  file.Seek(10, CFile64::Begin);
  try {
    file.Seek(-11, CFile64::Current);
    FAIL() << "no error";
  } catch (const FileError& error) {
    EXPECT_EQ(error.cause, FileError::kBadSeek);
  }
  EXPECT_EQ(file.GetPosition(), 10u);
  EXPECT_EQ(file.Seek(-10, CFile64::Current), 0u);
  EXPECT_EQ(file.Seek(-100, CFile64::End), 0u);
}

TEST_F(File64Test, OpenFailuresFillTheErrorWithCauseAndPath) {
  // A pipe without a writer: opening it must neither wait nor succeed.
  const std::string pipe = (scratch / "pipe.ost").string();
  ASSERT_EQ(::mkfifo(pipe.c_str(), 0600), 0);
  struct Case {
    std::string path;
    uint32_t mode;
    FileError::Cause cause;
  } cases[] = {
      {(scratch / "missing.ost").string(), CFile64::kSourceMode, FileError::kFileNotFound},
      {(scratch / "missing" / "x.ost").string(), CFile64::kSourceMode, FileError::kFileNotFound},
      {makeFile(1, "plain") + "/below", CFile64::kSourceMode, FileError::kBadPath},
      {scratch.path().string(), CFile64::kSourceMode, FileError::kIsDirectory},
      {scratch.path().string(), CFile64::WriteOnly | CFile64::ShareExclusive, FileError::kIsDirectory},
      {"/dev/zero", CFile64::kSourceMode, FileError::kNotAFile},
      {"/dev/null", CFile64::kSourceMode, FileError::kNotAFile},
      {pipe, CFile64::kSourceMode, FileError::kNotAFile},
      {(scratch / "missing.pst").string(), CFile64::WriteOnly | CFile64::ShareExclusive, FileError::kFileNotFound},
  };
  for (const Case& c : cases) {
    CFile64Ex file;
    FileError error;
    EXPECT_FALSE(file.Open(c.path, c.mode, &error)) << c.path;
    EXPECT_EQ(error.cause, c.cause) << c.path;
    EXPECT_EQ(error.fileName, c.path);
    EXPECT_NE(error.osError, 0);
    EXPECT_FALSE(file.IsOpen());
  }
  CFile64 file;
  EXPECT_FALSE(file.Open((scratch / "missing").string(), CFile64::kSourceMode));  // no error record: no throw
}

TEST_F(File64Test, ShareModesThroughOpenFileDescriptionLocks) {
  const uint32_t readWrite = CFile64::ReadWrite | CFile64::ShareDenyNone;
  struct Case {
    uint32_t holder;
    uint32_t second;
    bool opens;
  } cases[] = {
      {CFile64::kWriteMode | CFile64::NoTruncate, CFile64::kSourceMode, false},
      {CFile64::kSourceMode, CFile64::kSourceMode, true},
      {CFile64::kSourceMode, CFile64::WriteOnly | CFile64::ShareExclusive, false},
      {CFile64::kSourceMode, CFile64::ReadWrite | CFile64::ShareDenyWrite, true},
      {CFile64::kSourceMode, readWrite, true},
      {readWrite, CFile64::kSourceMode, true},
      {CFile64::ReadWrite | CFile64::ShareDenyRead, CFile64::kSourceMode, false},
      {CFile64::ReadWrite, CFile64::kSourceMode, false},         // sharing bits 0: no sharing
      {CFile64::ReadWrite | 0x50, CFile64::kSourceMode, false},  // above 4: no sharing
  };
  const std::string path = makeFile(100);
  for (const Case& c : cases) {
    CFile64 holder;
    ASSERT_TRUE(holder.Open(path, c.holder)) << std::hex << c.holder;
    CFile64 second;
    FileError error;
    EXPECT_EQ(second.Open(path, c.second, &error), c.opens) << std::hex << c.holder << " then " << c.second;
    if (!c.opens) {
      EXPECT_EQ(error.cause, FileError::kSharingViolation);
    }
  }
  // Locks end with the handle.
  CFile64 second;
  EXPECT_TRUE(second.Open(path, CFile64::kWriteMode | CFile64::NoTruncate));
}

TEST_F(File64Test, CreateTruncatesUnlessNoTruncate) {
  const std::string path = makeFile(100);
  {
    CFile64 file;
    ASSERT_TRUE(file.Open(path, CFile64::ReadWrite | CFile64::Create | CFile64::NoTruncate));
    EXPECT_EQ(file.GetLength(), 100u);
  }
  {
    CFile64 holder;
    ASSERT_TRUE(holder.Open(path, CFile64::kSourceMode));
    // A create that meets a sharing violation leaves the file alone.
    CFile64 file;
    EXPECT_FALSE(file.Open(path, CFile64::kWriteMode));
    EXPECT_EQ(std::filesystem::file_size(path), 100u);
  }
  CFile64 file;
  ASSERT_TRUE(file.Open(path, CFile64::kWriteMode));
  EXPECT_EQ(file.GetLength(), 0u);
  const std::string fresh = (scratch / "fresh.pst").string();
  CFile64 created;
  ASSERT_TRUE(created.Open(fresh, CFile64::kWriteMode));
  EXPECT_TRUE(std::filesystem::exists(fresh));
}

TEST_F(File64Test, NoInheritClosesTheHandleOnExec) {
  struct Probe : CFile64 {
    int flags() const { return ::fcntl(handle_, F_GETFD); }
  };
  const std::string path = makeFile(10);
  Probe inherited;
  ASSERT_TRUE(inherited.Open(path, CFile64::ReadOnly | CFile64::ShareDenyNone));
  EXPECT_EQ(inherited.flags() & FD_CLOEXEC, 0);
  Probe private_;
  ASSERT_TRUE(private_.Open(path, CFile64::ReadOnly | CFile64::ShareDenyNone | CFile64::NoInherit));
  EXPECT_NE(private_.flags() & FD_CLOEXEC, 0);
}

TEST_F(File64Test, PlainFileWritesReadsAndNamesItself) {
  const std::string path = (scratch / "store.backup.pst").string();
  CFile64 file;
  ASSERT_TRUE(file.Open(path, CFile64::kWriteMode));
  EXPECT_EQ(file.GetFilePath(), path);
  EXPECT_EQ(file.GetFileName(), "store.backup.pst");
  EXPECT_EQ(file.GetFileTitle(), "store.backup");
  std::vector<uint8_t> bytes = pattern(0, 5000);
  file.Write(bytes.data(), bytes.size());
  EXPECT_EQ(file.GetPosition(), 5000u);
  EXPECT_EQ(file.GetLength(), 5000u);
  file.SetLength(3000);
  EXPECT_EQ(file.GetLength(), 3000u);
  EXPECT_EQ(file.Seek(-1000, CFile64::End), 2000u);
  CFile64::Status status;
  ASSERT_TRUE(file.GetStatus(status));
  EXPECT_EQ(status.size, 3000u);
  EXPECT_EQ(status.fullPath, path);
  file.Flush();
  file.Close();
  EXPECT_FALSE(file.IsOpen());
  file.Close();  // closing a closed file is harmless

  ASSERT_TRUE(file.Open(path, CFile64::kSourceMode));
  std::vector<uint8_t> back(4000);
  EXPECT_EQ(file.Read(back.data(), back.size()), 3000u);
  back.resize(3000);
  EXPECT_EQ(back, pattern(0, 3000));
  // Writing to a read-only handle raises with the file's path.
  try {
    file.Write(back.data(), 1);
    FAIL() << "no error";
  } catch (const FileError& error) {
    EXPECT_EQ(error.cause, FileError::kInvalidFile);
    EXPECT_EQ(error.fileName, path);
  }
}

TEST_F(File64Test, RelativePathsAreMadeAbsolute) {
  makeFile(10, "relative.ost");
  const auto previous = std::filesystem::current_path();
  std::filesystem::current_path(scratch.path());
  CFile64Ex file;
  const bool opened = file.Open("relative.ost", CFile64::kSourceMode);
  std::filesystem::current_path(previous);
  ASSERT_TRUE(opened);
  EXPECT_EQ(file.GetFilePath(), (scratch / "relative.ost").string());
}

TEST_F(File64Test, WriteThroughTheBufferedFileIsSeenByLaterReads) {
  CFile64Ex file(4096);
  ASSERT_TRUE(file.Open(makeFile(8192), CFile64::ReadWrite | CFile64::ShareExclusive));
  std::vector<uint8_t> buffer(100);
  ASSERT_EQ(file.Read(buffer.data(), buffer.size()), 100u);  // window holds the old bytes
  file.Seek(10, CFile64::Begin);
  const uint8_t update[4] = {0, 0, 0, 0};
  file.Write(update, sizeof update);
  EXPECT_EQ(file.GetPosition(), 14u);
  file.Seek(0, CFile64::Begin);
  ASSERT_EQ(file.Read(buffer.data(), 20), 20u);
  std::vector<uint8_t> expected = pattern(0, 20);
  std::fill(expected.begin() + 10, expected.begin() + 14, 0);
  EXPECT_EQ(std::vector<uint8_t>(buffer.begin(), buffer.begin() + 20), expected);
}

TEST_F(File64Test, OperationsTheBufferedFileDoesNotOffer) {
  CFile64Ex file;
  ASSERT_TRUE(file.Open(makeFile(100), CFile64::kSourceMode));
  EXPECT_THROW(file.Duplicate(), base::NotSupportedError);
  EXPECT_THROW(file.LockRange(0, 10), base::NotSupportedError);
  EXPECT_THROW(file.UnlockRange(0, 10), base::NotSupportedError);
}

TEST_F(File64Test, ReopeningForgetsTheOldFilesWindows) {
  CFile64Ex file(4096);
  ASSERT_TRUE(file.Open(makeFile(100, "a"), CFile64::kSourceMode));
  uint8_t byte = 0;
  ASSERT_EQ(file.Read(&byte, 1), 1u);
  const std::string other = (scratch / "b").string();
  std::ofstream(other, std::ios::binary) << "Z";
  ASSERT_TRUE(file.Open(other, CFile64::kSourceMode));
  ASSERT_EQ(file.Read(&byte, 1), 1u);
  EXPECT_EQ(byte, 'Z');
}

}  // namespace
}  // namespace veltra::ndb
