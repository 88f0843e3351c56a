// Whether the desktop program keeps up with a long recovery. A generated
// store (25,000 messages, an attachment on every tenth) is recovered in turns
// through the main window on the offscreen platform and through the terminal
// front end, and the program prints for each front end the median wall time,
// their ratio, how long a posted event waited for the window during its run,
// and how many lines and how much heap the log box holds at the end.
//
//   desktop_run_bench [--messages N] [--rounds R] [--store PATH] [--terminal PROGRAM]
//
// The terminal front end writes its report to a file, as a script would.
// Events are posted by a second thread, one at a time, every 5 ms; the wait
// of each is the time until the window's thread handled it. The reports
// (stop queries aside) are timed on their way to the window, to tell the
// engine's silent stretches from the window's own work.
#include <malloc.h>

#include <QApplication>
#include <QElapsedTimer>
#include <QFile>
#include <QLineEdit>
#include <QPlainTextEdit>
#include <QProgressBar>
#include <QTextBlock>
#include <QTextDocument>
#include <QProcess>
#include <QPushButton>
#include <QTemporaryDir>
#include <algorithm>
#include <atomic>
#include <chrono>
#include <cstdio>
#include <thread>
#include <vector>

#include "frontend/dialogs.h"
#include "frontend/drag_edit.h"
#include "frontend/main_frm.h"
#include "frontend/quorix.h"

using namespace pelorin::frontend;

namespace {

// Answers every question with its default button and every form with Cancel.
class TSilentDialogs : public TDialogs {
 public:
  int MessageBox(QWidget*, const QString&, const QString&, TMsgIcon, const QStringList&, int defaultButton,
                 int) override {
    return defaultButton;
  }
  bool ExecuteFileDialog(QWidget*, TFileDialog&) override { return false; }
  QString BrowseDirectory(QWidget*, const QString&, const QString&) override { return QString(); }
  bool ExecuteModal(QDialog&) override { return false; }
  bool OpenUrl(const QUrl&) override { return true; }
};

using Clock = std::chrono::steady_clock;

const QEvent::Type kProbeType = static_cast<QEvent::Type>(QEvent::User + 17);

struct TProbe : QEvent {
  explicit TProbe(Clock::time_point sent) : QEvent(kProbeType), sentAt(sent) {}
  Clock::time_point sentAt;
};

// Lives on the window's thread and notes how long each probe waited, and
// where the run stood (the progress bar and the last line of the log box)
// when the longest wait ended.
class TProbeReceiver : public QObject {
 public:
  explicit TProbeReceiver(TMainForm& form) : form_(form) {}
  std::vector<double> waitsMs;
  std::atomic<bool> handled{true};
  int longestAtPercent = 0;
  QString longestAtLine;

  bool event(QEvent* event) override {
    if (event->type() != kProbeType) return QObject::event(event);
    const auto waited = Clock::now() - static_cast<TProbe*>(event)->sentAt;
    const double ms = std::chrono::duration<double, std::milli>(waited).count();
    if (waitsMs.empty() || ms > *std::max_element(waitsMs.begin(), waitsMs.end())) {
      longestAtPercent = form_.Gauge->value();
      longestAtLine = form_.txtRepairLog->document()->lastBlock().text();
    }
    waitsMs.push_back(ms);
    handled = true;
    return true;
  }

 private:
  TMainForm& form_;
};

// Posts one probe at a time while it lives.
class TProber {
 public:
  explicit TProber(TProbeReceiver& receiver) : receiver_(receiver), thread_([this] { Run(); }) {}
  ~TProber() {
    stop_ = true;
    thread_.join();
  }

