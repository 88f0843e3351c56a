// A single run: the call block handed to the engine, the log lines around the
// engine's reports, each callback code, the result text and dialog with what
// the output holds, the reason of a failure, the stop request and closing the
// window during a run, the refusals to overwrite, and runs through the real
// engine.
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
#include <unistd.h>

#include "frontend/msg_frm.h"
#include "frontend/spinner.h"
#include "tests/frontend/test_dialogs.h"
#include "tests/support/corpus_dir.h"

using namespace pelorin::frontend;
using namespace pelorin::frontend::testing;

namespace {

// The line of 56 dashes that frames the log's sections. The window also writes it when the engine
// logs a single "-".
const QString kSeparator(56, QLatin1Char('-'));
// The time differs from run to run, so this line is matched by its shape, anchored at both ends.
const QRegularExpression kConsumedTime(
    QStringLiteral("^Consumed time: \\d+ hour\\(s\\) \\d+ minute\\(s\\) \\d+ second\\(s\\) \\d+ millisecond\\(s\\)\\.$"));

// A source of known size and the window ready to run it.
struct TRunFixture : TFormFixture {
  QString source = Path(QStringLiteral("box.ost"));
  // The name the window is expected to derive from box.ost. It is not entered anywhere, so
  // comparing against it tests the derivation too.
  QString output = Path(QStringLiteral("box_recovered.pst"));
  TRunFixture() {
    QFile file(source);
    file.open(QIODevice::WriteOnly);
    // 12345 bytes make the log show "12,345", which brings the grouping of thousands into the
    // check.
    file.write(QByteArray(12345, 'x'));
    file.close();
    form->txtSrcFile->setText(source);
  }
};

// The five lines that precede anything from the engine. The size is passed as text, already
// grouped.
QStringList OpeningLines(const QString& source, const QString& output, const QString& size) {
  return {QStringLiteral("Start recovery process ..."), kSeparator,
          QStringLiteral("File to be recovered: '%1'; File size = %2 bytes").arg(source, size),
          QStringLiteral("Output recovered file as: '%1'").arg(output), kSeparator};
}

// Checks the closing lines up to the result (the time line by its shape)
// and answers the lines the engine's reports produced in between. After the
// result may come a reason of the window's own and the run counts.
QStringList EngineLines(const QStringList& log, const QStringList& opening, const QString& result) {
  const qsizetype resultAt = log.lastIndexOf(result);
  if (resultAt < opening.size() + 5 || log.size() - resultAt > 3) {
    qWarning() << "no result line where it belongs:" << log;
    return {QStringLiteral("<result missing>")};
  }
  if (log.mid(0, opening.size()) != opening) {
    qWarning() << "opening lines differ:" << log;
    return {QStringLiteral("<opening differs>")};
  }
  const QStringList tail = log.mid(resultAt - 5, 5);
  if (tail[0] != kSeparator || !kConsumedTime.match(tail[1]).hasMatch() || tail[2] != kSeparator ||
      tail[3] != QStringLiteral("Recovery process completes.") || tail[4] != kSeparator) {
    qWarning() << "closing lines differ:" << tail;
    return {QStringLiteral("<closing differs>")};
  }
  return log.mid(opening.size(), resultAt - 5 - opening.size());
}

// Creates a file, as the engine leaves an output behind.
void Touch(const QString& path) { QFile(path).open(QIODevice::WriteOnly); }

// The engine's report of a run, as it sends it: for each volume, that many messages written into it.
void SendReport(const VeltraCallBlock& block, const QList<QPair<QString, int>>& rowsByVolume) {
  const char* const captions[] = VELTRA_REPORT_CAPTIONS;
  const int32_t columns = VELTRA_REPORT_COLUMN_COUNT;
  Report(block, VELTRA_CB_REPORT_COLUMNS, &columns);
  for (const char* caption : captions) Report(block, VELTRA_CB_REPORT_CELL, caption);
  for (const auto& [volume, rows] : rowsByVolume) {
    const QByteArray volumeCell = volume.toUtf8();
    for (int row = 0; row < rows; ++row) {
      for (int column = 0; column < VELTRA_REPORT_COLUMN_COUNT; ++column)
        Report(block, VELTRA_CB_REPORT_CELL, column == 3 ? volumeCell.constData() : "x");
    }
  }
}

// Runs a program to its end with its output thrown away; answers its exit
// code, or -1 when it could not run or did not end within a minute.
int RunProgram(const QString& program, const QStringList& arguments) {
  QProcess process;
  process.setStandardOutputFile(QProcess::nullDevice());
  process.setStandardErrorFile(QProcess::nullDevice());
  process.start(program, arguments);
  // The wait also fails when the program could not be started. A crash ends the process without a
  // normal exit status, so it answers -1 as well and cannot pass for exit code 0.
  if (!process.waitForFinished(60000) || process.exitStatus() != QProcess::NormalExit) return -1;
  return process.exitCode();
}

// pffexport writes one directory per item, named after its kind and number
// ("Message00001", "Contact00001").
int ExportedItems(const QString& exportDir) {
  // Walks all levels, since items lie inside folder directories and may hold further items. Folder
  // names do not match the pattern, which wants a known kind followed by exactly five digits.
  int items = 0;
  for (QDirIterator it(exportDir, QDir::Dirs | QDir::NoDotAndDotDot, QDirIterator::Subdirectories); it.hasNext();) {
    static const QRegularExpression kItemDir(QStringLiteral("^(Message|Contact|Appointment|Task|Note|Meeting)\\d{5}$"));
    // nextFileInfo() also moves the iterator on, which is why the loop header has no step of its
    // own.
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
    QCOMPARE(seen.optionWord >> VELTRA_OPT_THREADS_SHIFT, uintptr_t(form.udThreads->value()));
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
    QCOMPARE(dialogs.messages[0].caption, QStringLiteral("Error"));
    QCOMPARE(dialogs.messages[0].icon, TMsgIcon::Error);
    QCOMPARE(dialogs.messages[0].text, result + QStringLiteral("\n\nError 1: cannot open the source file."));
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
                               "1234 items from file '%1' were recovered into '%2'. Normal recovered items are put in "
                               "their original folders. Lost and found items are put in Recovered_GroupXXX folders.")
                               .arg(fixture.source, fixture.output);
    QCOMPARE(form.LogLines().last(), result);
    QCOMPARE(dialogs.modalTitles, QStringList({"Information"}));
    QCOMPARE(dialogText,
             result + QStringLiteral(" Or use Outlook to open the recovered PST file and see the recovered items in it."));
    QVERIFY(dialogs.messages.isEmpty());
    QCOMPARE(form.RecoveredCount, 0);
    QCOMPARE(form.Gauge->value(), 100);
  }

