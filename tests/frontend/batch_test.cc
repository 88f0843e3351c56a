// The Batch page: filling and emptying the list, every answer of the
// overwrite question, the row states with their reasons, the log the batch
// leaves, the output folder, the stop request and the summary.
#include <QDir>
#include <QFile>
#include <QKeyEvent>
#include <QPlainTextEdit>
#include <QTest>
#include <QTreeWidget>

#include "frontend/logdlg.h"
#include "tests/frontend/test_dialogs.h"

using namespace pelorin::frontend;
using namespace pelorin::frontend::testing;

namespace {

// Five sources in a temporary folder and the window with them in its list.
struct TBatchFixture : TFormFixture {
  QStringList sources;
  explicit TBatchFixture(int count = 5) {
    for (int i = 1; i <= count; ++i) {
      sources << Path(QStringLiteral("box%1.ost").arg(i));
      QFile(sources.last()).open(QIODevice::WriteOnly);
      form->AddFileToList(sources.last());
    }
  }
  QString Output(int row) const { return MakeRecoveredName(sources[row]); }
  void CreateOutput(int row) const { QFile(Output(row)).open(QIODevice::WriteOnly); }
  QStringList States() const {
    QStringList states;
    for (int row = 0; row < form->FileList->topLevelItemCount(); ++row)
      states << form->FileList->topLevelItem(row)->text(2);
    return states;
  }
  QString Reason(int row) const { return form->FileList->topLevelItem(row)->toolTip(2); }
};

// An engine that succeeds for every source and notes which it was given.
struct TRecordingEngine {
  // Declared before the engine, so the list exists before a callback can write to it and outlives
  // the engine. The callback holds this, so a copy of the struct would still write into the
  // original's list.
  QStringList calls;
  TFakeEngine engine{[this](const VeltraCallBlock& block) {
    calls << QString::fromUtf8(block.sourcePath);
    return 1;
  }};
};

}  // namespace

class BatchTest : public QObject {
  Q_OBJECT
 private slots:
  void ListColumnsAndAdding() {
    TFakeDialogs dialogs;
    TFormFixture fixture;
    TMainForm& form = *fixture.form;
    QTreeWidgetItem* header = form.FileList->headerItem();
    QCOMPARE(header->text(0), QStringLiteral("Source File Name"));
    QCOMPARE(header->text(1), QStringLiteral("Target File Name"));
    QCOMPARE(header->text(2), QStringLiteral("Recovery Status"));
    QCOMPARE(form.FileList->columnWidth(0), 135);
    QCOMPARE(form.FileList->columnWidth(2), 95);
    form.AddFileToList(QStringLiteral("/m/Box.ost"));
    form.AddFileToList(QStringLiteral("/m/box.ost"));  // another file: names differ in letter case
    form.AddFileToList(QStringLiteral("/m/Box.ost"));  // the same file again
    form.AddFileToList(QStringLiteral("/m/other.ost"));
    // Four additions give three rows, since the repeated path is skipped and keeps its first
    // place.
    QCOMPARE(form.FileList->topLevelItemCount(), 3);
    QCOMPARE(form.FileList->topLevelItem(1)->text(0), QStringLiteral("/m/box.ost"));
    // The target name stays empty until a batch reaches the row.
    QCOMPARE(form.FileList->topLevelItem(0)->text(1), QString());
    QCOMPARE(form.FileList->topLevelItem(0)->text(2), QStringLiteral("Not Recovered"));

    dialogs.onFileDialog = [](TFileDialog& dialog) {
      // Returning false counts as cancelling, so if the button did not switch on multiple
      // selection, no rows would be added and the count of 6 below would fail.
      if (!dialog.allowMultiSelect) return false;
      dialog.files = {QStringLiteral("/m/c.ost"), QStringLiteral("/m/BOX.ost"), QStringLiteral("/m/d.ost")};
      dialog.filterIndex = 2;
      return true;
    };
    form.btnAddFiles->click();
    QCOMPARE(form.FileList->topLevelItemCount(), 6);
    QCOMPARE(form.FileList->topLevelItem(4)->text(0), QStringLiteral("/m/BOX.ost"));
    QCOMPARE(form.FileList->topLevelItem(5)->text(0), QStringLiteral("/m/d.ost"));
    QCOMPARE(form.Settings.OpenFilterIndex, 2);
    // Multiple selection is switched on for this one use. The dialog object belongs to the form,
    // so a setting left on would still be there the next time it opens.
    QVERIFY(!form.OpenDialog.allowMultiSelect);
  }

