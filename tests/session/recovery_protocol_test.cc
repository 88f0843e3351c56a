// The callback protocol of RunRecovery, end to end through the shared library
// and a scrambled call block.
#include <fcntl.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <filesystem>
#include <fstream>
#include <iterator>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "tests/ltp/store_items.h"
#include "tests/support/corpus.h"
#include "tests/support/recovery_harness.h"

namespace pelorin::test {
namespace {

// Compared as a whole line, so a change to the engine's wording must be made here too.
constexpr char kAnalyzing[] = "Analyzing the source file ...";

// The temporary stream is closed at the end of the statement, so the bytes are in the file before
// a run opens it. An existing file is truncated, which lets loops reuse one path.
void writeFile(const std::filesystem::path& path, const std::string& bytes) {
  std::ofstream(path, std::ios::binary) << bytes;
}

// Holds a write lock on a file from another process for as long as it lives,
// as a program with the file open for writing does.
class ForeignWriteLock {
 public:
  // Two pipes join parent and child: one brings back the child's 'y' or 'n', the other keeps the
  // child waiting. The constructor returns only after that answer or the child's end, so no test
  // starts its run while the lock is still being taken.
  explicit ForeignWriteLock(const std::filesystem::path& path) {
    int ready[2];
    if (::pipe(ready) != 0 || ::pipe(release_) != 0) throw std::runtime_error("pipe");
    child_ = ::fork();
    // The child must close its copy of the release pipe's write end. Otherwise its own copy would
    // keep the pipe open and the read below would never see the end.
    if (child_ == 0) {
      ::close(ready[0]);
      ::close(release_[1]);
      int handle = ::open(path.c_str(), O_RDWR);
      // Zeroed start and length make the lock cover the whole file, and open file description
      // locks require a process id of 0. The lock belongs to the open handle, which is therefore
      // left open until the child exits.
      struct flock lock {};
      lock.l_type = F_WRLCK;
      lock.l_whence = SEEK_SET;
      char status = handle >= 0 && ::fcntl(handle, F_OFD_SETLK, &lock) == 0 ? 'y' : 'n';
      if (::write(ready[1], &status, 1) != 1) ::_exit(1);
      char ignored;
      // Nothing is ever written to this pipe. The read blocks until the parent closes its end,
      // then returns 0, and _exit leaves without running the exit handlers and stream flushes
      // copied from the test process.
      while (::read(release_[0], &ignored, 1) > 0) {
      }
      ::_exit(0);
    }
    ::close(ready[1]);
    ::close(release_[0]);
    // Starting from 'n' makes a child that dies before answering count as not locked: the parent
    // has closed its own write end, so the read then returns 0 instead of waiting.
    char status = 'n';
    locked_ = ::read(ready[0], &status, 1) == 1 && status == 'y';
    ::close(ready[0]);
  }
  // Closing the pipe is the child's signal to leave. Waiting for it ensures that the lock is gone,
  // and no zombie is left, when the destructor returns.
  ~ForeignWriteLock() {
    ::close(release_[1]);
    int status = 0;
    ::waitpid(child_, &status, 0);
  }
  bool locked() const { return locked_; }

 private:
  pid_t child_ = -1;
  // Between constructor and destructor the parent holds only the write end, release_[1], open.
  int release_[2] = {-1, -1};
  bool locked_ = false;
};

// The test framework builds a new fixture for each test, so the scratch directory and the recorded
// callbacks are not shared between tests.
class RecoveryProtocolTest : public ::testing::Test {
 protected:
  // The output path lies in the scratch directory, where no file exists unless the test or a run
  // makes one. That is why finding no out.pst there proves that a run wrote nothing.
  RecoveryRequest request(const std::filesystem::path& source) {
    RecoveryRequest r;
    r.source = source.string();
    r.output = (scratch / "out.pst").string();
    return r;
  }

