// A single run: the call block handed to the engine, the log lines around the
// engine's reports, each callback code, the result text and dialog, the stop
// request, the refusal to overwrite, and a run through the real engine.
#include <QDirIterator>
#include <QElapsedTimer>
#include <QFile>
#include <QLabel>
#include <QLineEdit>
#include <QPlainTextEdit>
#include <QProcess>
#include <QProgressBar>
#include <QPushButton>
#include <QRegularExpression>
#include <QStandardPaths>
#include <QTextBlock>
#include <QTextDocument>
#include <QTest>
#include <QThread>

#include "frontend/msg_frm.h"
#include "frontend/spinner.h"
#include "tests/frontend/test_dialogs.h"
#include "tests/support/corpus_dir.h"

using namespace pelorin::frontend;
using namespace pelorin::frontend::testing;

namespace {

const QString kSeparator(56, QLatin1Char('-'));
const QRegularExpression kConsumedTime(
    QStringLiteral("^Consumed time: \\d+ hour\\(s\\) \\d+ minute\\(s\\) \\d+ second\\(s\\) \\d+ millisecond\\(s\\)\\.$"));

// A source of known size and the window ready to run it.
struct TRunFixture : TFormFixture {
  QString source = Path(QStringLiteral("box.ost"));
  QString output = Path(QStringLiteral("box_recovered.pst"));
  TRunFixture() {
    QFile file(source);
    file.open(QIODevice::WriteOnly);
    file.write(QByteArray(12345, 'x'));
    file.close();
    form->txtSrcFile->setText(source);
  }
};

QStringList OpeningLines(const QString& source, const QString& output, const QString& size) {
  return {QStringLiteral("Start recovery process ..."), kSeparator,
          QStringLiteral("File to be recovered: '%1'; File size = %2 bytes").arg(source, size),
          QStringLiteral("Output recovered file as: '%1'").arg(output), kSeparator};
}

// Checks the closing lines (the time line by its shape; the engine's run
// counts, when it sent them, last) and answers the lines the engine's
// reports produced in between.
QStringList EngineLines(const QStringList& log, const QStringList& opening, const QString& result) {
  const bool counted = !log.isEmpty() && log.last().startsWith(QStringLiteral("Left out or taken from damaged data: "));
  const int closing = counted ? 7 : 6;
  if (log.size() < opening.size() + closing) {
    qWarning() << "log too short:" << log;
    return {QStringLiteral("<log too short>")};
  }
  if (log.mid(0, opening.size()) != opening) {
    qWarning() << "opening lines differ:" << log;
    return {QStringLiteral("<opening differs>")};
  }
  const QStringList tail = log.mid(log.size() - closing);
  if (tail[0] != kSeparator || !kConsumedTime.match(tail[1]).hasMatch() || tail[2] != kSeparator ||
      tail[3] != QStringLiteral("Recovery process completes.") || tail[4] != kSeparator || tail[5] != result) {
    qWarning() << "closing lines differ:" << tail;
    return {QStringLiteral("<closing differs>")};
  }
  return log.mid(opening.size(), log.size() - opening.size() - closing);
}

// Runs a program to its end with its output thrown away; answers its exit
// code, or -1 when it could not run or did not end within a minute.
int RunProgram(const QString& program, const QStringList& arguments) {
  QProcess process;
  process.setStandardOutputFile(QProcess::nullDevice());
  process.setStandardErrorFile(QProcess::nullDevice());
  process.start(program, arguments);
  if (!process.waitForFinished(60000) || process.exitStatus() != QProcess::NormalExit) return -1;
  return process.exitCode();
}

// pffexport writes one directory per item, named after its kind and number
// ("Message00001", "Contact00001").
int ExportedItems(const QString& exportDir) {
  int items = 0;
  for (QDirIterator it(exportDir, QDir::Dirs | QDir::NoDotAndDotDot, QDirIterator::Subdirectories); it.hasNext();) {
    static const QRegularExpression kItemDir(QStringLiteral("^(Message|Contact|Appointment|Task|Note|Meeting)\\d{5}$"));
    if (kItemDir.match(it.nextFileInfo().fileName()).hasMatch()) ++items;
  }
  return items;
}

}  // namespace

