// Opens every page and dialog of the desktop program and saves a picture of
// each into the directory given as the first argument. Runs the real engine
// on a copy of the sample store given as the second argument for the
// "during" and "after" pictures of a recovery and its result dialog, on an
// empty file for the message of a failure, on both in a batch, and a dry run
// on the damaged store given as the third for the report of recoverable
// items; ends with status 1 when a run recovers nothing.
#include <QApplication>
#include <QCheckBox>
#include <QComboBox>
#include <QLineEdit>
#include <QProgressBar>
#include <QDir>
#include <QFile>
#include <QImage>
#include <QList>
#include <QMessageBox>
#include <QPushButton>
#include <QStyle>
#include <QTabWidget>
#include <QTemporaryDir>
#include <QTreeWidget>
#include <cstdio>

#include "frontend/dialogs.h"
#include "frontend/drag_edit.h"
#include "frontend/logdlg.h"
#include "frontend/main_frm.h"
#include "frontend/quorix.h"
#include "frontend/search_frm.h"

using namespace pelorin::frontend;

namespace {

QString outputDir;
TMainForm* mainForm = nullptr;

void Save(QWidget* widget, const QString& name) {
  QApplication::processEvents();
  const QString path = outputDir + QLatin1Char('/') + name + QStringLiteral(".png");
  if (!widget->grab().save(path)) std::fprintf(stderr, "screenshots: cannot write %s\n", qPrintable(path));
  else std::printf("screenshots: %s\n", qPrintable(path));
}

// Dialogs that show themselves long enough to be photographed.
class TPhotoDialogs : public TDialogs {
 public:
  QString nextName;  // picture name for the next dialog; empty: answer without a picture

  int MessageBox(QWidget* parent, const QString& caption, const QString& text, TMsgIcon icon, const QStringList& buttons,
                 int defaultButton, int) override {
    if (!nextName.isEmpty()) {
      const QMessageBox::Icon icons[] = {QMessageBox::Information, QMessageBox::Warning, QMessageBox::Critical,
                                         QMessageBox::Question};
      QMessageBox box(icons[int(icon)], caption, text, QMessageBox::NoButton, parent);
      for (const QString& label : buttons) box.addButton(label, QMessageBox::ActionRole);
      box.show();
      Save(&box, std::exchange(nextName, QString()));
    }
    return defaultButton;
  }
  bool ExecuteFileDialog(QWidget*, TFileDialog&) override { return false; }
  QString BrowseDirectory(QWidget*, const QString&, const QString&) override { return QString(); }
  bool ExecuteModal(QDialog& dialog) override {
    if (!nextName.isEmpty()) {
      dialog.show();
      Save(&dialog, std::exchange(nextName, QString()));
      dialog.hide();
    }
    return false;
  }
  bool OpenUrl(const QUrl&) override { return true; }
};

TPhotoDialogs photoDialogs;

// Pictures taken while the engine writes the output, one at each log line
// with the lines so far shown in the log box; the one from the middle of the
// writing shows the bar on its way from 70% to 100%.
VeltraProgressCallback realCallback = nullptr;
QList<QImage> whileWriting;
int32_t engineAnswer = 0;

int32_t WatchingCallback(int32_t code, void* payload, void* context) {
  const int32_t answer = realCallback(code, payload, context);
  const int percent = mainForm->Gauge->value();
  if (code == VELTRA_CB_LOG_LINE && percent > 70 && percent < 100) {
    mainForm->RunLog->Flush();
    whileWriting.append(mainForm->grab().toImage());
  }
  return answer;
}

int32_t WatchedRecovery(const VeltraCallBlock* scrambled) {
  VeltraCallBlock block = UnscrambleCallBlock(scrambled);
  realCallback = block.callback;
  block.callback = &WatchingCallback;
  ScrambleCallBlock(&block);
  engineAnswer = RunRecovery(&block);
  return engineAnswer;
}

}  // namespace