  // Checks the three reports that end every call.
  void expectFinalReports(uint32_t count) {
    // Guards the indexes below: with fewer than three records the unsigned subtraction would wrap
    // round. The assertion leaves only this helper, and the calling test goes on.
    ASSERT_GE(harness.records.size(), 3u);
    EXPECT_EQ(harness.records[harness.records.size() - 3].code, VELTRA_CB_RUN_COUNTS);
    const CallbackRecord& result = harness.records[harness.records.size() - 2];
    const CallbackRecord& progress = harness.records.back();
    EXPECT_EQ(result.code, VELTRA_CB_RESULT_COUNT);
    EXPECT_EQ(result.number, count);
    EXPECT_EQ(progress.code, VELTRA_CB_PROGRESS);
    EXPECT_EQ(progress.number, 100);
  }

  // The codes without the stop queries and progress reports that come
  // between the first and the last report (those of the reader's analysis
  // and of the writing of the output).
  std::vector<int32_t> codesBesideAnalysis() const {
    std::vector<int32_t> codes = harness.codes();
    std::vector<int32_t> kept;
    for (size_t i = 0; i < codes.size(); ++i) {
      // The first and last reports are progress reports themselves and must survive the filter.
      // Progress, source file, log line, stop query, progress, run counts, result count, progress
      // thus shrinks to six codes, with a progress at either end.
      const bool inner = i != 0 && i + 1 != codes.size();
      if (inner && (codes[i] == VELTRA_CB_STOP_QUERY || codes[i] == VELTRA_CB_PROGRESS)) continue;
      kept.push_back(codes[i]);
    }
    return kept;
  }

