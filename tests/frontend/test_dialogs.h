// What the front-end tests share: dialogs that answer from a script and
// record what was asked, a stand-in engine behind the entry-point seam, and a
// main window whose settings live in a temporary folder.
#ifndef PELORIN_TESTS_FRONTEND_TEST_DIALOGS_H
#define PELORIN_TESTS_FRONTEND_TEST_DIALOGS_H

#include <QCheckBox>
#include <QComboBox>
#include <QDialog>
#include <QLabel>
#include <QLineEdit>
#include <QProgressBar>
#include <QPushButton>
#include <QList>
#include <QTemporaryDir>
#include <QUrl>
#include <functional>
#include <memory>

#include "frontend/dialogs.h"
#include "frontend/drag_edit.h"
#include "frontend/main_frm.h"
#include "frontend/quorix.h"
#include "frontend/tulvo_utils.h"

namespace pelorin::frontend::testing {

struct TAskedMessage {
  QString caption;
  QString text;
  TMsgIcon icon;
  QStringList buttons;
  int defaultButton;
  int escapeButton;
};

class TFakeDialogs : public TDialogs {
 public:
  TFakeDialogs() { SetDialogs(this); }
  ~TFakeDialogs() override { SetDialogs(nullptr); }

  QList<TAskedMessage> messages;
  QList<int> answers;  // answers to questions in turn; the default button when none is left
  std::function<bool(TFileDialog&)> onFileDialog = [](TFileDialog&) { return false; };
  std::function<bool(QDialog&)> onModal = [](QDialog&) { return false; };
  QString browseAnswer;
  QList<QUrl> opened;
  bool openAnswer = true;  // whether the desktop has a program for an address
  QList<QString> modalTitles;

  int MessageBox(QWidget*, const QString& caption, const QString& text, TMsgIcon icon, const QStringList& buttons,
                 int defaultButton, int escapeButton) override {
    messages.append({caption, text, icon, buttons, defaultButton, escapeButton});
    return answers.isEmpty() ? defaultButton : answers.takeFirst();
  }
  bool ExecuteFileDialog(QWidget*, TFileDialog& dialog) override { return onFileDialog(dialog); }
  QString BrowseDirectory(QWidget*, const QString&, const QString&) override { return browseAnswer; }
  bool ExecuteModal(QDialog& dialog) override {
    modalTitles.append(dialog.windowTitle());
    return onModal(dialog);
  }
  bool OpenUrl(const QUrl& url) override {
    opened.append(url);
    return openAnswer;
  }

  QStringList Texts() const {
    QStringList texts;
    for (const TAskedMessage& message : messages) texts << message.text;
    return texts;
  }
};

// A stand-in engine: the test's script gets the unscrambled block.
using TEngineScript = std::function<int32_t(const VeltraCallBlock&)>;

inline TEngineScript& CurrentScript() {
  static TEngineScript script;
  return script;
}

inline int32_t ScriptedEntry(const VeltraCallBlock* scrambled) {
  return CurrentScript()(UnscrambleCallBlock(scrambled));
}

// Installs a script for as long as it lives; the real engine again afterwards.
class TFakeEngine {
 public:
  explicit TFakeEngine(TEngineScript script) {
    CurrentScript() = std::move(script);
    RecoveryEntry = &ScriptedEntry;
  }
  ~TFakeEngine() {
    RecoveryEntry = &RunRecovery;
    CurrentScript() = nullptr;
  }
};

// Engine reports, as the engine sends them.
inline int32_t Report(const VeltraCallBlock& block, int32_t code, const void* payload = nullptr) {
  return block.callback(code, const_cast<void*>(payload), block.context);
}
inline void Progress(const VeltraCallBlock& block, uint8_t percent) { Report(block, VELTRA_CB_PROGRESS, &percent); }
inline void Log(const VeltraCallBlock& block, const char* text) { Report(block, VELTRA_CB_LOG_LINE, text); }
inline bool StopAsked(const VeltraCallBlock& block) { return Report(block, VELTRA_CB_STOP_QUERY) != 0; }

// A main window with its settings file in a fresh temporary folder.
struct TFormFixture {
  QTemporaryDir dir;
  std::unique_ptr<TMainForm> form;
  TFormFixture() : form(std::make_unique<TMainForm>(SettingsFile())) {}
  QString SettingsFile() const { return dir.filePath(QStringLiteral("pelorin.ini")); }
  QString Path(const QString& name) const { return dir.filePath(name); }
};

}  // namespace pelorin::frontend::testing

#endif  // PELORIN_TESTS_FRONTEND_TEST_DIALOGS_H