class RunTest : public QObject {
  Q_OBJECT
 private slots:
  void CallBlockCarriesTheRequest() {
    TFakeDialogs dialogs;
    TRunFixture fixture;
    TMainForm& form = *fixture.form;
    form.udPSTFileSizeLimit->setValue(321);
    form.cmbDstNDBType->setCurrentIndex(1);
    VeltraCallBlock seen{};
    int32_t sizeLimit = 0;
    QString source, output;
    TFakeEngine engine([&](const VeltraCallBlock& block) {
      seen = block;
      sizeLimit = *block.sizeLimit;
      source = QString::fromUtf8(block.sourcePath);
      output = QString::fromUtf8(block.outputPath);
      return 0;
    });
    form.btnRepair->click();
    QCOMPARE(source, fixture.source);
    QCOMPARE(output, fixture.output);
    QCOMPARE(uint32_t(seen.optionWord), form.GetRecoveryOptions());
    QCOMPARE(seen.optionWord >> 32, 0u);
    QCOMPARE(sizeLimit, 321);
    QCOMPARE(seen.context, static_cast<void*>(&form));
    QVERIFY(seen.callback == &ProgressCallback);

    // What the engine receives is scrambled byte by byte.
    VeltraCallBlock plain{};
    plain.sourcePath = "x";
    VeltraCallBlock scrambled = plain;
    ScrambleCallBlock(&scrambled);
    QCOMPARE(reinterpret_cast<const unsigned char*>(&scrambled)[sizeof(void*)], 0x5A);
    QCOMPARE(UnscrambleCallBlock(&scrambled).sourcePath, plain.sourcePath);
  }

  void LogLinesOfAFailedRun() {
    TFakeDialogs dialogs;
    TRunFixture fixture;
    TMainForm& form = *fixture.form;
    bool runningState = false;
    TFakeEngine engine([&](const VeltraCallBlock& block) {
      runningState = form.Running && form.btnRepair->text() == QStringLiteral("&Stop Recover") && form.Animate->Active();
      Progress(block, 0);
      Log(block, "Analyzing the source file ...");
      Log(block, "-");
      Log(block, "--");
      Report(block, VELTRA_CB_ERROR_TEXT, "Error 1: cannot open the source file.");
      Report(block, VELTRA_CB_IDLE);  // ignored
      Report(block, 4711, "unknown code");
      Progress(block, 37);
      return 0;
    });
    form.btnRepair->click();
    QVERIFY(runningState);
    const QString result = QStringLiteral("Fail to recover file '%1'!").arg(fixture.source);
    const QStringList between =
        EngineLines(form.LogLines(), OpeningLines(fixture.source, fixture.output, QStringLiteral("12,345")), result);
    QCOMPARE(between, QStringList({"Analyzing the source file ...", kSeparator, "--", kSeparator,
                                   "Error 1: cannot open the source file.", kSeparator}));
    QCOMPARE(form.Gauge->value(), 37);  // the bar keeps the last percentage
    QCOMPARE(dialogs.messages.size(), 1);
    QCOMPARE(dialogs.messages[0].caption, QStringLiteral("Information"));
    QCOMPARE(dialogs.messages[0].text, result);
    QVERIFY(!form.Running);
    QCOMPARE(form.btnRepair->text(), QStringLiteral("&Start Recover"));
    QVERIFY(!form.Animate->Active());
    QCOMPARE(form.RecoveredCount, 0);
  }

  void SuccessShowsResultDialogWithCount() {
    TFakeDialogs dialogs;
    TRunFixture fixture;
    TMainForm& form = *fixture.form;
    QString dialogText;
    dialogs.onModal = [&](QDialog& dialog) {
      if (auto* message = qobject_cast<TMsgForm*>(&dialog)) dialogText = message->labMsg->text();
      return true;
    };
    TFakeEngine engine([&](const VeltraCallBlock& block) {
      const int32_t count = 1234;
      Report(block, VELTRA_CB_RESULT_COUNT, &count);
      Progress(block, 100);
      return 1;
    });
    form.btnRepair->click();
    const QString result = QStringLiteral(
                               "1234 items in file '%1' is recoverable. Normal recovered items are put in their "
                               "original folders. Lost and found items are put in Recovered_GroupXXX folders.")
                               .arg(fixture.source);
    QCOMPARE(form.LogLines().last(), result);
    QCOMPARE(dialogs.modalTitles, QStringList({"Information"}));
    QCOMPARE(dialogText,
             result + QStringLiteral(" Or use Outlook to open the recovered PST file and see the recovered items in it."));
    QVERIFY(dialogs.messages.isEmpty());
    QCOMPARE(form.RecoveredCount, 0);
  }