  // Enter on the Batch page starts the batch; during it, Enter does nothing.
  void EnterStartsTheBatchAndNeverStopsIt() {
    TFakeDialogs dialogs;
    TBatchFixture fixture(2);
    TMainForm& form = *fixture.form;
    form.pcMain->setCurrentWidget(form.tsBatch);
    int calls = 0;
    TFakeEngine engine([&](const VeltraCallBlock& block) {
      ++calls;
      // Queued, so the key press is handled when the window processes its events during Progress,
      // and not inside this call. The same pattern delivers the stop requests in the tests below.
      QMetaObject::invokeMethod(&form, [&form] { QTest::keyClick(form.btnRepairFiles, Qt::Key_Return); },
                                Qt::QueuedConnection);
      Progress(block, 50);
      // Had Enter asked for a stop, this would return 0 and the states below would not both be
      // "Successful".
      return StopAsked(block) ? 0 : 1;
    });
    QTest::keyClick(form.FileList, Qt::Key_Return);
    // Two calls for two rows also show that the Enter pressed during the run did not start a
    // second batch inside the first.
    QCOMPARE(calls, 2);
    QCOMPARE(fixture.States(), QStringList({"Successful", "Successful"}));
    QCOMPARE(dialogs.Texts(), QStringList({"2 file(s) recovered successfully"}));
  }

  void RemovingRows() {
    TFakeDialogs dialogs;
    TBatchFixture fixture;
    TMainForm& form = *fixture.form;
    form.FileList->topLevelItem(1)->setSelected(true);
    form.FileList->topLevelItem(3)->setSelected(true);
    form.btnRemoveFiles->click();
    QCOMPARE(form.FileList->topLevelItemCount(), 3);
    // Rows 1 and 3 are not neighbours: removing row 1 first moves row 3 up to 2, so a loop going
    // by stale row numbers would take the wrong one. Sources 0, 2 and 4 remain, which puts source
    // 2 in row 1.
    QCOMPARE(form.FileList->topLevelItem(1)->text(0), fixture.sources[2]);
    form.FileList->topLevelItem(0)->setSelected(true);
    QKeyEvent remove(QEvent::KeyPress, Qt::Key_Delete, Qt::NoModifier);
    // The event goes straight to the list, so the window needs neither to be shown nor to have the
    // focus.
    QCoreApplication::sendEvent(form.FileList, &remove);
    QCOMPARE(form.FileList->topLevelItemCount(), 2);
    // Shift+Delete removes every row, selected or not.
    QKeyEvent removeAll(QEvent::KeyPress, Qt::Key_Delete, Qt::ShiftModifier);
    QCoreApplication::sendEvent(form.FileList, &removeAll);
    QCOMPARE(form.FileList->topLevelItemCount(), 0);
    TBatchFixture again;
    again.form->btnRemoveAll->click();
    QCOMPARE(again.form->FileList->topLevelItemCount(), 0);
  }

  void EmptyListAsksForFiles() {
    TFakeDialogs dialogs;
    TFormFixture fixture;
    TRecordingEngine engine;
    fixture.form->btnRepairFiles->click();
    // This is the sole message; no summary follows when there was nothing to do.
    QCOMPARE(dialogs.Texts(), QStringList({"Please add files to the list first"}));
    QVERIFY(engine.calls.isEmpty());
    QVERIFY(!fixture.form->Running);
  }

