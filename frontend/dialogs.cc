#include "frontend/dialogs.h"

#include <QDesktopServices>
#include <QDialog>
#include <QFileDialog>
#include <QLabel>
#include <cstdio>

#include "frontend/consts.h"
#include <QMessageBox>
#include <QPushButton>

namespace pelorin::frontend {

namespace {

TDialogs* installed = nullptr;

QMessageBox::Icon ToQtIcon(TMsgIcon icon) {
  switch (icon) {
    case TMsgIcon::Information: return QMessageBox::Information;
    case TMsgIcon::Warning: return QMessageBox::Warning;
    case TMsgIcon::Error: return QMessageBox::Critical;
    case TMsgIcon::Question: return QMessageBox::Question;
  }
  return QMessageBox::NoIcon;
}

}  // namespace

TDialogs& Dialogs() {
  static TQtDialogs qtDialogs;
  return installed ? *installed : qtDialogs;
}

void SetDialogs(TDialogs* dialogs) { installed = dialogs; }

void ShowMessage(QWidget* parent, const QString& caption, const QString& text, TMsgIcon icon) {
  Dialogs().MessageBox(parent, caption, text, icon, {QLatin1String(kButtonOk)}, 0, 0);
}

void OpenOrTell(QWidget* parent, const QUrl& url) {
  if (Dialogs().OpenUrl(url)) return;
  const QString shown = url.isLocalFile() ? url.toLocalFile() : url.toString();
  ShowMessage(parent, QLatin1String(kCaptionError), QString::fromLatin1(kCannotOpenLink).arg(shown), TMsgIcon::Error);
}

QStringList QtNameFilters(const QString& filter) {
  // Qt takes the patterns from the parentheses at the end of a name filter;
  // "*.*" would hide files without a dot on this system, so it becomes "*".
  const QStringList parts = filter.split(QLatin1Char('|'));
  QStringList names;
  for (qsizetype i = 0; i + 1 < parts.size(); i += 2) {
    QString description = parts[i];
    QString patterns = parts[i + 1];
    // The description may show the patterns as they stand or as Qt shows them.
    const QString givenPatterns = QStringLiteral("(%1)").arg(patterns);
    patterns.replace(QLatin1Char(';'), QLatin1Char(' '));
    const QString shownPatterns = QStringLiteral("(%1)").arg(patterns);
    for (const QString& shown : {givenPatterns, shownPatterns}) {
      if (description.endsWith(shown)) description.chop(shown.size());
    }
    if (patterns == QLatin1String("*.*")) patterns = QStringLiteral("*");
    names << QStringLiteral("%1 (%2)").arg(description.trimmed(), patterns);
  }
  return names;
}

int TQtDialogs::MessageBox(QWidget* parent, const QString& caption, const QString& text, TMsgIcon icon,
                           const QStringList& buttons, int defaultButton, int escapeButton) {
  QMessageBox box(ToQtIcon(icon), caption, text, QMessageBox::NoButton, parent);
  QList<QPushButton*> pushButtons;
  for (const QString& label : buttons) pushButtons << box.addButton(label, QMessageBox::ActionRole);
  if (defaultButton >= 0 && defaultButton < pushButtons.size()) box.setDefaultButton(pushButtons[defaultButton]);
  if (escapeButton >= 0 && escapeButton < pushButtons.size()) box.setEscapeButton(pushButtons[escapeButton]);
  box.exec();
  const qsizetype pressed = pushButtons.indexOf(qobject_cast<QPushButton*>(box.clickedButton()));
  return pressed >= 0 ? int(pressed) : escapeButton;
}

bool TQtDialogs::ExecuteFileDialog(QWidget* parent, TFileDialog& dialog) {
  QFileDialog fileDialog(parent);
  fileDialog.setOption(QFileDialog::DontUseNativeDialog);
  const bool open = dialog.kind == TFileDialog::Kind::Open;
  fileDialog.setAcceptMode(open ? QFileDialog::AcceptOpen : QFileDialog::AcceptSave);
  fileDialog.setFileMode(open ? (dialog.allowMultiSelect ? QFileDialog::ExistingFiles : QFileDialog::ExistingFile)
                              : QFileDialog::AnyFile);
  fileDialog.setOption(QFileDialog::DontConfirmOverwrite, open);
  const QStringList names = QtNameFilters(dialog.filter);
  fileDialog.setNameFilters(names);
  if (dialog.filterIndex >= 1 && dialog.filterIndex <= names.size())
    fileDialog.selectNameFilter(names[dialog.filterIndex - 1]);
  if (!dialog.initialDir.isEmpty()) fileDialog.setDirectory(dialog.initialDir);
  if (!dialog.fileName.isEmpty()) fileDialog.selectFile(dialog.fileName);
  fileDialog.setDefaultSuffix(dialog.defaultExt);
  QObject::connect(&fileDialog, &QFileDialog::filterSelected, [&](const QString& name) {
    dialog.filterIndex = int(names.indexOf(name)) + 1;
    if (dialog.onTypeChange) dialog.onTypeChange();
    fileDialog.setDefaultSuffix(dialog.defaultExt);
  });
  if (fileDialog.exec() != QDialog::Accepted) return false;
  dialog.files = fileDialog.selectedFiles();
  dialog.filterIndex = int(names.indexOf(fileDialog.selectedNameFilter())) + 1;
  dialog.fileName = dialog.files.value(0);
  dialog.initialDir = fileDialog.directory().absolutePath();  // the next opening starts where this one ended
  return !dialog.files.isEmpty();
}

QString TQtDialogs::BrowseDirectory(QWidget* parent, const QString& title, const QString& start) {
  return QFileDialog::getExistingDirectory(parent, title, start, QFileDialog::ShowDirsOnly | QFileDialog::DontUseNativeDialog);
}

bool TQtDialogs::ExecuteModal(QDialog& dialog) { return dialog.exec() == QDialog::Accepted; }

bool TQtDialogs::OpenUrl(const QUrl& url) { return QDesktopServices::openUrl(url); }

int TAutoDialogs::MessageBox(QWidget*, const QString& caption, const QString& text, TMsgIcon, const QStringList&,
                             int defaultButton, int) {
  std::printf("%s: %s\n", caption.toUtf8().constData(), text.toUtf8().constData());
  std::fflush(stdout);
  return defaultButton;
}

bool TAutoDialogs::ExecuteModal(QDialog& dialog) {
  // A form that only tells something (the result dialog) is written out.
  for (const QLabel* label : dialog.findChildren<QLabel*>()) {
    if (label->wordWrap()) std::printf("%s: %s\n", dialog.windowTitle().toUtf8().constData(), label->text().toUtf8().constData());
  }
  std::fflush(stdout);
  return false;
}

}  // namespace pelorin::frontend