  // The result tells the messages (the report's rows) apart from the folders
  // the engine's count holds besides, and names every volume written.
  void SuccessCountsMessagesAndFoldersAndNamesEveryVolume_data() {
    QTest::addColumn<int>("messages");
    QTest::addColumn<int>("count");
    QTest::addColumn<bool>("split");
    QTest::addColumn<QString>("recovered");
    QTest::newRow("one volume") << 124 << 171 << false << "124 messages and 47 folders";
    QTest::newRow("two volumes, one of each") << 1 << 2 << true << "1 message and 1 folder";
  }
  void SuccessCountsMessagesAndFoldersAndNamesEveryVolume() {
    QFETCH(int, messages);
    QFETCH(int, count);
    QFETCH(bool, split);
    QFETCH(QString, recovered);
    TFakeDialogs dialogs;
    TRunFixture fixture;
    TMainForm& form = *fixture.form;
    const QString second = fixture.Path(QStringLiteral("box_recovered_1.pst"));
    Touch(fixture.Path(QStringLiteral("box_recovered_2.pst")));  // there before: not this run's
    QString dialogText;
    dialogs.onModal = [&](QDialog& dialog) {
      if (auto* message = qobject_cast<TMsgForm*>(&dialog)) dialogText = message->labMsg->text();
      return false;
    };
    TFakeEngine engine([&](const VeltraCallBlock& block) {
      // The messages of a volume that was removed again are no part of the result.
      SendReport(block, {{fixture.output, messages}, {fixture.Path(QStringLiteral("box_recovered_3.pst")), 5}});
      Touch(fixture.output);
      if (split) Touch(second);
      Report(block, VELTRA_CB_RESULT_COUNT, &count);
      return 1;
    });
    form.btnRepair->click();
    const QString volumes = split ? QStringLiteral("'%1', '%2'").arg(fixture.output, second)
                                  : QStringLiteral("'%1'").arg(fixture.output);
    QVERIFY2(dialogText.startsWith(QStringLiteral("%1 from file '%2' were recovered into %3. ")
                                       .arg(recovered, fixture.source, volumes)),
             qPrintable(dialogText));
  }