  // A failed row keeps its reason in its tooltip, and the log of the batch,
  // which stays after it, tells each row's end: Save Log writes it all.
  void RowStatesReasonsAndTheLogLeft() {
    TFakeDialogs dialogs;
    TBatchFixture fixture(3);
    TMainForm& form = *fixture.form;
    form.RunLog->Append(QStringLiteral("old log"));
    int calls = 0;
    TFakeEngine engine([&](const VeltraCallBlock& block) {
      Log(block, "working");
      ++calls;
      if (calls == 2) Report(block, VELTRA_CB_ERROR_TEXT, "Error 1: Cannot open the file to be repaired. box2.ost was not found.");
      const int32_t count = calls == 2 ? 0 : 7;
      Report(block, VELTRA_CB_RESULT_COUNT, &count);
      return calls == 2 ? 0 : 1;  // the second file fails
    });
    form.btnRepairFiles->click();
    QCOMPARE(fixture.States(), QStringList({"Successful", "Failed", "Successful"}));
    for (int row = 0; row < 3; ++row) QCOMPARE(form.FileList->topLevelItem(row)->text(1), fixture.Output(row));
    QCOMPARE(fixture.Reason(1), QStringLiteral("Error 1: Cannot open the file to be repaired. box2.ost was not found."));
    QCOMPARE(fixture.Reason(0), QStringLiteral("7 items recovered into '%1'.").arg(fixture.Output(0)));
    QCOMPARE(dialogs.Texts(), QStringList({"2 file(s) recovered successfully"}));
    QVERIFY(!form.Running);
    QCOMPARE(form.btnRepairFiles->text(), QStringLiteral("&Start Recover"));

    const QStringList log = form.LogLines();
    QVERIFY(!log.contains(QStringLiteral("old log")));
    QCOMPARE(log.count(QStringLiteral("working")), 3);
    QVERIFY(log.contains(QStringLiteral("Failed: '%1'").arg(fixture.sources[1])));
    QVERIFY(log.contains(QStringLiteral("Error 1: Cannot open the file to be repaired. box2.ost was not found.")));
    QVERIFY(log.contains(QStringLiteral("Successful: '%1'").arg(fixture.sources[2])));
    QCOMPARE(log.last(), QStringLiteral("2 file(s) recovered successfully"));
    const QString saved = fixture.Path(QStringLiteral("batch.log"));
    dialogs.onModal = [&](QDialog& dialog) {
      auto* save = qobject_cast<TSaveLogDialog*>(&dialog);
      if (!save) return false;
      save->SetIncludeSysInfo(false);
      save->FileName = saved;
      return true;
    };
    form.btnSaveLog->click();
    QFile file(saved);
    QVERIFY(file.open(QIODevice::ReadOnly));
    QVERIFY(file.readAll().contains("Failed: '" + fixture.sources[1].toUtf8() + "'\r\nError 1: Cannot open"));
  }

  // A failure without a reason from the engine gets the window's.
  void FailureWithoutAnEngineReason() {
    TFakeDialogs dialogs;
    TBatchFixture fixture(1);
    TFakeEngine engine([](const VeltraCallBlock&) { return 0; });
    fixture.form->btnRepairFiles->click();
    QCOMPARE(fixture.States(), QStringList({"Failed"}));
    QCOMPARE(fixture.Reason(0), QStringLiteral("The file is empty."));
    QVERIFY(fixture.form->LogLines().contains(QStringLiteral("The file is empty.")));
  }

  // The outputs go into the folder chosen on the page; without one, beside each source.
  void OutputFolder() {
    TFakeDialogs dialogs;
    TBatchFixture fixture(2);
    TMainForm& form = *fixture.form;
    QCOMPARE(form.txtBatchDir->text(), QString());
    QCOMPARE(form.txtBatchDir->placeholderText(), QStringLiteral("beside each source file"));
    const QString folder = fixture.Path(QStringLiteral("recovered"));
    QVERIFY(QDir().mkdir(folder));
    dialogs.browseAnswer = folder;
    form.btnBatchDir->click();
    QCOMPARE(form.txtBatchDir->text(), folder);
    QStringList outputs;
    TFakeEngine engine([&](const VeltraCallBlock& block) {
      outputs << QString::fromUtf8(block.outputPath);
      return 1;
    });
    form.btnRepairFiles->click();
    QCOMPARE(outputs, QStringList({folder + QStringLiteral("/box1_recovered.pst"), folder + QStringLiteral("/box2_recovered.pst")}));
    QCOMPARE(form.FileList->topLevelItem(1)->text(1), outputs[1]);

    form.txtBatchDir->clear();
    outputs.clear();
    form.btnRepairFiles->click();
    QCOMPARE(outputs, QStringList({fixture.Output(0), fixture.Output(1)}));
  }

  // Rows from an earlier batch lose their states when the next one starts:
  // a row it skips reads "Not Recovered" and says why.
  void EarlierStatesAreClearedAndSkippedRowsSayWhy() {
    TFakeDialogs dialogs;
    TBatchFixture fixture(3);
    TMainForm& form = *fixture.form;
    TRecordingEngine engine;
    form.btnRepairFiles->click();
    QCOMPARE(fixture.States(), QStringList({"Successful", "Successful", "Successful"}));
    for (int row = 0; row < 3; ++row) fixture.CreateOutput(row);
    dialogs.messages.clear();
    dialogs.answers = {3};  // No to All
    form.btnRepairFiles->click();
    QCOMPARE(fixture.States(), QStringList({"Not Recovered", "Not Recovered", "Not Recovered"}));
    for (int row = 0; row < 3; ++row)
      QCOMPARE(fixture.Reason(row), QStringLiteral("'%1' already exists and was not replaced.").arg(fixture.Output(row)));
    QCOMPARE(dialogs.messages.last().text, QStringLiteral("0 file(s) recovered successfully"));
  }

