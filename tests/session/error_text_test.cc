#include <cerrno>
#include <string>

#include <gtest/gtest.h>

#include "engine/base/engine_error.h"
#include "engine/base/string_table.h"
#include "engine/ndb/file_error.h"
#include "engine/session/recovery_session.h"
#include "tests/support/recovery_harness.h"

namespace veltra::session {
namespace {

using ndb::FileError;
using pelorin::test::CallbackRecorder;

TEST(StringTableTest, ErrorTextsByIdAreExact) {
  // The strings are compared with their placeholders unfilled: %1 later takes an error's
  // description, %s a file name or the name of a process.
  EXPECT_STREQ(base::loadString(10), "Error 1: Cannot open the file to be repaired. %1");
  EXPECT_STREQ(base::loadString(11), "Error 2: General error. %1");
  EXPECT_STREQ(base::loadString(12), "Error 3: Unknown error in %s.");
  EXPECT_STREQ(base::loadString(14),
               "Error 4: Initialization fails. Please make sure Outlook is installed and set as the default email "
               "client. You may also refer to the faq in the help document for the detailed information.");
  EXPECT_STREQ(base::loadString(15),
               "Error 5: Cannot create destination file. Please make sure Outlook is installed in the Corporate or "
               "Workgroup mode. You may also refer to the faq in the help document for the detailed information.");
  EXPECT_STREQ(base::loadString(28),
               "Share violation when opening the source file '%s'. Please close any other applications accessing the "
               "file and try again.");
  EXPECT_STREQ(base::loadString(29), "whole recovery process");
  EXPECT_STREQ(base::loadString(30), "message recovery process");
  // An id outside the table, too large or negative, gives an empty string and not a null pointer;
  // EXPECT_STREQ tells the two apart, and callers may use the result as text.
  EXPECT_STREQ(base::loadString(1000), "");
  EXPECT_STREQ(base::loadString(-1), "");
}

TEST(StringTableTest, ReplaceArgumentFillsEveryPercentOne) {
  EXPECT_EQ(base::replaceArgument("%1 and %1", "x"), "x and x");
  EXPECT_EQ(base::replaceArgument("no argument", "x"), "no argument");
  // The argument itself is not searched again.
  EXPECT_EQ(base::replaceArgument("[%1]", "%1%1"), "[%1%1]");
  // A percent sign without the 1 after it is ordinary text and stays.
  EXPECT_EQ(base::replaceArgument("100%", "x"), "100%");
}

// The expected texts are indexed by the numeric value of the cause, so their order must follow the
// enumeration. A cause inserted in the middle needs its text at the same position, or every later
// comparison is off by one.
TEST(FileErrorTest, DescriptionIsTheCauseTextWithTheFileName) {
  const char* expected[] = {
      "No error occurred.",
      "An unknown error occurred while accessing /d/f.ost.",
      "/d/f.ost was not found.",
      "/d/f.ost contains an invalid path.",
      "/d/f.ost could not be opened because there are too many open files.",
      "Access to /d/f.ost was denied.",
      "An invalid file handle was associated with /d/f.ost.",
      "/d/f.ost could not be removed because it is the current directory.",
      "/d/f.ost could not be created because the directory is full.",
      "Seek failed on /d/f.ost",
      "A hardware I/O error was reported while accessing /d/f.ost.",
      "A sharing violation occurred while accessing /d/f.ost.",
      "A locking violation occurred while accessing /d/f.ost.",
      "Disk full while accessing /d/f.ost.",
      "An attempt was made to access /d/f.ost past its end.",
      "/d/f.ost is a directory, not a file.",
      "/d/f.ost is a device, pipe or socket, not a file.",
  };
  // The loop ends at kNotAFile, so a cause added after it would go untested until this bound is
  // moved.
  for (int cause = 0; cause <= FileError::kNotAFile; ++cause) {
    FileError error(static_cast<FileError::Cause>(cause), 0, "/d/f.ost");
    EXPECT_EQ(error.description(), expected[cause]) << "cause " << cause;
  }
}

TEST(FileErrorTest, ErrnoClassification) {
  struct Case {
    int error;
    // The same errno can mean different things: EAGAIN from a lock attempt says that another
    // program holds the file, while from another call it has no such meaning and becomes the
    // generic cause.
    bool fromLock;
    FileError::Cause cause;
  } cases[] = {
      {ENOENT, false, FileError::kFileNotFound},   {ENOTDIR, false, FileError::kBadPath},
      {ENAMETOOLONG, false, FileError::kBadPath},  {ELOOP, false, FileError::kBadPath},
      {EMFILE, false, FileError::kTooManyOpenFiles}, {ENFILE, false, FileError::kTooManyOpenFiles},
      {EACCES, false, FileError::kAccessDenied},   {EPERM, false, FileError::kAccessDenied},
      {EROFS, false, FileError::kAccessDenied},    {EBADF, false, FileError::kInvalidFile},
      {EIO, false, FileError::kHardIo},            {EAGAIN, true, FileError::kSharingViolation},
      {EWOULDBLOCK, true, FileError::kSharingViolation}, {EAGAIN, false, FileError::kGeneric},
      {ENOSPC, false, FileError::kDiskFull},       {EDQUOT, false, FileError::kDiskFull},
      {EINVAL, false, FileError::kGeneric},        {EISDIR, false, FileError::kGeneric},
  };
  for (const Case& c : cases) {
    FileError error = FileError::fromErrno(c.error, "p", c.fromLock);
    EXPECT_EQ(error.cause, c.cause) << "errno " << c.error << (c.fromLock ? " from a lock" : "");
    // The original errno is kept beside the cause, because several codes fall together, as EACCES,
    // EPERM and EROFS do in kAccessDenied.
    EXPECT_EQ(error.osError, c.error);
    EXPECT_EQ(error.fileName, "p");
  }
}

TEST(EngineErrorTest, FrameworkDescriptions) {
  EXPECT_EQ(base::OutOfMemoryError().description(), "Out of memory.");
  EXPECT_EQ(base::NotSupportedError().description(), "An unsupported operation was attempted.");
  EXPECT_EQ(base::ResourceUnavailableError().description(), "A required resource was unavailable.");
  // The base error has no text of its own; the general report puts a substitute sentence in its
  // place.
  EXPECT_EQ(base::EngineError().description(), "");
}

// The numbered errors, reported through a session with a recording callback.
class ErrorReportTest : public ::testing::Test {
 protected:
  // Must stay declared before the session, which is given its address: members are built in this
  // order and destroyed in reverse, so the recorder outlives the session. Each test gets a new
  // fixture and so starts with no records.
  CallbackRecorder recorder;
  RecoverySession session{&CallbackRecorder::callback, &recorder};
};

// A missing file is reported in the log only. The error's description takes the place of %1 in the
// table string.
TEST_F(ErrorReportTest, Error1CarriesTheFileErrorAndNoBoxForOtherCauses) {
  session.reportOpenError(FileError(FileError::kFileNotFound, ENOENT, "/x/a.ost"), "/x/a.ost");
  EXPECT_EQ(recorder.codes(), (std::vector<int32_t>{VELTRA_CB_ERROR_TEXT}));
  EXPECT_EQ(recorder.records[0].text, "Error 1: Cannot open the file to be repaired. /x/a.ost was not found.");
}

TEST_F(ErrorReportTest, Error1ForASharingViolationAddsTheMessageBox) {
  session.reportOpenError(FileError(FileError::kSharingViolation, EAGAIN, "/x/a.ost"), "/x/a.ost");
  // The log text comes first and the box second; the box has its own wording, which tells the user
  // to close other programs.
  EXPECT_EQ(recorder.codes(), (std::vector<int32_t>{VELTRA_CB_ERROR_TEXT, VELTRA_CB_MESSAGE_BOX}));
  EXPECT_EQ(recorder.records[0].text,
            "Error 1: Cannot open the file to be repaired. A sharing violation occurred while accessing /x/a.ost.");
  EXPECT_EQ(recorder.records[1].text,
            "Share violation when opening the source file '/x/a.ost'. Please close any other applications "
            "accessing the file and try again.");
}

TEST_F(ErrorReportTest, Error2CarriesTheDescriptionOrTheNoMessageText) {
  session.reportGeneralError(FileError(FileError::kHardIo, EIO, "/x/a.ost"));
  session.reportGeneralError(base::OutOfMemoryError());
  // With an empty description the text would end after "General error.", so a fixed sentence fills
  // the gap.
  session.reportGeneralError(base::EngineError());
  EXPECT_EQ(recorder.texts(VELTRA_CB_ERROR_TEXT),
            (std::vector<std::string>{
                "Error 2: General error. A hardware I/O error was reported while accessing /x/a.ost.",
                "Error 2: General error. Out of memory.",
                "Error 2: General error. No error message is available.",
            }));
}

TEST_F(ErrorReportTest, Error2CutsLongDescriptionsAtACharacterBoundary) {
  // 4095 ASCII bytes, then two-byte characters: the cut must not split one.
  std::string name(4095 - std::string(" was not found.").size(), 'a');
  // The suffix has 15 bytes, so the name is 4080 letters and ten two-byte characters, 4100 bytes,
  // and the full description 4115. The characters start at even offsets from 4080 to 4098, so a
  // cut at an odd offset between them would fall inside one.
  for (int i = 0; i < 10; ++i) name += "\xC3\xA9";
  session.reportGeneralError(FileError(FileError::kFileNotFound, ENOENT, name));
  const std::string prefix = "Error 2: General error. ";
  const std::string text = recorder.records.at(0).text;
  // Stops the test here on a wrong prefix, since substr throws when the text is shorter than the
  // prefix.
  ASSERT_EQ(text.compare(0, prefix.size(), prefix), 0);
  const std::string description = text.substr(prefix.size());
  EXPECT_LE(description.size(), base::kMaxErrorDescription);
  // Dropping half a character costs at most one byte, so the result may be one below the limit but
  // no shorter. This also shows that the text was cut near the limit and not much earlier.
  EXPECT_GE(description.size(), base::kMaxErrorDescription - 1);
  // 0xC3 is the first byte of the two-byte character; as the last byte it would mean that the
  // second was cut off.
  EXPECT_NE(static_cast<unsigned char>(description.back()), 0xC3);
}

TEST_F(ErrorReportTest, Error3NamesTheProcess) {
  // The argument is the id of another table string, whose text fills the %s.
  session.reportUnknownError(base::kStringWholeRecovery);
  session.reportUnknownError(base::kStringMessageRecovery);
  EXPECT_EQ(recorder.texts(VELTRA_CB_ERROR_TEXT),
            (std::vector<std::string>{"Error 3: Unknown error in whole recovery process.",
                                      "Error 3: Unknown error in message recovery process."}));
}

TEST_F(ErrorReportTest, Error5GoesToTheLogAndTheBox) {
  // An empty reason means that none is known: no line about the file is added, and log and box get
  // the same text.
  session.reportVolumeCreationFailure("/out/x.pst", "");
  EXPECT_EQ(recorder.codes(), (std::vector<int32_t>{VELTRA_CB_ERROR_TEXT, VELTRA_CB_MESSAGE_BOX}));
  // The expected text is read from the table, so this checks which entry is sent and not its
  // wording.
  EXPECT_EQ(recorder.records[0].text, base::loadString(base::kStringError5CreateDestination));
  EXPECT_EQ(recorder.records[1].text, base::loadString(base::kStringError5CreateDestination));
}

// The file and the system's reason come first, the numbered text after them.
TEST_F(ErrorReportTest, Error5WithAKnownReasonTellsTheFileAndTheReasonFirst) {
  session.reportVolumeCreationFailure("/out/x.pst", "Permission denied");
  const std::string why = "Cannot create the output file '/out/x.pst': Permission denied.";
  EXPECT_EQ(recorder.codes(),
            (std::vector<int32_t>{VELTRA_CB_ERROR_TEXT, VELTRA_CB_ERROR_TEXT, VELTRA_CB_MESSAGE_BOX}));
  EXPECT_EQ(recorder.records[0].text, why);
  EXPECT_EQ(recorder.records[1].text, base::loadString(base::kStringError5CreateDestination));
  EXPECT_EQ(recorder.records[2].text, why + "\n\n" + base::loadString(base::kStringError5CreateDestination));
}

// A session built without a callback must accept reports of each kind without calling through a
// null pointer, and its stop query must answer no, so that a run without a listener goes on to its
// end.
TEST(SessionReportTest, NullCallbackSkipsEverythingAndNeverStops) {
  RecoverySession session;
  session.reportProgress(50);
  session.reportText(VELTRA_CB_LOG_LINE, "x");
  session.reportFormatted(VELTRA_CB_ERROR_TEXT, base::kStringError3Unknown, "y");
  EXPECT_FALSE(session.stopRequested());
}

TEST(SessionReportTest, AnyNonZeroStopAnswerStops) {
  for (int32_t answer : {0, 1, -1, 2}) {
    // A new recorder for each answer keeps the list of codes at the single query just made.
    CallbackRecorder recorder;
    recorder.stopAnswer = answer;
    RecoverySession session(&CallbackRecorder::callback, &recorder);
    EXPECT_EQ(session.stopRequested(), answer != 0) << answer;
    ASSERT_EQ(recorder.codes(), (std::vector<int32_t>{VELTRA_CB_STOP_QUERY}));
    // The stop query passes no number or text; only the callback's return value matters.
    EXPECT_FALSE(recorder.records[0].hasPayload);
  }
}

TEST(SessionReportTest, FormattedTextsAndProgressPayloads) {
  CallbackRecorder recorder;
  RecoverySession session(&CallbackRecorder::callback, &recorder);
  session.reportProgress(0);
  // The number reaches the callback unchanged, even above 100: the session does not limit it to a
  // percentage.
  session.reportProgress(255);
  session.reportFormatted(VELTRA_CB_MESSAGE_BOX, base::kStringShareViolation, "/a/100%.ost");
  // Checked with ASSERT because the lines below index the three records.
  ASSERT_EQ(recorder.records.size(), 3u);
  EXPECT_EQ(recorder.records[0].number, 0);
  EXPECT_EQ(recorder.records[1].number, 255);
  // A '%' in an argument is text, not a format.
  EXPECT_EQ(recorder.records[2].text,
            "Share violation when opening the source file '/a/100%.ost'. Please close any other applications "
            "accessing the file and try again.");
}

}  // namespace
}  // namespace veltra::session