int main(int argc, char* argv[]) {
  QApplication application(argc, argv);
  if (argc != 4) {
    std::fprintf(stderr, "usage: %s OUTPUT_DIR SOURCE_STORE DAMAGED_STORE\n", argv[0]);
    return 2;
  }
  outputDir = QString::fromLocal8Bit(argv[1]);
  const QString sourceStore = QString::fromLocal8Bit(argv[2]);
  const QString damagedStore = QString::fromLocal8Bit(argv[3]);
  QTemporaryDir work;
  ApplyDesktopLook();
  SetDialogs(&photoDialogs);
  RecoveryEntry = &WatchedRecovery;

  TMainForm form(work.filePath(QStringLiteral("pelorin.ini")));
  mainForm = &form;
  form.show();
  Save(&form, QStringLiteral("main-empty"));

  // A single run on a copy of a sample store, with its result dialog.
  const QString source = work.filePath(QStringLiteral("mailbox.ost"));
  QFile::copy(sourceStore, source);
  form.txtSrcFile->setText(source);
  Save(&form, QStringLiteral("main-ready"));
  photoDialogs.nextName = QStringLiteral("result-dialog");
  form.btnRepairClick();
  if (engineAnswer == 0) {
    std::fprintf(stderr, "screenshots: the engine recovered nothing from %s\n", qPrintable(sourceStore));
    return 1;
  }
  if (whileWriting.isEmpty()) {
    std::fprintf(stderr, "screenshots: no progress while %s was written\n", qPrintable(sourceStore));
    return 1;
  }
  whileWriting[whileWriting.size() / 2].save(outputDir + QStringLiteral("/main-running.png"));
  Save(&form, QStringLiteral("main-finished"));
  // The window made larger: the log box and the path boxes take the room.
  form.resize(760, 470);
  Save(&form, QStringLiteral("main-larger"));
  form.resize(form.minimumSize());

  // The question before an existing output is overwritten.
  QFile(form.txtDstFile->text()).open(QIODevice::WriteOnly);
  photoDialogs.nextName = QStringLiteral("overwrite-question");
  form.btnRepairClick();

  // A dry run on a damaged store opens the report of recoverable items.
  form.txtSrcFile->setText(damagedStore);
  form.chkListOnly->setChecked(true);
  photoDialogs.nextName = QStringLiteral("report-window");
  form.btnRepairClick();
  if (!photoDialogs.nextName.isEmpty()) {
    std::fprintf(stderr, "screenshots: no report of recoverable items from %s\n", qPrintable(damagedStore));
    return 1;
  }
  // A file that holds no store: the failure says why.
  const QString empty = work.filePath(QStringLiteral("empty.ost"));
  QFile(empty).open(QIODevice::WriteOnly);
  form.txtSrcFile->setText(empty);
  photoDialogs.nextName = QStringLiteral("failure-message");
  form.btnRepairClick();
  form.txtSrcFile->setText(source);

  // A batch into a folder of its own: a store that comes back, an empty file and a missing one.
  form.pcMain->setCurrentWidget(form.tsBatch);
  const QString recovered = work.filePath(QStringLiteral("recovered"));
  QDir().mkdir(recovered);
  form.txtBatchDir->setText(recovered);
  for (const QString& file : {source, empty, work.filePath(QStringLiteral("gone.ost"))}) form.AddFileToList(file);
  form.btnRepairFilesClick();
  Save(&form, QStringLiteral("batch"));
  form.pcMain->setCurrentWidget(form.tsOptions);
  Save(&form, QStringLiteral("options"));
  form.pcMain->setCurrentWidget(form.tsAdvOptions);
  Save(&form, QStringLiteral("advanced-options"));
  // The links as an installation shows them: the help page and the README
  // of the source tree, two folders above the pictures.
  const QDir sourceTree(outputDir + QStringLiteral("/../.."));
  form.SetAboutLinks(sourceTree.filePath(QStringLiteral("frontend/pelorin.html")),
                     sourceTree.filePath(QStringLiteral("README.md")));
  form.pcMain->setCurrentWidget(form.tsAbout);
  Save(&form, QStringLiteral("about"));
  form.pcMain->setCurrentWidget(form.tsRepair);

  // The search dialog after a search in the work folder.
  TSearchForm& search = *form.SearchForm;
  search.show();
  Save(&search, QStringLiteral("search-empty"));
  search.cmbDirectory->setEditText(work.path());
  search.Button1Click();
  if (search.fl->topLevelItemCount() > 0) search.fl->topLevelItem(0)->setSelected(true);
  Save(&search, QStringLiteral("search-results"));
  search.pcSearch->setCurrentIndex(1);
  search.cbModified->click();
  Save(&search, QStringLiteral("search-dates"));
  search.pcSearch->setCurrentIndex(2);
  search.cbFileAttr->click();
  Save(&search, QStringLiteral("search-size-attributes"));
  search.hide();

  // The log's save dialog with its check box.
  form.SaveLogDialog->setDirectory(work.path());
  form.SaveLogDialog->show();
  form.SaveLogDialog->resize(640, 420);
  Save(form.SaveLogDialog, QStringLiteral("save-log"));
  form.SaveLogDialog->hide();
  return 0;
}
