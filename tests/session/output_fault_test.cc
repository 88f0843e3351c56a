// Recoveries whose output side fails: the disk fills or fails while a
// message, a table or the maps are written, the output folder is read-only
// or vanishes, an ANSI store reaches its size limit, another recovery writes
// the same output. Whatever happens, every volume left on disk is a valid
// store, the result count is what those volumes hold, the error names the
// file and the system's reason, and the source is untouched.
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <map>
#include <memory>
#include <set>
#include <sstream>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "engine/output/output_lock.h"
#include "engine/pst/output_io.h"
#include "tests/ltp/store_items.h"
#include "tests/support/byte_pattern.h"
#include "tests/support/corpus.h"
#include "tests/support/recovery_harness.h"
#include "tests/support/store_writer.h"

namespace pelorin::test {
namespace {

namespace fs = std::filesystem;

constexpr int kMessages = 48;
constexpr size_t kAttachmentBytes = 60000;
// The second source: small messages and messages of kLargeAttachmentBytes
// in turn, kMixedMessages in all.
constexpr int kMixedMessages = 6;
constexpr size_t kLargeAttachmentBytes = 400000;

// A store of `messages` messages ("Message 0", ...) in the Inbox, each with
// an attachment of attachmentBytes(i) that compresses badly.
template <typename Size>
void writeSourceStore(const fs::path& path, int messages, Size attachmentBytes) {
  std::string error;
  auto created = newStore(path.string(), true, "Source", &error);
  ASSERT_TRUE(created) << error;
  StoreWriter writer(true);
  PstFolder* inbox = created->standardFolder(StandardFolder::Inbox, false);
  ASSERT_NE(inbox, nullptr);
  for (int i = 0; i < messages; ++i) {
    const std::string subject = "Message " + std::to_string(i);
    auto message = writer.message(inbox, std::u16string(subject.begin(), subject.end()), "Body " + subject);
    writer.attachBytes(*message, {"data" + std::to_string(i) + ".bin", bytePattern(attachmentBytes(i), i + 1)});
    message->save();
  }
  ASSERT_TRUE(created->close()) << created->lastError();
}

// The output road with faults: opens under `refusedFolder` fail with
// `openErrno`; after `budget` bytes the disk is full (ENOSPC), or with
// `failingWrite` set, that write (counted from 1) fails with EIO; syncs fail
// with `syncErrno`; an ANSI store may grow to `ansiLimit` bytes.
class FaultyOutputIo : public veltra::pst::OutputIo {
 public:
  int open(const char* path, int flags, mode_t mode) override {
    if (!refusedFolder.empty() && std::string(path).starts_with(refusedFolder)) {
      errno = openErrno;
      return -1;
    }
    return OutputIo::open(path, flags, mode);
  }
  ssize_t write(int fd, const void* data, size_t length, off_t offset) override {
    ++writes;
    if (failingWrite != 0 && writes >= failingWrite) {
      errno = EIO;
      return -1;
    }
    if (written >= budget) {
      errno = ENOSPC;
      return -1;
    }
    const size_t allowed = std::min<uint64_t>(length, budget - written);
    const ssize_t n = OutputIo::write(fd, data, allowed, offset);
    if (n > 0) written += uint64_t(n);
    return n;
  }
  int sync(int fd) override {
    if (syncErrno != 0) {
      errno = syncErrno;
      return -1;
    }
    return OutputIo::sync(fd);
  }
  uint64_t largestFile(veltra::ndb::LayoutKind format) const override {
    return format == veltra::ndb::LayoutKind::Ansi && ansiLimit != 0 ? ansiLimit : OutputIo::largestFile(format);
  }

