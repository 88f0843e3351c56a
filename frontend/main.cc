// The desktop program: the main window and the search dialog live until the
// program ends; a source file named on the command line is recovered at once.
#include <QApplication>
#include <QScreen>
#include <QTimer>

#include "frontend/common/file_size_signal.h"
#include "frontend/dialogs.h"
#include "frontend/main_frm.h"

int main(int argc, char* argv[]) {
  QApplication application(argc, argv);
  pelorin::frontend::common::IgnoreFileSizeSignal();
  pelorin::frontend::ApplyDesktopLook();
  pelorin::frontend::TAutoDialogs autoDialogs;
  if (qEnvironmentVariableIsSet("PELORIN_AUTO_ANSWER")) pelorin::frontend::SetDialogs(&autoDialogs);
  pelorin::frontend::TMainForm mainForm;
  mainForm.move(mainForm.screen()->availableGeometry().center() - mainForm.rect().center());
  mainForm.show();
  const QStringList arguments = application.arguments().mid(1);
  QTimer::singleShot(0, &mainForm, [&] { mainForm.ProcessCommandLine(arguments); });
  return application.exec();
}