  // A row whose output would be its own source fails with the reason, and the batch goes on.
  void OutputThatIsTheSourceFailsItsRow() {
    TFakeDialogs dialogs;
    TBatchFixture fixture(2);
    TMainForm& form = *fixture.form;
    QVERIFY(QFile::link(fixture.sources[0], fixture.Output(0)));
    TRecordingEngine engine;
    form.btnRepairFiles->click();
    QCOMPARE(fixture.States(), QStringList({"Failed", "Successful"}));
    QVERIFY(fixture.Reason(0).startsWith(QStringLiteral("The output file '%1' is the file to be recovered").arg(fixture.Output(0))));
    QCOMPARE(engine.calls, QStringList({fixture.sources[1]}));
    QCOMPARE(dialogs.Texts(), QStringList({"1 file(s) recovered successfully"}));
  }

  void OverwriteAnswers_data() {
    QTest::addColumn<QList<int>>("existing");  // rows whose output exists already
    QTest::addColumn<QList<int>>("answers");   // 0 Yes, 1 No, 2 Cancel, 3 No to All, 4 Yes to All
    QTest::addColumn<int>("questions");
    QTest::addColumn<QList<int>>("recovered");  // rows passed to the engine
    QTest::addColumn<QStringList>("states");
    QTest::addColumn<QString>("summary");
    const QString nr = QStringLiteral("Not Recovered"), ok = QStringLiteral("Successful");
    QTest::newRow("Yes") << QList<int>{1} << QList<int>{0} << 1 << QList<int>{0, 1, 2, 3, 4}
                         << QStringList{ok, ok, ok, ok, ok} << "5 file(s) recovered successfully";
    // Row 1 is refused and keeps "Not Recovered", then the batch goes on and asks again at row 3,
    // which is accepted: 5 - 1 = 4 files.
    QTest::newRow("No") << QList<int>{1, 3} << QList<int>{1, 0} << 2 << QList<int>{0, 2, 3, 4}
                        << QStringList{ok, nr, ok, ok, ok} << "4 file(s) recovered successfully";
    // Cancel ends the whole batch, including rows 1, 3 and 4, which had no file in the way. The
    // rows stay "Not Recovered" rather than "Aborted", and the summary still appears with 0.
    QTest::newRow("Cancel at the first row") << QList<int>{0, 2} << QList<int>{2} << 1 << QList<int>{}
                                             << QStringList{nr, nr, nr, nr, nr} << "0 file(s) recovered successfully";
    QTest::newRow("Cancel later") << QList<int>{2} << QList<int>{2} << 1 << QList<int>{0, 1}
                                  << QStringList{ok, ok, nr, nr, nr} << "2 file(s) recovered successfully";
    // The answer given at row 1 also skips rows 2 and 4 without asking, while rows 0 and 3 have no
    // existing output and run as usual.
    QTest::newRow("No to All") << QList<int>{1, 2, 4} << QList<int>{3} << 1 << QList<int>{0, 3}
                               << QStringList{ok, nr, nr, ok, nr} << "2 file(s) recovered successfully";
    // Answered at row 0, so rows 2 and 4 are overwritten with no further question.
    QTest::newRow("Yes to All") << QList<int>{0, 2, 4} << QList<int>{4} << 1 << QList<int>{0, 1, 2, 3, 4}
                                << QStringList{ok, ok, ok, ok, ok} << "5 file(s) recovered successfully";
  }
  void OverwriteAnswers() {
    QFETCH(QList<int>, existing);
    QFETCH(QList<int>, answers);
    QFETCH(int, questions);
    QFETCH(QList<int>, recovered);
    QFETCH(QStringList, states);
    QFETCH(QString, summary);
    TFakeDialogs dialogs;
    TBatchFixture fixture;
    TMainForm& form = *fixture.form;
    for (int row : existing) fixture.CreateOutput(row);
    dialogs.answers = answers;
    TRecordingEngine engine;
    form.btnRepairFiles->click();

    // The extra message is the summary, which comes last.
    QCOMPARE(dialogs.messages.size(), questions + 1);
    for (int i = 0; i < questions; ++i) {
      const TAskedMessage& question = dialogs.messages[i];
      QCOMPARE(question.caption, QStringLiteral("Confirm"));
      QCOMPARE(question.buttons, QStringList({"&Yes", "&No", "Cancel", "N&o to All", "Yes to &All"}));
      QCOMPARE(question.defaultButton, 0);
      // Buttons are counted from 0: Enter means "&Yes", and Escape means "Cancel", which ends the
      // batch and not just the row.
      QCOMPARE(question.escapeButton, 2);
      // Question i belongs to row existing[i]. This works because the data lists those rows in
      // ascending order and the batch goes down the list.
      QCOMPARE(question.text, QStringLiteral("A file named '%1' already exists. Overwrite it?")
                                  .arg(QFileInfo(fixture.Output(existing[i])).fileName()));
    }
    QCOMPARE(dialogs.messages.last().text, summary);
    QStringList expectedCalls;
    for (int row : recovered) expectedCalls << fixture.sources[row];
    QCOMPARE(engine.calls, expectedCalls);
    QCOMPARE(fixture.States(), states);
  }