  void RunCountsAreTheLogsLastLine() {
    TFakeDialogs dialogs;
    TRunFixture fixture;
    TMainForm& form = *fixture.form;
    QString counts = "unmapped_named_values=3;name_maps_found_by_content=0;nodes_placed_from_evidence=12";
    TFakeEngine engine([&](const VeltraCallBlock& block) {
      Report(block, VELTRA_CB_RUN_COUNTS, counts.toUtf8().constData());
      const int32_t count = 5;
      Report(block, VELTRA_CB_RESULT_COUNT, &count);
      Progress(block, 100);
      return 1;
    });
    form.btnRepair->click();
    // In words, the counts that are not zero only.
    QCOMPARE(form.LogLines().last(),
             QStringLiteral("Left out or taken from damaged data: 3 named-property values left out because no name map "
                            "holds their names; 12 items placed again from other evidence."));
    // A count of a newer engine is told by its name; counts all zero say nothing.
    counts = "repeats_left_out=1;blocks_repaired=4;sectors_remapped=2";
    form.btnRepair->click();
    QCOMPARE(form.LogLines().last(),
             QStringLiteral("Left out or taken from damaged data: 1 repeat of an item already recovered left out; "
                            "4 blocks and pages repaired from their checksums; sectors remapped: 2."));
    counts = "unmapped_named_values=0;repeats_left_out=0";
    form.btnRepair->click();
    QVERIFY(!form.LogLines().last().startsWith(QStringLiteral("Left out")));
  }

  // The engine's message boxes wait for the run's end: a failure tells them
  // with its other reasons in one error box, any other end before its result.
  void MessageBoxCodeIsToldAtTheRunsEnd_data() {
    QTest::addColumn<int>("answer");
    QTest::addColumn<QStringList>("captions");
    QTest::newRow("failed run") << 0 << QStringList{"Error"};
    QTest::newRow("successful run") << 1 << QStringList{"Information"};
  }
  void MessageBoxCodeIsToldAtTheRunsEnd() {
    QFETCH(int, answer);
    QFETCH(QStringList, captions);
    TFakeDialogs dialogs;
    TRunFixture fixture;
    int messagesDuringRun = -1;
    TFakeEngine engine([&](const VeltraCallBlock& block) {
      Report(block, VELTRA_CB_ERROR_TEXT, "Error 5: Cannot create destination file.");
      Report(block, VELTRA_CB_MESSAGE_BOX, "Error 5: Cannot create destination file.\n\nThe disk is full.");
      messagesDuringRun = int(dialogs.messages.size());
      const int32_t count = answer;
      Report(block, VELTRA_CB_RESULT_COUNT, &count);
      return answer;
    });
    fixture.form->btnRepair->click();
    QCOMPARE(messagesDuringRun, 0);
    QStringList shownCaptions;
    for (const TAskedMessage& message : dialogs.messages) shownCaptions << message.caption;
    QCOMPARE(shownCaptions, captions);
    if (answer == 0) {
      QCOMPARE(dialogs.messages[0].text, QStringLiteral("Fail to recover file '%1'!\n\nError 5: Cannot create destination "
                                                        "file.\nThe disk is full.")
                                             .arg(fixture.source));
    } else {
      QCOMPARE(dialogs.messages[0].text, QStringLiteral("Error 5: Cannot create destination file.\n\nThe disk is full."));
      QCOMPARE(dialogs.modalTitles, QStringList({"Information"}));
    }
  }

