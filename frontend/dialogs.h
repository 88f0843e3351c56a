// TDialogs is the one door through which the forms ask the user something or
// hand something to the desktop: message boxes, the open and save dialogs, the
// folder browser, modal forms and opening an address. The program uses the
// Qt implementation; tests install their own to answer deterministically.
#ifndef PELORIN_FRONTEND_DIALOGS_H
#define PELORIN_FRONTEND_DIALOGS_H

#include <QString>
#include <QStringList>
#include <QUrl>
#include <functional>

class QDialog;
class QWidget;

namespace pelorin::frontend {

enum class TMsgIcon { Information, Warning, Error, Question };

// State of an open or save dialog in the form's own terms: a filter of
// "description|patterns" pairs separated by '|' and an entry index counted
// from 1. Execute fills Files and FilterIndex on OK.
struct TFileDialog {
  enum class Kind { Open, Save };
  Kind kind = Kind::Open;
  QString filter;
  int filterIndex = 1;
  QString initialDir;
  QString fileName;
  QString defaultExt;  // applied to a name typed without extension; empty for none
  bool allowMultiSelect = false;
  QStringList files;
  // Runs whenever the user picks another filter entry (FilterIndex is already updated).
  std::function<void()> onTypeChange;
};

class TDialogs {
 public:
  virtual ~TDialogs() = default;
  // Shows text with the given buttons in order; answers the index of the
  // pressed button, or escapeButton when the box was closed otherwise.
  virtual int MessageBox(QWidget* parent, const QString& caption, const QString& text, TMsgIcon icon,
                         const QStringList& buttons, int defaultButton, int escapeButton) = 0;
  virtual bool ExecuteFileDialog(QWidget* parent, TFileDialog& dialog) = 0;
  // Answers the chosen folder, or an empty text when the user cancelled.
  virtual QString BrowseDirectory(QWidget* parent, const QString& title, const QString& start) = 0;
  // Runs a modal form; true when it was accepted.
  virtual bool ExecuteModal(QDialog& dialog) = 0;
  // Hands the address to the desktop; false when no program there took it.
  virtual bool OpenUrl(const QUrl& url) = 0;
};

// The implementation the forms use; the Qt one unless a test installed another.
TDialogs& Dialogs();
// Installs dialogs (not owned); null restores the Qt implementation.
void SetDialogs(TDialogs* dialogs);

// A message with an OK button.
void ShowMessage(QWidget* parent, const QString& caption, const QString& text, TMsgIcon icon);

// Opens the address on the desktop, or says that it could not.
void OpenOrTell(QWidget* parent, const QUrl& url);

// Qt widgets for everything.
class TQtDialogs : public TDialogs {
 public:
  int MessageBox(QWidget* parent, const QString& caption, const QString& text, TMsgIcon icon,
                 const QStringList& buttons, int defaultButton, int escapeButton) override;
  bool ExecuteFileDialog(QWidget* parent, TFileDialog& dialog) override;
  QString BrowseDirectory(QWidget* parent, const QString& title, const QString& start) override;
  bool ExecuteModal(QDialog& dialog) override;
  bool OpenUrl(const QUrl& url) override;
};

// For runs without a person at the screen (PELORIN_AUTO_ANSWER set): every
// message is written to standard output and answered with its default
// button, file dialogs and modal forms are answered with Cancel.
class TAutoDialogs : public TDialogs {
 public:
  int MessageBox(QWidget* parent, const QString& caption, const QString& text, TMsgIcon icon,
                 const QStringList& buttons, int defaultButton, int escapeButton) override;
  bool ExecuteFileDialog(QWidget*, TFileDialog&) override { return false; }
  QString BrowseDirectory(QWidget*, const QString&, const QString&) override { return QString(); }
  bool ExecuteModal(QDialog& dialog) override;
  bool OpenUrl(const QUrl&) override { return true; }
};

// Converts a "description|patterns|..." filter into Qt name filters.
QStringList QtNameFilters(const QString& filter);

}  // namespace pelorin::frontend

#endif  // PELORIN_FRONTEND_DIALOGS_H
