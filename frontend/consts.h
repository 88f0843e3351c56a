// The program's fixed user-visible texts: captions, messages and log lines.
// Texts with "%1" take one argument through QString::arg; the others are used
// as they stand.
#ifndef PELORIN_FRONTEND_CONSTS_H
#define PELORIN_FRONTEND_CONSTS_H

#include <QString>

namespace pelorin::frontend {

inline constexpr int kSeparatorLength = 56;
inline QString SeparatorLine() { return QString(kSeparatorLength, QLatin1Char('-')); }

inline constexpr char kAppTitle[] = "Pelorin";

// Message box captions.
inline constexpr char kCaptionInformation[] = "Information";
inline constexpr char kCaptionWarning[] = "Warning";
inline constexpr char kCaptionError[] = "Error";
inline constexpr char kCaptionConfirm[] = "Confirm";

// Main window.
// Both kinds of store are recovered, so both are offered, together first.
inline constexpr char kOpenFilter[] =
    "Offline and personal folder files (*.ost;*.pst)|*.ost;*.pst|Exchange offline storage files(*.ost)|*.ost|"
    "Outlook data files (*.pst)|*.pst|All files (*.*)|*.*";
inline constexpr char kSaveFilter[] = "Outlook data files (*.pst)|*.pst|All files (*.*)|*.*";
inline constexpr char kSelSrcFileCaption[] = "Select &OST file to be recovered:";
inline constexpr char kSelDstFileCaption[] = "&Output recovered file as:";
inline constexpr char kStartRecover[] = "&Start Recover";
inline constexpr char kStopRecover[] = "&Stop Recover";
inline constexpr char kAutoDetermined[] = "Auto Determined";
inline constexpr char kOutlook97[] = "Outlook 97-2002";
inline constexpr char kOutlook2003[] = "Outlook 2003";
inline constexpr char kCannotOpenFile[] = "Cannot open file %1";
inline constexpr char kOutlook2003Warning[] =
    "Please make sure your computer has Outlook 2003 installed! Otherwise Pelorin cannot output Outlook "
    "2003 format PST file!";
inline constexpr char kOverwriteQuestion[] = "A file named '%1' already exists. Overwrite it?";

// Log lines and result texts of a run.
inline constexpr char kLogStart[] = "Start recovery process ...";
inline constexpr char kLogAborted[] = "Recovery process is aborted.";
inline constexpr char kLogFileToRecover[] = "File to be recovered: '%1'; File size = %2 bytes";
// A source without a size to tell: missing, unreadable or a folder.
inline constexpr char kLogSourceUnreadable[] = "File to be recovered: '%1'; the file cannot be read: %2";
inline constexpr char kSourceIsFolder[] = "it is a folder, not a file";
inline constexpr char kLogOutputAs[] = "Output recovered file as: '%1'";
inline constexpr char kLogCompletes[] = "Recovery process completes.";
inline constexpr char kResultUserAborts[] = "User aborts the recovery process";
// After a stop the engine closes what it wrote whole, also between two
// items; %1 names the files, %2 what they hold.
inline constexpr char kResultStoppedHolds[] = ". %1 holds %2 and is valid.";
inline constexpr char kResultStoppedHoldAll[] = ". %1 hold %2 and are valid.";
inline constexpr char kResultNothingWritten[] = ". Nothing was written.";
// %1 what was recovered, %2 the source, %3 the output files.
inline constexpr char kResultSuccess[] =
    "%1 from file '%2' were recovered into %3. Normal recovered items are put in their original folders. Lost "
    "and found items are put in Recovered_GroupXXX folders.";
inline constexpr char kResultFailure[] = "Fail to recover file '%1'!";
// Why a run failed when the engine gave no reason of its own.
inline constexpr char kReasonEmptyFile[] = "The file is empty.";
inline constexpr char kReasonNothingRecovered[] = "No folder or message could be recovered from it.";
inline constexpr char kOutputIsSource[] =
    "The output file '%1' is the file to be recovered, which recovering into it would destroy. Please choose "
    "another output file.";
// Closing the window while a run goes on.
inline constexpr char kStopRunQuestion[] = "A recovery is running. Stop it and close the window?";
// Help and links that no program on the desktop opens.
inline constexpr char kCannotOpenLink[] = "Cannot open '%1': the desktop has no program set up to show it.";

// Batch page.
inline constexpr char kStateNotRecovered[] = "Not Recovered";
inline constexpr char kStateSuccessful[] = "Successful";
inline constexpr char kStateFailed[] = "Failed";
inline constexpr char kStateAborted[] = "Aborted";
inline constexpr char kAddFilesFirst[] = "Please add files to the list first";
inline constexpr char kBatchSummary[] = "%1 file(s) recovered successfully";
// The log's line after each row: its state and its source.
inline constexpr char kBatchRowLine[] = "%1: '%2'";
inline constexpr char kRowRecovered[] = "%1 items recovered into '%2'.";
inline constexpr char kRowSkipped[] = "'%1' already exists and was not replaced.";
inline constexpr char kBatchDirCaption[] = "Output &folder:";
inline constexpr char kBatchDirBeside[] = "beside each source file";
inline constexpr char kSelectBatchDir[] = "Select the folder for the recovered files:";

// Button captions of questions.
inline constexpr char kButtonOk[] = "OK";
inline constexpr char kButtonYes[] = "&Yes";
inline constexpr char kButtonNo[] = "&No";
inline constexpr char kButtonCancel[] = "Cancel";
inline constexpr char kButtonNoToAll[] = "N&o to All";
inline constexpr char kButtonYesToAll[] = "Yes to &All";

// Option pages.
inline constexpr char kSelectTempDir[] = "Select directory for temporary files:";

// Result dialog.
inline constexpr char kResultHint[] = " Or use Outlook to open the recovered PST file and see the recovered items in it.";
inline constexpr char kShowRecoverableItems[] = "Show Recoverable Items";
inline constexpr char kInvalidRecoveryInformation[] = "Invalid recovery information.";

// Report of recoverable items; kReportTitle takes the item count and the file name.
inline constexpr char kListOnly[] = "Only list the recoverable items";
inline constexpr char kListOnlyHint[] = "List what a recovery would write, without writing anything";
inline constexpr char kReportCaption[] = "Recovery Reports";
inline constexpr char kReportTitle[] = "%1 items in '%2' are recoverable:";
// While a filter narrows the list: the rows shown, of all rows, and the file name.
inline constexpr char kReportFilteredTitle[] = "%1 of %2 items in '%3' are recoverable:";
inline constexpr char kCsvSaved[] = "Saved %1 rows to '%2'.";
inline constexpr char kReportFilter[] = "&Filter:";
inline constexpr char kSaveCsv[] = "Save as CSV";
inline constexpr char kSaveCsvHint[] = "Save the rows the list shows, in the order shown, as a CSV file";
inline constexpr char kCsvFilter[] = "CSV files (*.csv)|*.csv|All files (*.*)|*.*";
inline constexpr char kCannotWriteFile[] = "Cannot write file \"%1\". %2";

// Saved log.
inline constexpr char kLogFilter[] = "Log files (*.log)|*.log";
inline constexpr char kIncludeSysInfo[] = "Include S&ystem Information";
inline constexpr char kIncludeSysInfoHint[] = "Include system information in the log file";

// Search dialog.
inline constexpr char kSearchCaption[] = "Search for source OST files to be recovered";
inline constexpr char kSearchFilter[] =
    "Offline and personal folder files (*.ost;*.pst)|*.ost;*.pst|Microsoft Exchange offline storage files "
    "(*.ost)|*.ost|Personal folder files (*.pst)|*.pst";
inline constexpr char kLocalHarddrives[] = "Local Harddrives (%1)";
inline constexpr char kFilesFound[] = "%1 file(s) found";
inline constexpr char kSearchCompleted[] = "Search is completed. %1 file(s) found.";
inline constexpr char kSearchCancelled[] = "Search is cancelled by the user!";
inline constexpr char kSelectResults[] = "Please select the file(s) to be recovered from the search results!";
inline constexpr char kCancelSearchQuestion[] = "Cancel the current search and close the search window?";
inline constexpr char kNotValidInteger[] = "'%1' is not a valid integer value";

// Product data shown on the About page.
inline constexpr char kCopyright[] = "Copyright (C) 2026 The Pelorin developers. All rights reserved.";
// The links lead to files of the installation: the help page, and the
// README's section on reporting problems.
inline constexpr char kHelpPageCaption[] = "Help page:";
inline constexpr char kSupportCaption[] = "Support:";
inline constexpr char kSupportLinkText[] = "Reporting problems";
inline constexpr char kReportingProblemsSection[] = "reporting-problems";

}  // namespace pelorin::frontend

#endif  // PELORIN_FRONTEND_CONSTS_H