  // Through the real engine, every kind of source that holds no mail store
  // ends in an error box that says why, and in the log's lines.
  void FailureSaysWhy_data() {
    QTest::addColumn<QString>("kind");
    QTest::addColumn<QString>("reason");
    QTest::addColumn<QString>("sourceLine");
    QTest::newRow("missing path") << "missing" << "was not found" << "the file cannot be read: No such file or directory";
    QTest::newRow("folder") << "folder" << "is a directory" << "the file cannot be read: it is a folder, not a file";
    QTest::newRow("empty file") << "empty" << "The file is empty." << "File size = 0 bytes";
    // The engine's own reason for a file in which it finds nothing of a store.
    const QString noStore = QStringLiteral("is no offline or personal folder file: not one page or block of one was found");
    QTest::newRow("random bytes") << "random" << noStore << "File size = 65,536 bytes";
    QTest::newRow("text file") << "text" << noStore << "File size = 23 bytes";
  }
  void FailureSaysWhy() {
    QFETCH(QString, kind);
    QFETCH(QString, reason);
    QFETCH(QString, sourceLine);
    TFakeDialogs dialogs;
    TFormFixture fixture;
    TMainForm& form = *fixture.form;
    const QString source = fixture.Path(QStringLiteral("box.ost"));
    if (kind == QLatin1String("folder")) QVERIFY(QDir().mkdir(source));
    QFile file(source);
    if (kind == QLatin1String("empty") || kind == QLatin1String("random") || kind == QLatin1String("text")) {
      QVERIFY(file.open(QIODevice::WriteOnly));
      QByteArray bytes;
      if (kind == QLatin1String("random")) {
        for (uint32_t i = 0, x = 12345; i < 65536; ++i) bytes += char((x = x * 1103515245u + 12345u) >> 24);
      }
      if (kind == QLatin1String("text")) bytes = "This is not a mail box.";
      file.write(bytes);
      file.close();
    }
    form.txtSrcFile->setText(source);
    form.btnRepair->click();
    QCOMPARE(dialogs.messages.size(), 1);
    const TAskedMessage& shown = dialogs.messages[0];
    QCOMPARE(shown.caption, QStringLiteral("Error"));
    QCOMPARE(shown.icon, TMsgIcon::Error);
    QVERIFY2(shown.text.startsWith(QStringLiteral("Fail to recover file '%1'!\n\n").arg(source)), qPrintable(shown.text));
    QVERIFY2(shown.text.contains(reason), qPrintable(shown.text));
    QVERIFY2(form.LogLines().value(2).endsWith(sourceLine), qPrintable(form.LogLines().value(2)));
    QVERIFY(form.LogLines().join(QLatin1Char('\n')).contains(reason));
    QVERIFY(form.Gauge->value() < 100);
  }

  // Through the real engine, an output that cannot be created fails before
  // the source is read, and the message gives the system's reason first.
  void OutputThatCannotBeCreatedSaysWhyFirst() {
    TFakeDialogs dialogs;
    TFormFixture fixture;
    TMainForm& form = *fixture.form;
    const QString source = fixture.Path(QStringLiteral("box.ost"));
    QFile file(source);
    QVERIFY(file.open(QIODevice::WriteOnly));
    file.write("Any bytes: the output is looked at first.");
    file.close();
    form.txtSrcFile->setText(source);
    const QString output = fixture.Path(QStringLiteral("missing/out.pst"));
    form.txtDstFile->setText(output);
    form.btnRepair->click();
    QCOMPARE(dialogs.messages.size(), 1);
    const TAskedMessage& shown = dialogs.messages[0];
    QCOMPARE(shown.icon, TMsgIcon::Error);
    const QString expected = QStringLiteral("Fail to recover file '%1'!\n\nCannot create the output file '%2': No such file or "
                                            "directory.\nError 5: Cannot create destination file.")
                                 .arg(source, output);
    QVERIFY2(shown.text.startsWith(expected), qPrintable(shown.text));
    QVERIFY(!form.LogLines().contains(QStringLiteral("Analyzing the source file ...")));
  }