  std::string refusedFolder;
  int openErrno = EROFS;
  uint64_t budget = ~0ull;
  uint64_t written = 0;
  uint64_t failingWrite = 0;
  uint64_t writes = 0;
  int syncErrno = 0;
  uint64_t ansiLimit = 0;
};

class OutputFaultTest : public ::testing::Test {
 protected:
  static void SetUpTestSuite() {
    sourceFolder = new ScratchDir;
    // About 3 MB in all.
    writeSourceStore(*sourceFolder / "source.pst", kMessages, [](int) { return kAttachmentBytes; });
    writeSourceStore(*sourceFolder / "mixed.pst", kMixedMessages,
                     [](int i) { return i % 2 == 0 ? kLargeAttachmentBytes : kAttachmentBytes / 3; });
  }
  static void TearDownTestSuite() {
    delete sourceFolder;
    sourceFolder = nullptr;
  }
  void SetUp() override {
    harness.inProcess = true;
    sourceBytes = fileBytes(source());
    // A volume takes its name once it is complete: a folder is logged into
    // the volume after those the run has completed so far.
    harness.onReport = [this](const CallbackRecord& record) {
      if (record.code != VELTRA_CB_LOG_LINE || !record.text.starts_with("Recover folder")) return;
      const size_t volume = volumesCompleted();
      foldersByVolume.resize(std::max(foldersByVolume.size(), volume + 1));
      ++foldersByVolume[volume];
    };
  }
  void TearDown() override {
    veltra::pst::setOutputIo(nullptr);
    EXPECT_EQ(fileBytes(source()), sourceBytes) << "the source changed";
    EXPECT_FALSE(fs::exists(scratch / "out.pst.lock")) << "the lock file stayed";
  }

  static fs::path source() { return *sourceFolder / "source.pst"; }
  static fs::path mixedSource() { return *sourceFolder / "mixed.pst"; }

  // Runs a recovery of `from` into scratch/out.pst through `io`.
  int32_t recover(FaultyOutputIo* io, uint32_t options = kFirstStartOptions, int32_t splitMb = 0,
                  const fs::path& from = source()) {
    RecoveryRequest request;
    request.source = from.string();
    request.output = (scratch / "out.pst").string();
    request.optionWord = options | (splitMb > 0 ? VELTRA_OPT_SPLIT_OUTPUT : 0) | uint64_t(threads) << 32;
    request.sizeLimitMb = splitMb > 0 ? splitMb : 1000;
    veltra::pst::setOutputIo(io);
    foldersByVolume.clear();
    filesBefore.clear();
    for (const fs::path& volume : volumes()) filesBefore.insert(identity(volume));
    const int32_t result = harness.run(request);
    veltra::pst::setOutputIo(nullptr);
    return result;
  }

  // A file as it is: its inode and the time it was last written.
  static std::pair<ino_t, int64_t> identity(const fs::path& file) {
    struct stat status {};
    if (::stat(file.c_str(), &status) != 0) return {0, 0};
    return {status.st_ino, int64_t(status.st_mtim.tv_sec) * 1000000000 + status.st_mtim.tv_nsec};
  }

  // The volumes the run has completed so far: those on disk up to the first
  // that was there before it (a user's file it must not replace).
  size_t volumesCompleted() const {
    size_t completed = 0;
    for (const fs::path& volume : volumes()) {
      if (filesBefore.count(identity(volume))) break;
      ++completed;
    }
    return completed;
  }

  // The volumes on disk, in order (out.pst, out_1.pst, ...).
  std::vector<fs::path> volumes() const {
    std::vector<fs::path> found;
    if (fs::exists(scratch / "out.pst")) found.push_back(scratch / "out.pst");
    for (int n = 1; fs::exists(scratch / ("out_" + std::to_string(n) + ".pst")); ++n) {
      found.push_back(scratch / ("out_" + std::to_string(n) + ".pst"));
    }
    return found;
  }

  static bool pstcheckPasses(const fs::path& store) {
    const std::string command = toolPath("pstcheck").string() + " --quiet '" + store.string() + "' >/dev/null 2>&1";
    return std::system(command.c_str()) == 0;
  }

  // Every volume passes the checker; answers how often each message subject
  // occurs over all of them.
  std::map<std::string, int> checkVolumes() const {
    std::map<std::string, int> subjects;
    for (const fs::path& volume : volumes()) {
      EXPECT_TRUE(pstcheckPasses(volume)) << volume;
      for (const auto& [kind, name] : veltra::ltp::test::storeItems(volume)) {
        if (kind == "message") ++subjects[name];
      }
    }
    return subjects;
  }

  // The result count and progress 100 are the last two reports.
  int64_t finalCount() const {
    const auto& records = harness.records;
    EXPECT_GE(records.size(), 2u);
    if (records.size() < 2) return -1;
    EXPECT_EQ(records[records.size() - 2].code, VELTRA_CB_RESULT_COUNT);
    EXPECT_EQ(records.back().code, VELTRA_CB_PROGRESS);
    EXPECT_EQ(records.back().number, 100);
    return records[records.size() - 2].number;
  }