  void RunCountsAreTheLogsLastLine() {
    TFakeDialogs dialogs;
    TRunFixture fixture;
    TMainForm& form = *fixture.form;
    TFakeEngine engine([&](const VeltraCallBlock& block) {
      Report(block, VELTRA_CB_RUN_COUNTS, "unmapped_named_values=3;nodes_placed_from_evidence=12");
      const int32_t count = 5;
      Report(block, VELTRA_CB_RESULT_COUNT, &count);
      Progress(block, 100);
      return 1;
    });
    form.btnRepair->click();
    QCOMPARE(form.LogLines().last(),
             QStringLiteral("Left out or taken from damaged data: unmapped_named_values=3; nodes_placed_from_evidence=12"));
  }

  void MessageBoxCodeShowsInformation() {
    TFakeDialogs dialogs;
    TRunFixture fixture;
    TFakeEngine engine([&](const VeltraCallBlock& block) {
      Report(block, VELTRA_CB_MESSAGE_BOX, "Outlook is missing.");
      return 0;
    });
    fixture.form->btnRepair->click();
    QCOMPARE(dialogs.messages.size(), 2);
    QCOMPARE(dialogs.messages[0].text, QStringLiteral("Outlook is missing."));
    QCOMPARE(dialogs.messages[0].caption, QStringLiteral("Information"));
    QCOMPARE(dialogs.messages[0].icon, TMsgIcon::Information);
  }

  void StopRequestDuringARun() {
    TFakeDialogs dialogs;
    TRunFixture fixture;
    TMainForm& form = *fixture.form;
    int progressReports = 0;
    TFakeEngine engine([&](const VeltraCallBlock& block) {
      for (uint8_t percent = 0; percent < 100; percent += 10) {
        if (StopAsked(block)) return 0;
        // The user presses the button; the click arrives while events are pumped.
        if (percent == 30) QMetaObject::invokeMethod(form.btnRepair, "click", Qt::QueuedConnection);
        Progress(block, percent);
        ++progressReports;
      }
      return 1;
    });
    form.btnRepair->click();
    QCOMPARE(progressReports, 4);
    QCOMPARE(form.LogLines().last(), QStringLiteral("User aborts the recovery process"));
    QCOMPARE(dialogs.Texts(), QStringList({"User aborts the recovery process"}));
    QVERIFY(dialogs.modalTitles.isEmpty());
    QVERIFY(!form.Running);
    QCOMPARE(form.btnRepair->text(), QStringLiteral("&Start Recover"));
  }

  void StopAfterTheLastStopQueryStillAborts() {
    TFakeDialogs dialogs;
    TRunFixture fixture;
    TMainForm& form = *fixture.form;
    bool stopAskedEarly = true;
    TFakeEngine engine([&](const VeltraCallBlock& block) {
      stopAskedEarly = StopAsked(block);
      const int32_t count = 5;
      Report(block, VELTRA_CB_RESULT_COUNT, &count);
      QMetaObject::invokeMethod(form.btnRepair, "click", Qt::QueuedConnection);
      Progress(block, 100);
      return 1;  // success, but the user asked to stop
    });
    form.btnRepair->click();
    QVERIFY(!stopAskedEarly);
    QCOMPARE(form.LogLines().last(),
             QStringLiteral("User aborts the recovery process. The recovered file holds 5 items and is valid."));
    QVERIFY(dialogs.modalTitles.isEmpty());
  }

  // Enter starts a run from whichever control has it; pressed during a run,
  // anywhere, it neither starts a second run nor stops the one going on.
  void EnterStartsARunAndNeverStopsOne() {
    TFakeDialogs dialogs;
    TRunFixture fixture;
    TMainForm& form = *fixture.form;
    int calls = 0;
    int stops = 0;
    TFakeEngine engine([&](const VeltraCallBlock& block) {
      ++calls;
      for (QWidget* target : {static_cast<QWidget*>(form.btnRepair), static_cast<QWidget*>(form.txtSrcFile),
                              static_cast<QWidget*>(form.btnRepairFiles), static_cast<QWidget*>(&form)}) {
        QMetaObject::invokeMethod(&form, [target] { QTest::keyClick(target, Qt::Key_Return); }, Qt::QueuedConnection);
        Progress(block, 50);
        if (StopAsked(block)) ++stops;
      }
      return 1;
    });
    const QList<QWidget*> targets = {form.txtSrcFile, form.btnRepair, form.txtRepairLog, &form};
    for (QWidget* target : targets) QTest::keyClick(target, Qt::Key_Enter);
    QCOMPARE(calls, int(targets.size()));
    QCOMPARE(stops, 0);
    QCOMPARE(dialogs.modalTitles.size(), targets.size());
    QVERIFY(!form.Running);

    // Without an output path the start button is disabled, and so is Enter.
    form.txtDstFile->setText(QStringLiteral(" "));
    QTest::keyClick(form.txtSrcFile, Qt::Key_Return);
    QCOMPARE(calls, int(targets.size()));
  }

