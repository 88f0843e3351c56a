// TMainForm is the program's one top-level window: the Recovery page with a
// single run, the Batch page with a list of files, the two option pages and
// the About page. A run is one synchronous call of the engine on this thread;
// the engine's callback pumps events, so the window keeps reacting and the
// Stop button is seen. Running is the only guard against a second start.
//
// While it writes items the engine reports progress a few times a second at
// most and a log line per item, so the window also pumps on log lines once
// kPumpIntervalMs have passed since it last did: it answers input within that
// time through the whole run, and the log box takes the lines in between in
// one edit.
#ifndef PELORIN_FRONTEND_MAIN_FRM_H
#define PELORIN_FRONTEND_MAIN_FRM_H

#include <QElapsedTimer>
#include <QList>
#include <QRect>
#include <QSpinBox>
#include <QUrl>
#include <QWidget>
#include <cstdint>
#include <exception>
#include <memory>
#include <optional>

#include "frontend/dialogs.h"
#include "frontend/report_data.h"
#include "frontend/run_log.h"
#include "frontend/setting.h"

class QCheckBox;
class QComboBox;
class QFrame;
class QGroupBox;
class QLabel;
class QLineEdit;
class QPlainTextEdit;
class QProgressBar;
class QPushButton;
class QTabWidget;
class QTreeWidget;
class QTreeWidgetItem;

namespace pelorin::frontend {

class TDragEdit;
class TSaveLogDialog;
class TSearchForm;
class TSpinner;

// A spin box whose edit field can be reached, as the size boxes need.
class TSpinEdit : public QSpinBox {
  Q_OBJECT
 public:
  using QSpinBox::QSpinBox;
  QLineEdit* Edit() const { return lineEdit(); }
};

class TMainForm : public QWidget {
  Q_OBJECT
 public:
  // settingsFile: where the settings live (the per-user file by default).
  explicit TMainForm(const QString& settingsFile = DefaultSettingsFile(), QWidget* parent = nullptr);
  ~TMainForm() override;

  // Takes the command-line arguments (without the program name): a source
  // file starts a recovery at once, /O opens the result, /E ends the program
  // after it; a file that is not there is refused with an error box.
  void ProcessCommandLine(const QStringList& arguments);

  bool Running = false;
  TSetting Settings;
  int32_t RecoveredCount = 0;
  // The engine's run counts of the last run ("name=value;..."), as it sent them; empty when it sent none.
  QString RunCounts;
  // The report of recoverable items of the last single run; batch runs keep none.
  ReportData Report;

  // Header and shared controls.
  QFrame* Panel1;
  QLabel* Image1;
  QTabWidget* pcMain;
  QWidget *tsRepair, *tsBatch, *tsOptions, *tsAdvOptions, *tsAbout;
  TSpinner* Animate;
  QFrame* Panel2;
  QProgressBar* Gauge;
  QComboBox* cmbSrcNDBType;
  QComboBox* cmbDstNDBType;

  // Recovery page.
  QLabel* labSelSrcFile;
  TDragEdit* txtSrcFile;
  QPushButton* btnSrcMore;
  QPushButton* btnSrcSearch;
  QLabel* labDatabaseFormat;
  QLabel* labSelDstFile;
  QLineEdit* txtDstFile;
  QPushButton* btnDstMore;
  QLabel* Label2;
  QLabel* Label4;
  QPlainTextEdit* txtRepairLog;
  // What txtRepairLog shows and "Save Log" writes.
  std::unique_ptr<TRunLog> RunLog;
  QPushButton* btnRepair;
  QPushButton* btnSaveLog;
  QPushButton* btnHelp;
  // A dry run: the engine lists what it would recover and writes nothing.
  // Chosen for each run anew, never kept in the settings.
  QCheckBox* chkListOnly;

  // Batch page.
  QLabel* Label5;
  QLabel* Label8;
  QLabel* Label9;
  QTreeWidget* FileList;
  QPushButton* btnRepairFiles;
  QPushButton* btnAddFiles;
  QPushButton* btnSearchFiles;
  QPushButton* btnRemoveFiles;
  QPushButton* btnRemoveAll;
  // Where the batch writes: empty for beside each source. Kept while the program runs.
  QLabel* labBatchDir;
  QLineEdit* txtBatchDir;
  QPushButton* btnBatchDir;

  // Options page.
  QCheckBox* chkSplitOversizePST;
  TSpinEdit* udPSTFileSizeLimit;
  QLineEdit* txtPSTFileSizeLimit;
  QLabel* Label3;
  QCheckBox* chkOpenFixed;
  QCheckBox* chkRecoverUnattchedAttach;
  QCheckBox* chkHeuristicRecoverRoot;
  QCheckBox* chkFastRecovery;
  QCheckBox* chkIgnoreZeroBlock;
  QCheckBox* chkAlwaysIPMSubtree;
  QCheckBox* chkRemoveEmptyFolder;

  // Advanced Options page.
  QGroupBox* GroupBox1;
  QCheckBox *chkLevel1Recovery, *chkLevel2Recovery, *chkLevel3Recovery, *chkLevel4Recovery, *chkLevel5Recovery;
  QCheckBox* chkKeepRepeats;
  QLabel* labTempDir;
  QLineEdit* txtTempDir;
  QPushButton* btnMoreDir;
  QLabel* labBufSize;
  TSpinEdit* udBufSize;
  QLabel* labThreads;
  TSpinEdit* udThreads;
  QLineEdit* txtBufSize;
  QLabel* Label16;

  // About page.
  QLabel *imgIcon, *labTitle, *labVersion, *labCopyright, *labHomepage, *labEmail;
  QLabel *labHomepageCaption, *labEmailCaption;
  // Where the two links lead; empty, and the link hidden, when the file is not installed.
  QUrl HomepageLink, SupportLink;