  void SameOutputForTwoSourcesMeetsTheQuestion() {
    TFakeDialogs dialogs;
    TFormFixture fixture;
    TMainForm& form = *fixture.form;
    // Both names lead to box_recovered.pst, which does not exist yet. The fake engine creates it
    // while running the first row, so the question can appear just if existence is checked when
    // each row's turn comes, and not once for the list at the start.
    form.AddFileToList(fixture.Path(QStringLiteral("box.ost")));
    form.AddFileToList(fixture.Path(QStringLiteral("box.pst")));
    const QString output = fixture.Path(QStringLiteral("box_recovered.pst"));
    TFakeEngine engine([&](const VeltraCallBlock& block) {
      QFile(QString::fromUtf8(block.outputPath)).open(QIODevice::WriteOnly);
      return 1;
    });
    dialogs.answers = {1};
    form.btnRepairFiles->click();
    QCOMPARE(dialogs.messages.size(), 2);
    QCOMPARE(dialogs.messages[0].text, QStringLiteral("A file named 'box_recovered.pst' already exists. Overwrite it?"));
    // The target name is filled in although the row was then refused.
    QCOMPARE(form.FileList->topLevelItem(1)->text(1), output);
  }

  void StopDuringTheThirdFile() {
    TFakeDialogs dialogs;
    TBatchFixture fixture;
    TMainForm& form = *fixture.form;
    form.FileList->topLevelItem(3)->setText(2, QStringLiteral("Failed"));  // from an earlier batch, cleared
    int calls = 0;
    TFakeEngine engine([&](const VeltraCallBlock& block) {
      if (++calls == 3) {
        QMetaObject::invokeMethod(form.btnRepairFiles, "click", Qt::QueuedConnection);
        Progress(block, 40);
        return StopAsked(block) ? 0 : 1;
      }
      return calls == 2 ? 0 : 1;
    });
    form.btnRepairFiles->click();
    QCOMPARE(calls, 3);
    QCOMPARE(fixture.States(), QStringList({"Successful", "Failed", "Aborted", "Not Recovered", "Not Recovered"}));
    QCOMPARE(dialogs.Texts(), QStringList({"1 file(s) recovered successfully"}));
    QCOMPARE(form.FileList->topLevelItem(3)->text(1), QString());
  }

  void SingleRunButtonStopsABatch() {
    TFakeDialogs dialogs;
    TBatchFixture fixture(2);
    TMainForm& form = *fixture.form;
    int calls = 0;
    TFakeEngine engine([&](const VeltraCallBlock& block) {
      ++calls;
      // The handler of the other page's button is called here. During a batch it must ask for a
      // stop and not begin a single run, which would reach the engine a second time.
      QMetaObject::invokeMethod(&form, [&form] { form.btnRepairClick(); }, Qt::QueuedConnection);
      Progress(block, 10);
      return StopAsked(block) ? 0 : 1;
    });
    form.btnRepairFiles->click();
    QCOMPARE(calls, 1);
    QCOMPARE(fixture.States(), QStringList({"Aborted", "Not Recovered"}));
    QCOMPARE(form.btnRepair->text(), QStringLiteral("&Start Recover"));
  }
};

// The moc include after this is required because the Q_OBJECT class is defined in a source file;
// without it the meta-object code would be missing at link time.
QTEST_MAIN(BatchTest)
#include "batch_test.moc"