  void RefusedOverwriteAbortsBeforeTheEngine() {
    TFakeDialogs dialogs;
    TRunFixture fixture;
    TMainForm& form = *fixture.form;
    QFile(fixture.output).open(QIODevice::WriteOnly);
    bool engineCalled = false;
    TFakeEngine engine([&](const VeltraCallBlock&) {
      engineCalled = true;
      return 1;
    });
    dialogs.answers = {1};  // No
    form.btnRepair->click();
    QVERIFY(!engineCalled);
    QCOMPARE(dialogs.messages.size(), 1);
    QCOMPARE(dialogs.messages[0].caption, QStringLiteral("Confirm"));
    QCOMPARE(dialogs.messages[0].icon, TMsgIcon::Warning);
    QCOMPARE(dialogs.messages[0].buttons, QStringList({"&Yes", "&No"}));
    QCOMPARE(dialogs.messages[0].text, QStringLiteral("A file named '%1' already exists. Overwrite it?").arg(fixture.output));
    QCOMPARE(form.LogLines(), QStringList({"Start recovery process ...", kSeparator, "Recovery process is aborted."}));
    QVERIFY(!form.Running);
    QCOMPARE(form.btnRepair->text(), QStringLiteral("&Start Recover"));

    dialogs.answers = {0};  // Yes
    form.btnRepair->click();
    QVERIFY(engineCalled);
  }

  void MissingSourceIsLoggedWithSizeZero() {
    TFakeDialogs dialogs;
    TFormFixture fixture;
    TMainForm& form = *fixture.form;
    const QString source = fixture.Path(QStringLiteral("gone.ost"));
    form.txtSrcFile->setText(source);
    TFakeEngine engine([](const VeltraCallBlock&) { return 0; });
    form.btnRepair->click();
    QCOMPARE(form.LogLines().value(2), QStringLiteral("File to be recovered: '%1'; File size = 0 bytes").arg(source));
  }

  void CloseRequestWaitsForTheEngine() {
    TFakeDialogs dialogs;
    TRunFixture fixture;
    TMainForm& form = *fixture.form;
    form.show();
    bool visibleAfterRequest = false;
    TFakeEngine engine([&](const VeltraCallBlock& block) {
      Report(block, VELTRA_CB_FATAL_INIT);
      Progress(block, 50);
      visibleAfterRequest = form.isVisible();
      return 0;
    });
    form.btnRepair->click();
    QVERIFY(visibleAfterRequest);
    QTRY_VERIFY(!form.isVisible());
  }

  void LongLogKeepsTheBoxBoundedAndTheSavedLogWhole() {
    TFakeDialogs dialogs;
    TRunFixture fixture;
    TMainForm& form = *fixture.form;
    const int engineLines = TRunLog::kBoxLines + 500;
    TFakeEngine engine([&](const VeltraCallBlock& block) {
      Progress(block, 70);
      for (int line = 0; line < engineLines; ++line) Log(block, QByteArray::number(line).constData());
      return 0;
    });
    form.btnRepair->click();
    QCOMPARE(form.txtRepairLog->blockCount(), TRunLog::kBoxLines);
    const QString result = QStringLiteral("Fail to recover file '%1'!").arg(fixture.source);
    QCOMPARE(form.txtRepairLog->document()->lastBlock().text(), result);
    const QStringList between =
        EngineLines(form.LogLines(), OpeningLines(fixture.source, fixture.output, QStringLiteral("12,345")), result);
    QCOMPARE(between.size(), engineLines);
    QCOMPARE(between.first(), QStringLiteral("0"));
    QCOMPARE(between.last(), QString::number(engineLines - 1));

    // The next run starts with an empty log.
    TFakeEngine quiet([](const VeltraCallBlock&) { return 0; });
    form.btnRepair->click();
    QCOMPARE(form.LogLines().size(), 11);
  }

  void WindowAnswersWhileItemsAreWritten() {
    TFakeDialogs dialogs;
    TRunFixture fixture;
    TMainForm& form = *fixture.form;
    bool stopSeen = false;
    QString boxLineWhenStopSeen;
    TFakeEngine engine([&](const VeltraCallBlock& block) {
      Progress(block, 70);
      // The user presses Stop while the engine writes items: only log lines arrive.
      QMetaObject::invokeMethod(form.btnRepair, "click", Qt::QueuedConnection);
      QElapsedTimer writing;
      writing.start();
      while (!stopSeen && !writing.hasExpired(40 * TMainForm::kPumpIntervalMs)) {
        Log(block, "Recover message 'x' ...");
        QThread::usleep(100);  // an item's writing
        stopSeen = !form.Running;
      }
      boxLineWhenStopSeen = form.txtRepairLog->document()->lastBlock().text();
      return StopAsked(block) ? 0 : 1;
    });
    form.btnRepair->click();
    QVERIFY(stopSeen);
    // The lines gathered until then were in the box before the click was handled.
    QCOMPARE(boxLineWhenStopSeen, QStringLiteral("Recover message 'x' ..."));
    QCOMPARE(form.LogLines().last(), QStringLiteral("User aborts the recovery process"));
  }