 private:
  void Run() {
    while (!stop_) {
      if (receiver_.handled.exchange(false)) QCoreApplication::postEvent(&receiver_, new TProbe(Clock::now()));
      std::this_thread::sleep_for(std::chrono::milliseconds(5));
    }
  }
  TProbeReceiver& receiver_;
  std::atomic<bool> stop_{false};
  std::thread thread_;
};

double Median(std::vector<double> values) {
  std::sort(values.begin(), values.end());
  return values.empty() ? 0 : values[values.size() / 2];
}

double Percentile(std::vector<double> values, double fraction) {
  std::sort(values.begin(), values.end());
  return values.empty() ? 0 : values[std::min(values.size() - 1, size_t(fraction * double(values.size())))];
}

size_t HeapInUse() { return mallinfo2().uordblks; }

// Where the time between two reports goes: the longest stretch the engine
// worked without reporting (stop queries aside) and the longest the window
// spent on one report.
struct TReportGaps {
  VeltraProgressCallback window = nullptr;
  Clock::time_point lastReturn;
  double longestInEngineMs = 0;
  double longestInWindowMs = 0;
  QString engineGapBefore;  // the log line that ended the longest engine stretch
};
TReportGaps gaps;

double MsBetween(Clock::time_point from, Clock::time_point to) {
  return std::chrono::duration<double, std::milli>(to - from).count();
}

int32_t TimedCallback(int32_t code, void* payload, void* context) {
  if (code == VELTRA_CB_STOP_QUERY) return gaps.window(code, payload, context);
  const auto entry = Clock::now();
  if (MsBetween(gaps.lastReturn, entry) > gaps.longestInEngineMs) {
    gaps.longestInEngineMs = MsBetween(gaps.lastReturn, entry);
    gaps.engineGapBefore = code == VELTRA_CB_LOG_LINE ? QString::fromUtf8(static_cast<const char*>(payload))
                                                      : QStringLiteral("report %1").arg(code);
  }
  const int32_t answer = gaps.window(code, payload, context);
  gaps.lastReturn = Clock::now();
  gaps.longestInWindowMs = std::max(gaps.longestInWindowMs, MsBetween(entry, gaps.lastReturn));
  return answer;
}

int32_t TimedEntry(const VeltraCallBlock* scrambled) {
  VeltraCallBlock block = UnscrambleCallBlock(scrambled);
  gaps = TReportGaps();
  gaps.window = block.callback;
  gaps.lastReturn = Clock::now();
  block.callback = &TimedCallback;
  ScrambleCallBlock(&block);
  return RunRecovery(&block);
}

struct TWindowRun {
  double seconds = 0;
  std::vector<double> waitsMs;
  int longestAtPercent = 0;
  QString longestAtLine;
  qsizetype logLines = 0;
  qsizetype boxLines = 0;
  size_t logHeapBytes = 0;
};

TWindowRun RunThroughWindow(const QString& store, const QString& output, const QString& settings) {
  QFile::remove(output);
  TMainForm form(settings);
  form.show();
  QApplication::processEvents();
  form.txtSrcFile->setText(store);
  form.txtDstFile->setText(output);
  TProbeReceiver receiver(form);
  TWindowRun run;
  QElapsedTimer timer;
  {
    TProber prober(receiver);
    timer.start();
    form.btnRepair->click();
    run.seconds = double(timer.nsecsElapsed()) / 1e9;
  }
  QApplication::processEvents();
  run.waitsMs = receiver.waitsMs;
  run.longestAtPercent = receiver.longestAtPercent;
  run.longestAtLine = receiver.longestAtLine;
  run.logLines = form.LogLines().size();
  run.boxLines = form.txtRepairLog->blockCount();
  const size_t withLog = HeapInUse();
  form.txtRepairLog->clear();
  run.logHeapBytes = withLog > HeapInUse() ? withLog - HeapInUse() : 0;
  return run;
}

double RunThroughTerminal(const QString& program, const QString& store, const QString& output, const QString& report) {
  QFile::remove(output);
  QProcess process;
  process.setStandardErrorFile(report);
  QElapsedTimer timer;
  timer.start();
  process.start(program, {store, QStringLiteral("-o"), output});
  process.waitForFinished(-1);
  const double seconds = double(timer.nsecsElapsed()) / 1e9;
  if (process.exitStatus() != QProcess::NormalExit || process.exitCode() != 0)
    std::fprintf(stderr, "desktop_run_bench: %s ended with %d\n", qPrintable(program), process.exitCode());
  return seconds;
}

}  // namespace