  ScratchDir scratch;
  RecoveryHarness harness;
};

TEST_F(RecoveryProtocolTest, MissingSourceGivesError1WithTheNotFoundText) {
  const std::string missing = (scratch / "missing.ost").string();
  EXPECT_EQ(harness.run(request(missing)), 0);
  // The unfiltered codes are compared, so a stop query or a progress report from an analysis would
  // fail the test: a missing source must end the run before any scan.
  EXPECT_EQ(harness.codes(), (std::vector<int32_t>{VELTRA_CB_PROGRESS, VELTRA_CB_SOURCE_FILE, VELTRA_CB_ERROR_TEXT,
                                                   VELTRA_CB_RUN_COUNTS, VELTRA_CB_RESULT_COUNT, VELTRA_CB_PROGRESS}));
  EXPECT_EQ(harness.records[0].number, 0);
  EXPECT_EQ(harness.records[1].text, missing);
  EXPECT_EQ(harness.records[2].text, "Error 1: Cannot open the file to be repaired. " + missing + " was not found.");
  expectFinalReports(0);
  EXPECT_TRUE(harness.blockUnchanged);
  EXPECT_TRUE(harness.contextUnchanged);
}

// Bytes of no store: zeros, a text, and random bytes, of which enough that
// the scan finds a few trailers of blocks by chance (whose CRC fails). The
// run says that the file holds no store and writes nothing: a file already
// at the output path stays as it was. An empty file gets no text, the
// callers tell that case themselves.
TEST_F(RecoveryProtocolTest, SourceWhereTheScanFindsNoStoreSaysSoAndWritesNothing) {
  std::string random(8 << 20, '\0');
  // A fixed seed and 32-bit wraparound give the same 8 MiB on every run. The top byte is taken
  // because the low bits of such a generator repeat after short periods.
  for (uint32_t i = 0, x = 12345; i < random.size(); ++i) random[i] = char((x = x * 1103515245u + 12345u) >> 24);
  const struct {
    const char* name;
    std::string bytes;
  } cases[] = {{"zeros", std::string(1000, '\0')}, {"text", "This is not a mail box."}, {"random", random}, {"empty", ""}};
  const auto source = scratch / "source.ost";
  const auto output = scratch / "out.pst";
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    writeFile(source, c.bytes);
    // The output is filled again for each case, so a run that truncates, replaces or deletes it is
    // caught by the comparison below.
    writeFile(output, "the user's own file");
    // Makes sure the random case tests what it is meant to: without a block candidate it would be
    // no harder than the zeros. The extra reader ends with this block, before the recovery runs.
    if (c.bytes == random) {
      veltra::ltp::test::ScannedStore scanned(source);
      ASSERT_NE(scanned.reader(), nullptr);
      scanned.reader()->scanFile(17, 2);
      ASSERT_GT(scanned.reader()->scanSummary().blockCandidates, 0u) << "the random bytes hold no block trailer";
    }
    harness.records.clear();
    EXPECT_EQ(harness.run(request(source)), 0);
    std::vector<int32_t> codes{VELTRA_CB_PROGRESS, VELTRA_CB_SOURCE_FILE, VELTRA_CB_LOG_LINE, VELTRA_CB_ERROR_TEXT,
                               VELTRA_CB_RUN_COUNTS, VELTRA_CB_RESULT_COUNT, VELTRA_CB_PROGRESS};
    // Index 3 is the error text, after progress, source file and log line. The empty file still
    // gets the analysis line.
    if (c.bytes.empty()) codes.erase(codes.begin() + 3);
    EXPECT_EQ(codesBesideAnalysis(), codes);
    EXPECT_EQ(harness.records[2].text, kAnalyzing);
    const std::vector<std::string> errors = harness.texts(VELTRA_CB_ERROR_TEXT);
    if (!c.bytes.empty()) {
      EXPECT_EQ(errors, std::vector<std::string>{"'" + source.string() +
                                                 "' is no offline or personal folder file: not one page or block of "
                                                 "one was found in it, so there is nothing to recover."});
    }
    std::ifstream kept(output, std::ios::binary);
    EXPECT_EQ(std::string(std::istreambuf_iterator<char>(kept), {}), "the user's own file");
    expectFinalReports(0);
    EXPECT_TRUE(harness.blockUnchanged);
    EXPECT_TRUE(harness.contextUnchanged);
  }
  // All four cases reuse the same two paths, so a third entry would be a file that a run left
  // behind.
  EXPECT_EQ(std::distance(std::filesystem::directory_iterator(scratch.path()), {}), 2) << "more than source and output";
}

TEST_F(RecoveryProtocolTest, SourceWriteLockedByAnotherProcessIsASharingViolation) {
  const auto source = scratch / "locked.ost";
  writeFile(source, "contents");
  // Taken after the file is written and held until the test ends. The assertion that follows keeps
  // a failed lock from being mistaken for an engine that ignores locks.
  ForeignWriteLock lock(source);
  ASSERT_TRUE(lock.locked());

  EXPECT_EQ(harness.run(request(source)), 0);
  // Here a message box follows the error text, with wording of its own that tells the user what to
  // do. The missing file above gets the error text alone.
  EXPECT_EQ(harness.codes(), (std::vector<int32_t>{VELTRA_CB_PROGRESS, VELTRA_CB_SOURCE_FILE, VELTRA_CB_ERROR_TEXT,
                                                   VELTRA_CB_MESSAGE_BOX, VELTRA_CB_RUN_COUNTS, VELTRA_CB_RESULT_COUNT, VELTRA_CB_PROGRESS}));
  EXPECT_EQ(harness.records[2].text, "Error 1: Cannot open the file to be repaired. A sharing violation occurred "
                                     "while accessing " + source.string() + ".");
  EXPECT_EQ(harness.records[3].text, "Share violation when opening the source file '" + source.string() +
                                         "'. Please close any other applications accessing the file and try again.");
  expectFinalReports(0);
  EXPECT_FALSE(std::filesystem::exists(scratch / "out.pst"));
}

// Sources that are no file: refused at once with a text that says why,
// never read (a character device would deliver bytes without end, a pipe
// would wait for a writer).
TEST_F(RecoveryProtocolTest, SourcesThatAreNoFileAreRefusedWithTheReason) {
  // The pipe has no writer, so a plain blocking open for reading would hang the test rather than
  // fail it.
  const std::filesystem::path pipe = scratch / "pipe.ost";
  ASSERT_EQ(::mkfifo(pipe.c_str(), 0600), 0);
  const std::filesystem::path linkToDirectory = scratch / "folder link.ost";
  std::filesystem::create_directory_symlink(scratch.path(), linkToDirectory);
  const struct {
    std::filesystem::path source;
    std::string reason;
  } cases[] = {
      {scratch.path(), " is a directory, not a file."},
      {linkToDirectory, " is a directory, not a file."},
      {"/dev/zero", " is a device, pipe or socket, not a file."},
      {"/dev/null", " is a device, pipe or socket, not a file."},
      {pipe, " is a device, pipe or socket, not a file."},
  };
  for (const auto& c : cases) {
    harness.records.clear();
    EXPECT_EQ(harness.run(request(c.source)), 0) << c.source;
    EXPECT_EQ(harness.codes(), (std::vector<int32_t>{VELTRA_CB_PROGRESS, VELTRA_CB_SOURCE_FILE, VELTRA_CB_ERROR_TEXT,
                                                     VELTRA_CB_RUN_COUNTS, VELTRA_CB_RESULT_COUNT, VELTRA_CB_PROGRESS}))
        << c.source;
    // The text names the path as the caller gave it: the link to the directory is reported under
    // its own name, not its target's.
    EXPECT_EQ(harness.texts(VELTRA_CB_ERROR_TEXT),
              std::vector<std::string>{"Error 1: Cannot open the file to be repaired. " + c.source.string() + c.reason});
    expectFinalReports(0);
  }
  EXPECT_FALSE(std::filesystem::exists(scratch / "out.pst"));
}

// A store recovers alike whatever its path looks like and however it is
// reached: names with spaces and non-ASCII letters, a symbolic link, a file
// without write permission and one in a directory without it.
TEST_F(RecoveryProtocolTest, SourcePathsOfEveryShapeRecoverTheSameItems) {
  PELORIN_CORPUS_FILE(store, "contacts.pst");
  const std::filesystem::path plain = scratch / "plain.pst";
  std::filesystem::copy_file(store, plain);
  // Copying a file carries its permissions along, and the corpus file may be read-only. Write
  // permission is added here so that, of the later copies, only the one meant to be unwritable is.
  std::filesystem::permissions(plain, std::filesystem::perms::owner_write, std::filesystem::perm_options::add);

  const std::filesystem::path spaced = scratch / "my mail" / "old box (copy).pst";
  std::filesystem::create_directories(spaced.parent_path());
  std::filesystem::copy_file(plain, spaced);
  const std::filesystem::path accented = scratch / "Postfächer – Ωμέγα" / "Ärger 受信箱.pst";
  std::filesystem::create_directories(accented.parent_path());
  std::filesystem::copy_file(plain, accented);
  const std::filesystem::path link = scratch / "link to box.pst";
  // The link points at the copy with the accented name, so this case covers a link and a non-ASCII
  // target together.
  std::filesystem::create_symlink(accented, link);
  const std::filesystem::path unwritable = scratch / "unwritable.pst";
  std::filesystem::copy_file(plain, unwritable);
  std::filesystem::permissions(unwritable, std::filesystem::perms::owner_read | std::filesystem::perms::group_read);
  const std::filesystem::path lockedDirectory = scratch / "locked";
  std::filesystem::create_directory(lockedDirectory);
  std::filesystem::copy_file(plain, lockedDirectory / "box.pst");
  // Permission is withdrawn only after the copy, since no file could be added afterwards. The
  // execute bit stays, as without it the path to the file could not be followed.
  std::filesystem::permissions(lockedDirectory, std::filesystem::perms::owner_read | std::filesystem::perms::owner_exec);

  const auto recoveredCount = [&](const std::filesystem::path& source) {
    harness.records.clear();
    RecoveryRequest r = request(source);
    // Removes the output of the previous source, so each run starts without one. On the first call
    // there is nothing to remove, which is no error.
    std::filesystem::remove(r.output);
    EXPECT_EQ(harness.run(r), 1) << source;
    EXPECT_TRUE(harness.texts(VELTRA_CB_ERROR_TEXT).empty()) << source;
    EXPECT_EQ(harness.texts(VELTRA_CB_SOURCE_FILE), std::vector<std::string>{source.string()});
    // The last record but one is the result count. With too few records the 0 returned here cannot
    // match the expected count, which is checked to be above 0.
    return harness.records.size() >= 2 ? harness.records[harness.records.size() - 2].number : 0;
  };
  const int64_t expected = recoveredCount(plain);
  EXPECT_GT(expected, 0);
  for (const auto& source : {spaced, accented, link, unwritable, lockedDirectory / "box.pst"}) {
    EXPECT_EQ(recoveredCount(source), expected) << source;
  }
  // Gives write permission back so that the file inside can be deleted when the scratch directory
  // is cleaned up.
  std::filesystem::permissions(lockedDirectory, std::filesystem::perms::owner_all);
}

TEST_F(RecoveryProtocolTest, NullCallbackRunsSilently) {
  const auto source = scratch / "source.ost";
  writeFile(source, "x");
  RecoveryRequest r = request(source);
  // Two ways through a run are taken without a callback: a source in which no store is found, and
  // a missing one that ends in the error path.
  r.withCallback = false;
  EXPECT_EQ(harness.run(r), 0);
  EXPECT_TRUE(harness.records.empty());
  EXPECT_TRUE(harness.blockUnchanged);
  r.source = (scratch / "missing.ost").string();
  EXPECT_EQ(harness.run(r), 0);
  EXPECT_TRUE(harness.records.empty());
}

TEST_F(RecoveryProtocolTest, StopAnswersStillEndWithCountAndProgress) {
  const auto source = scratch / "source.ost";
  writeFile(source, "x");
  // Both a positive and a negative answer are tried. A one-byte source yields no items in any
  // case, so the test is about the closing reports, not about how much was written.
  for (int32_t answer : {1, -1}) {
    harness.stopAnswer = answer;
    EXPECT_EQ(harness.run(request(source)), 0) << answer;
    expectFinalReports(0);
    EXPECT_TRUE(harness.blockUnchanged);
  }
}

TEST_F(RecoveryProtocolTest, Utf8PathsCrossTheCallBlockUnchanged) {
  // The escapes spell the UTF-8 bytes of two letters, one of two bytes and one of three, so the
  // name does not depend on the encoding of this source. The dot ends the last hex escape.
  const auto source = scratch / "Posteingang \xC3\xBC\xE2\x82\xAC.ost";
  writeFile(source, "x");
  harness.run(request(source));
  EXPECT_EQ(harness.texts(VELTRA_CB_SOURCE_FILE), (std::vector<std::string>{source.string()}));
  EXPECT_EQ(harness.texts(VELTRA_CB_LOG_LINE), (std::vector<std::string>{kAnalyzing}));
}

TEST_F(RecoveryProtocolTest, OptionWordsWithUnusedBitsAndOddFormatsRunTheSameSteps) {
  const auto source = scratch / "source.ost";
  writeFile(source, "x");
  harness.run(request(source));
  const std::vector<int32_t> plain = codesBesideAnalysis();
  // The first word is 0x8000 + 0x4000 + 0x80 + 0x40, the second sets every bit, and the third puts
  // 3 in both format bytes. Each must give the same codes as the request's default word, although
  // the size limit is -1 as well.
  for (uint32_t word : {0x0000C0C0u, 0xFFFFFFFFu, 0x03030040u}) {
    RecoveryRequest r = request(source);
    r.optionWord = word;
    r.sizeLimitMb = -1;
    EXPECT_EQ(harness.run(r), 0);
    EXPECT_EQ(codesBesideAnalysis(), plain) << std::hex << word;
  }
}

// Without a block there is no callback to report through, so the return value is the whole answer.
TEST(RunRecoveryTest, NullBlockAnswersZero) {
  EXPECT_EQ(RunRecovery(nullptr), 0);
}

TEST(RunRecoveryTest, NullPathsAndSizeLimitAreRefusedGently) {
  CallbackRecorder recorder;
  VeltraCallBlock block{};
  block.callback = &CallbackRecorder::callback;
  block.context = &recorder;
  // Scrambling comes last, once the fields are set, because RunRecovery takes the block in
  // scrambled form. The paths and the size limit stay zero from the initializer.
  ScrambleCallBlock(&block);
  EXPECT_EQ(RunRecovery(&block), 0);
  // One error text is required before the last code is read, so back() is not called on an empty
  // list.
  ASSERT_EQ(recorder.texts(VELTRA_CB_ERROR_TEXT).size(), 1u);
  EXPECT_EQ(recorder.codes().back(), VELTRA_CB_PROGRESS);
}

}  // namespace
}  // namespace pelorin::test