  void StopRequestDuringARun() {
    TFakeDialogs dialogs;
    TRunFixture fixture;
    TMainForm& form = *fixture.form;
    int progressReports = 0;
    TFakeEngine engine([&](const VeltraCallBlock& block) {
      for (uint8_t percent = 0; percent < 100; percent += 10) {
        if (StopAsked(block)) break;
        // The user presses the button; the click arrives while events are pumped.
        if (percent == 30) QMetaObject::invokeMethod(form.btnRepair, "click", Qt::QueuedConnection);
        Progress(block, percent);
        ++progressReports;
      }
      Progress(block, 100);  // the engine ends every run so
      return 0;
    });
    form.btnRepair->click();
    QCOMPARE(progressReports, 4);
    // A stop during the scan: nothing was written, and the bar stays where the run stopped.
    QCOMPARE(form.LogLines().last(), QStringLiteral("User aborts the recovery process. Nothing was written."));
    QCOMPARE(dialogs.Texts(), QStringList({"User aborts the recovery process. Nothing was written."}));
    QCOMPARE(form.Gauge->value(), 30);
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
      SendReport(block, {{fixture.output, 3}});
      Touch(fixture.output);
      const int32_t count = 5;
      Report(block, VELTRA_CB_RESULT_COUNT, &count);
      QMetaObject::invokeMethod(form.btnRepair, "click", Qt::QueuedConnection);
      Progress(block, 100);
      return 1;  // success, but the user asked to stop
    });
    form.btnRepair->click();
    QVERIFY(!stopAskedEarly);
    QCOMPARE(form.LogLines().last(),
             QStringLiteral("User aborts the recovery process. '%1' holds 3 messages and 2 folders and is valid.")
                 .arg(fixture.output));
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
      // Counts a nested run as well, so a key that started a second run would show up in the
      // total.
      ++calls;
      for (QWidget* target : {static_cast<QWidget*>(form.btnRepair), static_cast<QWidget*>(form.txtSrcFile),
                              static_cast<QWidget*>(form.btnRepairFiles), static_cast<QWidget*>(&form)}) {
        // The key press is queued and takes effect inside the next progress report. The target is
        // captured by value, because the loop variable has moved on or is gone by the time a
        // queued call might run.
        QMetaObject::invokeMethod(&form, [target] { QTest::keyClick(target, Qt::Key_Return); }, Qt::QueuedConnection);
        Progress(block, 50);
        // Asked after each key, so a stop by any of the four controls is noticed.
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
    form.Gauge->setValue(100);  // from a run before
    form.btnRepair->click();  // Enter or a click on OK: the default, No
    QVERIFY(!engineCalled);
    QCOMPARE(dialogs.messages.size(), 1);
    QCOMPARE(dialogs.messages[0].caption, QStringLiteral("Confirm"));
    QCOMPARE(dialogs.messages[0].icon, TMsgIcon::Warning);
    QCOMPARE(dialogs.messages[0].buttons, QStringList({"&Yes", "&No"}));
    QCOMPARE(dialogs.messages[0].defaultButton, 1);
    QCOMPARE(dialogs.messages[0].escapeButton, 1);
    QCOMPARE(form.Gauge->value(), 0);
    QCOMPARE(dialogs.messages[0].text, QStringLiteral("A file named '%1' already exists. Overwrite it?").arg(fixture.output));
    QCOMPARE(form.LogLines(), QStringList({"Start recovery process ...", kSeparator, "Recovery process is aborted."}));
    QVERIFY(!form.Running);
    QCOMPARE(form.btnRepair->text(), QStringLiteral("&Start Recover"));

    dialogs.answers = {0};  // Yes
    form.btnRepair->click();
    QVERIFY(engineCalled);
  }

  // An output that names the source (here through a hard link) is refused
  // before any question, whether it exists or not.
  void OutputThatIsTheSourceIsRefusedBeforeAsking() {
    TFakeDialogs dialogs;
    TRunFixture fixture;
    TMainForm& form = *fixture.form;
    const QString link = fixture.Path(QStringLiteral("link.pst"));
    QVERIFY(::link(QFile::encodeName(fixture.source).constData(), QFile::encodeName(link).constData()) == 0);
    bool engineCalled = false;
    TFakeEngine engine([&](const VeltraCallBlock&) {
      engineCalled = true;
      return 1;
    });
    for (const QString& output : {fixture.source, link}) {
      dialogs.messages.clear();
      form.txtDstFile->setText(output);
      form.btnRepair->click();
      QVERIFY(!engineCalled);
      QCOMPARE(dialogs.messages.size(), 1);
      QCOMPARE(dialogs.messages[0].caption, QStringLiteral("Error"));
      QCOMPARE(dialogs.messages[0].icon, TMsgIcon::Error);
      QVERIFY(dialogs.messages[0].text.startsWith(QStringLiteral("The output file '%1' is the file to be recovered").arg(output)));
      QCOMPARE(form.LogLines().last(), QStringLiteral("Recovery process is aborted."));
    }
  }

  // The engine asks the window to close: it closes once the call returned, without a result to wait for.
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
    QVERIFY(dialogs.messages.isEmpty());
  }

  // Closing the window during a run asks whether to stop it (No is the
  // default); Yes stops the run at its next stop point and then closes.
  void ClosingDuringARunAsksAndStopsIt_data() {
    QTest::addColumn<QList<int>>("answers");
    QTest::addColumn<bool>("closes");
    QTest::newRow("No") << QList<int>{1} << false;
    QTest::newRow("Yes") << QList<int>{0} << true;
  }
  void ClosingDuringARunAsksAndStopsIt() {
    QFETCH(QList<int>, answers);
    QFETCH(bool, closes);
    TFakeDialogs dialogs;
    TRunFixture fixture;
    TMainForm& form = *fixture.form;
    form.show();
    dialogs.answers = answers;
    int reports = 0;
    bool stopped = false;
    TFakeEngine engine([&](const VeltraCallBlock& block) {
      QMetaObject::invokeMethod(&form, &QWidget::close, Qt::QueuedConnection);
      for (; reports < 20 && !(stopped = StopAsked(block)); ++reports) Progress(block, uint8_t(reports));
      return stopped ? 0 : 1;
    });
    form.btnRepair->click();
    QCOMPARE(dialogs.messages.value(0).text, QStringLiteral("A recovery is running. Stop it and close the window?"));
    QCOMPARE(dialogs.messages.value(0).defaultButton, 1);
    QCOMPARE(stopped, closes);
    QCOMPARE(reports < 20, closes);
    if (closes) {
      QTRY_VERIFY(!form.isVisible());
      QCOMPARE(dialogs.messages.size(), 1);  // no result box on the way out
    } else {
      QTest::qWait(50);
      QVERIFY(form.isVisible());
      QVERIFY(!form.Running);
    }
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
    QCOMPARE(form.txtRepairLog->document()->lastBlock().text(), QStringLiteral("No folder or message could be recovered from it."));
    const QStringList between =
        EngineLines(form.LogLines(), OpeningLines(fixture.source, fixture.output, QStringLiteral("12,345")), result);
    QCOMPARE(between.size(), engineLines);
    QCOMPARE(between.first(), QStringLiteral("0"));
    QCOMPARE(between.last(), QString::number(engineLines - 1));

    // The next run starts with an empty log; its failure adds its reason.
    TFakeEngine quiet([](const VeltraCallBlock&) { return 0; });
    form.btnRepair->click();
    QCOMPARE(form.LogLines().size(), 12);
    QCOMPARE(form.LogLines().last(), QStringLiteral("No folder or message could be recovered from it."));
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
    QVERIFY(form.LogLines().last().startsWith(QStringLiteral("User aborts the recovery process")));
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
    const int messages = form.Report.RowCount();
    QVERIFY(messages > 0 && messages < reportedCount);
    const QString result = QStringLiteral("%1 messages and %2 folders from file '%3' were recovered into '%4'. Normal "
                                          "recovered items are put in their original folders. Lost and found items are "
                                          "put in Recovered_GroupXXX folders.")
                               .arg(messages)
                               .arg(reportedCount - messages)
                               .arg(source, output);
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

// The generated main() runs all tests of the class under a QApplication; the .moc file included
// next holds the meta-object code that Q_OBJECT asks for.
QTEST_MAIN(RunTest)
#include "run_test.moc"