  // Each message once at most, and the count is what the volumes left on
  // disk hold: their messages, and the folders the log shows were written
  // into each of them.
  void expectCountMatchesVolumes(const std::map<std::string, int>& subjects) const {
    for (const auto& [subject, times] : subjects) EXPECT_EQ(times, 1) << subject;
    int64_t folders = 0;
    for (size_t v = 0; v < volumes().size() && v < foldersByVolume.size(); ++v) folders += foldersByVolume[v];
    EXPECT_EQ(finalCount(), int64_t(subjects.size()) + folders);
  }

  static std::string errorTexts(const RecoveryHarness& h) {
    std::string all;
    for (const std::string& text : h.texts(VELTRA_CB_ERROR_TEXT)) all += text + "\n";
    return all;
  }

  static ScratchDir* sourceFolder;
  ScratchDir scratch;
  RecoveryHarness harness;
  std::string sourceBytes;
  // The thread count of the runs.
  uint32_t threads = 1;
  // "Recover folder" lines of the last run, by the volume they were written into.
  std::vector<int64_t> foldersByVolume;
  std::set<std::pair<ino_t, int64_t>> filesBefore;  // the volumes' files before the run
};

ScratchDir* OutputFaultTest::sourceFolder = nullptr;

TEST_F(OutputFaultTest, CleanRunsWriteEveryMessage) {
  for (uint32_t format : {1u, 2u}) {
    FaultyOutputIo io;
    EXPECT_EQ(recover(&io, kFirstStartOptions | format << VELTRA_OPT_OUTPUT_FORMAT_SHIFT), 1);
    const auto subjects = checkVolumes();
    EXPECT_EQ(subjects.size(), size_t(kMessages));
    expectCountMatchesVolumes(subjects);
    // Every attachment's bytes went through the output road.
    EXPECT_GT(io.written, kMessages * kAttachmentBytes);
    for (const fs::path& volume : volumes()) fs::remove(volume);
  }
}

// The disk fills at points spread over the whole run: while messages are
// written, while the tables, B-trees and maps are written at the close, and
// at the very first write. The only volume is removed, nothing is counted,
// and the error says which file and why.
TEST_F(OutputFaultTest, DiskFullAnywhereInASingleVolumeRemovesIt) {
  FaultyOutputIo measure;
  ASSERT_EQ(recover(&measure), 1);
  const uint64_t total = measure.written;
  fs::remove(scratch / "out.pst");

  for (uint64_t budget : {uint64_t(0), uint64_t(4096), total / 10, total / 3, total / 2, total * 9 / 10,
                          total - 65536, total - 4096, total - 1}) {
    SCOPED_TRACE("budget " + std::to_string(budget) + " of " + std::to_string(total));
    FaultyOutputIo io;
    io.budget = budget;
    recover(&io);
    EXPECT_TRUE(volumes().empty());
    EXPECT_EQ(finalCount(), 0);
    const std::string errors = errorTexts(harness);
    EXPECT_NE(errors.find((scratch / "out.pst").string()), std::string::npos) << errors;
    EXPECT_NE(errors.find("No space left on device"), std::string::npos) << errors;
    EXPECT_EQ(harness.texts(VELTRA_CB_MESSAGE_BOX).size(), 1u);
  }
}

// A write that fails part way, with one thread and with several: the same
// reports in the same order, and nothing left on disk either way.
TEST_F(OutputFaultTest, AFailedWriteReportsTheSameWithSeveralThreads) {
  FaultyOutputIo measure;
  ASSERT_EQ(recover(&measure), 1);
  fs::remove(scratch / "out.pst");
  for (uint64_t failingWrite : {measure.writes / 3, measure.writes / 2, measure.writes - 1}) {
    SCOPED_TRACE("write " + std::to_string(failingWrite) + " of " + std::to_string(measure.writes));
    std::vector<std::vector<std::pair<int32_t, std::string>>> reports;
    for (uint32_t count : {1u, 4u}) {
      threads = count;
      FaultyOutputIo io;
      io.failingWrite = failingWrite;
      recover(&io);
      EXPECT_TRUE(volumes().empty());
      reports.emplace_back();
      for (const CallbackRecord& record : harness.records) {
        // Progress comes by the clock, and the scan's stop queries by the
        // shares it splits the file into.
        if (record.code != VELTRA_CB_PROGRESS && record.code != VELTRA_CB_STOP_QUERY) {
          reports.back().emplace_back(record.code, record.text);
        }
      }
    }
    EXPECT_NE(errorTexts(harness).find("Input/output error"), std::string::npos);
    EXPECT_EQ(reports[1], reports[0]);
  }
}

// Faults other than a full disk: a write that fails with EIO, from the
// store's creation to its close, and a disk that reports being full only
// when the data is flushed at the close.
TEST_F(OutputFaultTest, FailedWriteOrFlushRemovesTheVolume) {
  FaultyOutputIo measure;
  ASSERT_EQ(recover(&measure), 1);
  fs::remove(scratch / "out.pst");
  ASSERT_GE(measure.writes, 4u);
  struct Case {
    uint64_t failingWrite;
    int syncErrno;
    const char* reason;
  };
  for (const Case& c : {Case{2, 0, "Input/output error"}, Case{measure.writes / 2, 0, "Input/output error"},
                        Case{measure.writes, 0, "Input/output error"}, Case{0, ENOSPC, "No space left on device"}}) {
    SCOPED_TRACE("write " + std::to_string(c.failingWrite) + " of " + std::to_string(measure.writes));
    FaultyOutputIo io;
    io.failingWrite = c.failingWrite;
    io.syncErrno = c.syncErrno;
    recover(&io);
    EXPECT_TRUE(volumes().empty());
    EXPECT_EQ(finalCount(), 0);
    const std::string errors = errorTexts(harness);
    EXPECT_NE(errors.find((scratch / "out.pst").string()), std::string::npos) << errors;
    EXPECT_NE(errors.find(c.reason), std::string::npos) << errors;
  }
}

// With 1 MB volumes, the disk fills in a later volume: the volumes before it
// stay complete and counted, the broken one is removed, none follows it.
TEST_F(OutputFaultTest, DiskFullInALaterVolumeKeepsTheEarlierOnes) {
  FaultyOutputIo measure;
  ASSERT_EQ(recover(&measure, kFirstStartOptions, 1), 1);
  const size_t allVolumes = volumes().size();
  ASSERT_GE(allVolumes, 3u);
  for (const fs::path& volume : volumes()) fs::remove(volume);

  for (uint64_t budget : {measure.written / 2, measure.written * 4 / 5}) {
    SCOPED_TRACE("budget " + std::to_string(budget));
    FaultyOutputIo io;
    io.budget = budget;
    EXPECT_EQ(recover(&io, kFirstStartOptions, 1), 1);
    const auto subjects = checkVolumes();
    EXPECT_GE(volumes().size(), 1u);
    EXPECT_LT(volumes().size(), allVolumes);
    EXPECT_LT(subjects.size(), size_t(kMessages));
    expectCountMatchesVolumes(subjects);
    EXPECT_NE(errorTexts(harness).find("No space left on device"), std::string::npos);
    for (const fs::path& volume : volumes()) fs::remove(volume);
  }
}

// An output folder that refuses new files: Error 5, then the file and the
// system's reason; nothing is written.
TEST_F(OutputFaultTest, ReadOnlyOutputFolderIsReportedWithItsReason) {
  FaultyOutputIo io;
  io.refusedFolder = scratch.path().string();
  io.openErrno = EROFS;
  EXPECT_EQ(recover(&io), 0);
  EXPECT_TRUE(volumes().empty());
  EXPECT_EQ(finalCount(), 0);
  const std::string errors = errorTexts(harness);
  EXPECT_NE(errors.find("Error 5"), std::string::npos) << errors;
  EXPECT_NE(errors.find("Cannot create the output file '" + (scratch / "out.pst").string() +
                        "': Read-only file system."),
            std::string::npos)
      << errors;
}

// The output folder is removed while the volume is written: the volume can
// no longer be completed where it was, and the count holds nothing that is
// not on disk.
TEST_F(OutputFaultTest, VanishingOutputFolderCountsNothingLost) {
  const fs::path folder = scratch / "out";
  fs::create_directory(folder);
  RecoveryRequest request;
  request.source = source().string();
  request.output = (folder / "out.pst").string();
  request.optionWord = kFirstStartOptions;
  harness.inProcess = true;
  harness.onReport = [&](const CallbackRecord& record) {
    if (record.code == VELTRA_CB_LOG_LINE && record.text == "Recover message 'Message 20' ...") {
      fs::remove_all(folder);
    }
  };
  harness.run(request);
  EXPECT_FALSE(fs::exists(folder));
  EXPECT_EQ(finalCount(), 0);
  EXPECT_NE(errorTexts(harness).find("was removed or replaced while it was being written"), std::string::npos)
      << errorTexts(harness);
}

// An ANSI store may not grow past its size limit (here lowered to 2 MB):
// the recovery goes on in further volumes even without splitting, and each
// message lands in exactly one of them.
TEST_F(OutputFaultTest, AnsiSizeLimitContinuesInTheNextVolume) {
  FaultyOutputIo io;
  io.ansiLimit = 2'000'000;
  EXPECT_EQ(recover(&io, kFirstStartOptions | 1u << VELTRA_OPT_OUTPUT_FORMAT_SHIFT), 1);
  EXPECT_GE(volumes().size(), 3u);
  for (const fs::path& volume : volumes()) EXPECT_LE(fs::file_size(volume), io.ansiLimit) << volume;
  const auto subjects = checkVolumes();
  EXPECT_EQ(subjects.size(), size_t(kMessages));
  expectCountMatchesVolumes(subjects);
  EXPECT_TRUE(harness.texts(VELTRA_CB_ERROR_TEXT).empty()) << errorTexts(harness);
}

// A message larger than the room an ANSI volume has left goes whole into the
// next volume, however much room that is: here a second large message
// meets a volume far from its last sixteenth.
TEST_F(OutputFaultTest, AMessageTheVolumeHasNoRoomForGoesToTheNextVolume) {
  FaultyOutputIo io;
  io.ansiLimit = 2'000'000;
  EXPECT_EQ(recover(&io, kFirstStartOptions | 1u << VELTRA_OPT_OUTPUT_FORMAT_SHIFT, 0, mixedSource()), 1);
  EXPECT_GE(volumes().size(), 2u);
  const auto subjects = checkVolumes();
  EXPECT_EQ(subjects.size(), size_t(kMixedMessages));
  expectCountMatchesVolumes(subjects);
  EXPECT_TRUE(harness.texts(VELTRA_CB_ERROR_TEXT).empty()) << errorTexts(harness);
}

// Without splitting nobody was asked about files named like later volumes:
// one that exists is kept, and the run says what was not written.
TEST_F(OutputFaultTest, AnsiSizeLimitNeverReplacesAnUnaskedFile) {
  std::ofstream(scratch / "out_1.pst") << "the user's own file";
  FaultyOutputIo io;
  io.ansiLimit = 2'000'000;
  EXPECT_EQ(recover(&io, kFirstStartOptions | 1u << VELTRA_OPT_OUTPUT_FORMAT_SHIFT), 1);
  EXPECT_EQ(fileBytes(scratch / "out_1.pst"), "the user's own file");
  EXPECT_TRUE(pstcheckPasses(scratch / "out.pst"));
  EXPECT_FALSE(fs::exists(scratch / "out_2.pst"));
  const std::string refusal = "The output file '" + (scratch / "out_1.pst").string() +
                              "' already exists and was not replaced, so the items that did not fit into the "
                              "earlier output files were not written. Please move it away and recover again.";
  EXPECT_EQ(harness.texts(VELTRA_CB_ERROR_TEXT), std::vector<std::string>{refusal});
  EXPECT_EQ(harness.texts(VELTRA_CB_MESSAGE_BOX), std::vector<std::string>{refusal});
  fs::remove(scratch / "out_1.pst");
  const auto subjects = checkVolumes();
  EXPECT_GT(subjects.size(), 0u);
  EXPECT_LT(subjects.size(), size_t(kMessages));
  expectCountMatchesVolumes(subjects);
}

// While one recovery writes an output, another into the same path refuses
// before touching anything; a lock left by a recovery that died is no
// obstacle.
TEST_F(OutputFaultTest, SecondRecoveryIntoTheSameOutputRefuses) {
  const std::string output = (scratch / "out.pst").string();
  {
    std::ofstream(output) << "earlier file";
    std::unique_ptr<veltra::output::OutputLock> held;
    ASSERT_EQ(veltra::output::OutputLock::acquire(output, &held), veltra::output::OutputLock::Outcome::Locked);
    EXPECT_EQ(recover(nullptr), 0);
    EXPECT_EQ(fileBytes(output), "earlier file");
    const std::string refusal = "The output file '" + output +
                                "' is being written by another recovery. Please wait until that recovery has "
                                "ended, or choose another output file.";
    EXPECT_EQ(harness.texts(VELTRA_CB_ERROR_TEXT), std::vector<std::string>{refusal});
    EXPECT_EQ(harness.texts(VELTRA_CB_MESSAGE_BOX), std::vector<std::string>{refusal});
    EXPECT_EQ(finalCount(), 0);
  }
  std::ofstream(output + ".lock") << "";
  EXPECT_EQ(recover(nullptr), 1);
  EXPECT_TRUE(pstcheckPasses(output));
}

}  // namespace
}  // namespace pelorin::test