  // Dialogs owned by the window.
  TFileDialog OpenDialog;
  TFileDialog SaveDialog;
  TSaveLogDialog* SaveLogDialog;
  TSearchForm* SearchForm = nullptr;  // made last: the window is whole once it is there

  // Handlers.
  void txtSrcFileChange();
  void txtDstFileChange();
  void txtSrcFileDropFile(const QString& file);
  void btnSrcMoreClick();
  void btnDstMoreClick();
  void SaveDialogTypeChange();
  void btnSrcSearchClick();
  void cmbDstNDBTypeChange(int index);
  void pcMainChange(int index);
  void btnRepairClick();
  void btnSaveLogClick();
  void btnHelpClick();
  void labHomepageClick();
  void labEmailClick();
  // Points the About page's links at the help page and the README.
  void SetAboutLinks(const QString& helpFile, const QString& readme);
  void chkSplitOversizePSTClick();
  void btnMoreDirClick();
  void btnRepairFilesClick();
  void btnAddFilesClick();
  void btnSearchFilesClick();
  void btnRemoveFilesClick();
  void btnRemoveAllClick();
  void btnBatchDirClick();
  void FileListKeyDown(int key, Qt::KeyboardModifiers modifiers);

  // The engine's reports; true only to answer a stop query with "stop".
  bool OnMessage(int32_t code, const void* payload);
  // The answer to the stop query: the user pressed Stop.
  bool StopRequested() const { return !Running; }
  uint32_t GetRecoveryOptions() const;
  void AddFileToList(const QString& path);
  // The output of a batch row: in the chosen folder, else beside the source.
  QString BatchOutput(const QString& source) const;
  bool ConfirmOverwrite(const QString& outputPath, bool& yesToAll, bool& noToAll, bool& cancel);
  void AddSettingInfo(QStringList& list) const;
  // The lines of the run's log, all of them also when the box keeps only the last ones.
  QStringList LogLines();
  static constexpr qint64 kPumpIntervalMs = 50;

 protected:
  // During a run: asks whether to stop it; the window closes once it has stopped.
  void closeEvent(QCloseEvent* event) override;
  void showEvent(QShowEvent* event) override;
  void resizeEvent(QResizeEvent* event) override;
  bool eventFilter(QObject* watched, QEvent* event) override;
  void keyPressEvent(QKeyEvent* event) override;

 private:
  // Enter, which no control took: the start button of the page, the
  // window's default button; nothing during a run, so it never stops one.
  void EnterPressed();
  void FormCreate();
  void FormDestroy();
  void BuildHeader();
  void BuildRepairPage();
  void BuildBatchPage();
  void BuildOptionsPage();
  void BuildAdvOptionsPage();
  void BuildAboutPage();
  void LayoutPathBoxes();
  // How a control follows the window when it grows: its right edge, its
  // bottom edge, or the whole control moves by as much as the window grew.
  enum TAnchor : unsigned { kFixed = 0, kStretchRight = 1, kStretchDown = 2, kFollowRight = 4, kFollowDown = 8 };
  // Places a control given in window coordinates of the window's first size on its page.
  void PlaceOnPage(QWidget* widget, const QRect& windowRect, unsigned anchors = kFixed);
  // The rectangle for the window's present size.
  QRect Anchored(const QRect& windowRect, unsigned anchors) const;
  void PlacePageControls();
  // A line of the window's own, shown at once.
  void AppendLog(const QString& line);
  // Shows the gathered log lines and handles pending input.
  void PumpEvents();
  void UpdateRepairEnabled();
  // One engine call; true when the engine answered success.
  bool CallEngine(const QString& sourcePath, const QString& outputPath, uint32_t options);
  // Refuses an output that is the source, and asks before replacing one
  // that exists; true when the run may go ahead.
  bool MayWriteOutput(const QString& source, const QString& output);
  // Why the last engine call failed: its error texts and messages, or what
  // the window can tell when the engine gave none.
  QStringList FailureReasons(const QString& source) const;
  // "124 messages and 47 folders" in the volumes, by the run's report; "171 items" without one.
  QString RecoveredText(int32_t items, const QStringList& volumes) const;
  void SetRowState(QTreeWidgetItem* item, const char* state, const QString& detail);
  void EndRun();
  void RunSingle();
  void RunBatch();
  // The program's handling of an error that ends a handler: an error box.
  void ShowError(const std::exception& error);

  QString settingsFile_;
  QString helpFile_;
  QString derivedOutput_;  // the output name last derived from the source
  bool inEngineCall_ = false;
  bool keepingReport_ = false;  // a single run: the report's cells go to Report
  bool closePending_ = false;  // the window closes once the run has ended
  bool endAfterRun_ = false;   // started with "E": the program ends after its run
  QStringList runErrors_;      // the engine's error texts of the last call
  QStringList runMessages_;    // the texts of its message boxes, held back during the call
  uint8_t progressBeforeEnd_ = 0;  // the last percentage before the engine's closing 100 %
  QElapsedTimer pumpClock_;  // since the last PumpEvents of the engine call
  struct TPlacement {
    QWidget* widget;
    QRect windowRect;
    unsigned anchors;
  };
  QList<TPlacement> pagePlacements_;
};

// The callback handed to the engine: finds the window from the context.
int32_t ProgressCallback(int32_t code, void* payload, void* context);

// Sets the application's look: font and palette of a plain desktop program.
void ApplyDesktopLook();

}  // namespace pelorin::frontend

#endif  // PELORIN_FRONTEND_MAIN_FRM_H