  void RunThroughTheRealEngine_data() {
    QTest::addColumn<QString>("store");
    QTest::newRow("offline folder file") << QStringLiteral("sample-unicode.ost");
    QTest::newRow("personal folder file with attached messages and contacts") << QStringLiteral("mixed-items.pst");
  }

  void RunThroughTheRealEngine() {
    QFETCH(QString, store);
    const QString corpus = QString::fromStdString((pelorin::test::corpusDir() / store.toStdString()).string());
    if (!QFile::exists(corpus)) {
      const std::string absence = pelorin::test::corpusAbsence(store.toStdString());
      if (!qEnvironmentVariableIsEmpty("PELORIN_CI")) QFAIL(absence.c_str());
      QSKIP(absence.c_str());
    }
    TFakeDialogs dialogs;
    QString dialogText;
    dialogs.onModal = [&](QDialog& dialog) {
      if (auto* message = qobject_cast<TMsgForm*>(&dialog)) dialogText = message->labMsg->text();
      return true;
    };
    TFormFixture fixture;
    TMainForm& form = *fixture.form;
    const QString source = fixture.Path(QStringLiteral("mailbox.ost"));
    QVERIFY(QFile::copy(corpus, source));
    form.txtSrcFile->setText(source);
    const QString output = form.txtDstFile->text();

    // The real entry point, watched for its answer and its count.
    static int32_t answer = -1;
    static int32_t reportedCount = 0;
    static VeltraProgressCallback formCallback = nullptr;
    struct TWatch {
      static int32_t Callback(int32_t code, void* payload, void* context) {
        if (code == VELTRA_CB_RESULT_COUNT) reportedCount = *static_cast<const int32_t*>(payload);
        return formCallback(code, payload, context);
      }
      static int32_t Entry(const VeltraCallBlock* scrambled) {
        VeltraCallBlock block = UnscrambleCallBlock(scrambled);
        formCallback = block.callback;
        block.callback = &Callback;
        ScrambleCallBlock(&block);
        answer = RunRecovery(&block);
        return answer;
      }
    };
    RecoveryEntry = &TWatch::Entry;
    form.btnRepair->click();
    RecoveryEntry = &RunRecovery;

    QCOMPARE(answer, 1);
    QVERIFY(reportedCount > 0);
    const QString result = QStringLiteral("%1 items in file '%2' is recoverable. Normal recovered items are put in their "
                                          "original folders. Lost and found items are put in Recovered_GroupXXX folders.")
                               .arg(reportedCount)
                               .arg(source);
    const QStringList opening = OpeningLines(source, output, FormatThousands(QFileInfo(source).size()));
    const QStringList between = EngineLines(form.LogLines(), opening, result);
    QCOMPARE(between.value(0), QStringLiteral("Analyzing the source file ..."));
    QVERIFY(between.size() > reportedCount / 2);  // a line per recovered folder and message
    QCOMPARE(dialogs.modalTitles, QStringList({"Information"}));
    QVERIFY(dialogText.startsWith(result));
    QVERIFY(!form.Running);

    // The output is a valid PST that an independent reader exports.
    QCOMPARE(RunProgram(QStringLiteral(PELORIN_PSTCHECK), {QStringLiteral("--quiet"), output}), 0);
    if (QStandardPaths::findExecutable(QStringLiteral("pffexport")).isEmpty()) {
      if (!qEnvironmentVariableIsEmpty("PELORIN_CI")) QFAIL("pffexport is not installed under CI");
      QSKIP("pffexport is not installed");
    }
    const QString exported = fixture.Path(QStringLiteral("exported"));
    QCOMPARE(RunProgram(QStringLiteral("pffexport"),
                        {QStringLiteral("-q"), QStringLiteral("-m"), QStringLiteral("items"), QStringLiteral("-t"),
                         exported, output}),
             0);
    QVERIFY(ExportedItems(exported + QStringLiteral(".export")) > 0);
  }
};

QTEST_MAIN(RunTest)
#include "run_test.moc"