int main(int argc, char* argv[]) {
  qputenv("QT_QPA_PLATFORM", "offscreen");
  QApplication application(argc, argv);
  ApplyDesktopLook();
  QString messages = QStringLiteral("25000");
  QString store;
  QString terminal = QStringLiteral(PELORIN_TERMINAL_FRONT_END);
  int rounds = 3;
  const QStringList arguments = application.arguments();
  for (int i = 1; i + 1 < arguments.size(); i += 2) {
    if (arguments[i] == QLatin1String("--messages")) messages = arguments[i + 1];
    else if (arguments[i] == QLatin1String("--rounds")) rounds = std::max(1, arguments[i + 1].toInt());
    else if (arguments[i] == QLatin1String("--store")) store = arguments[i + 1];
    else if (arguments[i] == QLatin1String("--terminal")) terminal = arguments[i + 1];
  }

  QTemporaryDir work;
  if (store.isEmpty()) {
    store = work.filePath(QStringLiteral("store.pst"));
    std::printf("making a store of %s messages with %s\n", qPrintable(messages), PELORIN_MKSTORE);
    QProcess make;
    make.setProcessChannelMode(QProcess::ForwardedChannels);
    make.start(QStringLiteral(PELORIN_MKSTORE),
               {store, QStringLiteral("--messages"), messages, QStringLiteral("--attachment-every"), QStringLiteral("10")});
    if (!make.waitForFinished(-1) || make.exitCode() != 0) return 1;
  }
  static TSilentDialogs silent;
  SetDialogs(&silent);
  RecoveryEntry = &TimedEntry;

  const QString output = work.filePath(QStringLiteral("recovered.pst"));
  std::vector<double> windowSeconds, terminalSeconds;
  TWindowRun last;
  for (int round = 0; round < rounds; ++round) {
    terminalSeconds.push_back(
        RunThroughTerminal(terminal, store, output, work.filePath(QStringLiteral("terminal.log"))));
    last = RunThroughWindow(store, output, work.filePath(QStringLiteral("pelorin.ini")));
    windowSeconds.push_back(last.seconds);
    std::printf("round %d: terminal %.2f s, window %.2f s\n", round + 1, terminalSeconds.back(), last.seconds);
    std::fflush(stdout);
  }

  const double window = Median(windowSeconds), term = Median(terminalSeconds);
  std::printf("terminal front end (%s): median %.2f s\n", qPrintable(terminal), term);
  std::printf("window: median %.2f s, %.3f x the terminal's\n", window, window / term);
  std::printf("posted events during the last window run: %zu, wait median %.1f ms, 99th percentile %.1f ms, "
              "longest %.1f ms (ended at %d %%, after the log line \"%s\")\n",
              last.waitsMs.size(), Median(last.waitsMs), Percentile(last.waitsMs, 0.99),
              last.waitsMs.empty() ? 0.0 : *std::max_element(last.waitsMs.begin(), last.waitsMs.end()),
              last.longestAtPercent, qPrintable(last.longestAtLine));
  std::printf("longest stretch of the engine without a report %.1f ms (before \"%s\"), "
              "longest time of the window on one report %.1f ms\n",
              gaps.longestInEngineMs, qPrintable(gaps.engineGapBefore), gaps.longestInWindowMs);
  std::printf("log: %lld lines, the box holds %lld of them in %zu heap bytes (%.0f bytes a line)\n",
              static_cast<long long>(last.logLines), static_cast<long long>(last.boxLines), last.logHeapBytes,
              last.boxLines ? double(last.logHeapBytes) / double(last.boxLines) : 0.0);
  return 0;
}
