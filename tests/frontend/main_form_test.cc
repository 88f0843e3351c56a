// The main window's controls: the start button's enabling, the derived output
// name, the option word, the format warning, page changes, the file dialogs,
// dropped files, the links and the command line.
#include <QCheckBox>
#include <QComboBox>
#include <QDropEvent>
#include <QFile>
#include <QLineEdit>
#include <QMimeData>
#include <QPlainTextEdit>
#include <QProgressBar>
#include <QPushButton>
#include <QTabWidget>
#include <QTest>
#include <QTreeWidget>

#include "frontend/drag_edit.h"
#include "frontend/spinner.h"
#include "tests/frontend/test_dialogs.h"

using namespace pelorin::frontend;
using namespace pelorin::frontend::testing;

class MainFormTest : public QObject {
  Q_OBJECT
 private slots:
  void StartButtonNeedsBothPathsNonBlank_data() {
    QTest::addColumn<QString>("source");
    QTest::addColumn<QString>("output");
    QTest::addColumn<bool>("enabled");
    QTest::newRow("both empty") << "" << "" << false;
    QTest::newRow("source blanks only") << "   " << "/tmp/out.pst" << false;
    QTest::newRow("output blanks only") << "/tmp/box.ost" << " \t " << false;
    QTest::newRow("both given") << "/tmp/box.ost" << "/tmp/out.pst" << true;
    // Blanks around a path do not matter; a box counts as empty just when nothing but blanks is in
    // it.
    QTest::newRow("surrounding blanks") << "  /tmp/box.ost " << " x " << true;
  }
  void StartButtonNeedsBothPathsNonBlank() {
    QFETCH(QString, source);
    QFETCH(QString, output);
    QFETCH(bool, enabled);
    TFakeDialogs dialogs;
    TFormFixture fixture;
    TMainForm& form = *fixture.form;
    QVERIFY(!form.btnRepair->isEnabled());
    // The output goes in first because a source set while the output box is empty would fill that
    // box with a derived name and change the case under test.
    form.txtDstFile->setText(output);
    form.txtSrcFile->setText(source);
    QCOMPARE(form.btnRepair->isEnabled(), enabled);
    // A box holding just blanks is blank for the start button but not empty for the derivation, so
    // " \t " must survive the change of source.
    QCOMPARE(form.txtDstFile->text(), output);
  }

  // The output box follows every change of the source, typed letter by
  // letter, browsed or found, until the user writes a name of his own there;
  // emptied, it follows again.
  void OutputNameFollowsTheSourceUntilTheUserChangesIt() {
    TFakeDialogs dialogs;
    TFormFixture fixture;
    TMainForm& form = *fixture.form;
    QTest::keyClicks(form.txtSrcFile, QStringLiteral("src/box.pst"));
    QCOMPARE(form.txtDstFile->text(), QStringLiteral("src/box_recovered.pst"));
    form.txtSrcFile->clear();
    QCOMPARE(form.txtDstFile->text(), QString());
    QVERIFY(!form.btnRepair->isEnabled());
    QTest::keyClicks(form.txtSrcFile, QStringLiteral("/m/a.ost"));
    QCOMPARE(form.txtDstFile->text(), QStringLiteral("/m/a_recovered.pst"));
    QVERIFY(form.btnRepair->isEnabled());
    dialogs.onFileDialog = [](TFileDialog& dialog) {
      dialog.files = {QStringLiteral("/n/b.ost")};
      return true;
    };
    form.btnSrcMoreClick();
    QCOMPARE(form.txtDstFile->text(), QStringLiteral("/n/b_recovered.pst"));

    // A name of the user's own stays, whatever the source becomes.
    form.txtDstFile->selectAll();
    QTest::keyClicks(form.txtDstFile, QStringLiteral("/keep/mine.pst"));
    form.txtSrcFile->setText(QStringLiteral("/m/c.ost"));
    QCOMPARE(form.txtDstFile->text(), QStringLiteral("/keep/mine.pst"));
    dialogs.onFileDialog = [](TFileDialog& dialog) {
      dialog.files = {QStringLiteral("/chosen/out.pst")};
      return true;
    };
    form.btnDstMoreClick();
    form.txtSrcFile->setText(QStringLiteral("/m/d.ost"));
    QCOMPARE(form.txtDstFile->text(), QStringLiteral("/chosen/out.pst"));
    form.txtDstFile->clear();
    form.txtSrcFile->setText(QStringLiteral("/m/e.ost"));
    QCOMPARE(form.txtDstFile->text(), QStringLiteral("/m/e_recovered.pst"));
  }

  void OptionWordFromCheckBoxesAndSelectors() {
    TFakeDialogs dialogs;
    TFormFixture fixture;
    TMainForm& form = *fixture.form;
    const QList<QPair<QCheckBox*, uint32_t>> bits = {
        {form.chkFastRecovery, 0x1},       {form.chkHeuristicRecoverRoot, 0x2}, {form.chkRecoverUnattchedAttach, 0x4},
        {form.chkSplitOversizePST, 0x8},   {form.chkIgnoreZeroBlock, 0x10},     {form.chkAlwaysIPMSubtree, 0x20},
        {form.chkLevel1Recovery, 0x100},   {form.chkLevel2Recovery, 0x200},     {form.chkLevel3Recovery, 0x400},
        {form.chkLevel4Recovery, 0x800},   {form.chkLevel5Recovery, 0x1000},    {form.chkRemoveEmptyFolder, 0x2000},
        {form.chkKeepRepeats, 0x8000}};
    // Boxes may start out ticked, so all thirteen are cleared to let each bit be seen alone.
    for (const auto& [box, bit] : bits) box->setChecked(false);
    form.chkOpenFixed->setChecked(true);  // reported in the log only
    // 0x40 is set even with these boxes clear, so each expected word below contains it.
    QCOMPARE(form.GetRecoveryOptions(), 0x40u);
    for (const auto& [box, bit] : bits) {
      box->setChecked(true);
      QCOMPARE(form.GetRecoveryOptions(), 0x40u | bit);
      box->setChecked(false);
    }
    for (const auto& [box, bit] : bits) box->setChecked(true);
    // The thirteen bits add up to 0xBF3F, and the constant 0x40 makes that 0xBF7F.
    QCOMPARE(form.GetRecoveryOptions(), 0xBF7Fu);
    form.cmbSrcNDBType->setCurrentIndex(1);
    form.cmbDstNDBType->setCurrentIndex(2);
    // The source selector's index starts at bit 16 and the output selector's at bit 24: 1 << 16 is
    // 0x00010000 and 2 << 24 is 0x02000000, both added to the box bits.
    QCOMPARE(form.GetRecoveryOptions(), 0x0201BF7Fu);
    form.cmbSrcNDBType->setCurrentIndex(2);
    form.cmbDstNDBType->setCurrentIndex(0);
    QCOMPARE(form.GetRecoveryOptions(), 0x0002BF7Fu);
  }

  void Outlook2003OutputWarnsEveryTime() {
    TFakeDialogs dialogs;
    TFormFixture fixture;
    TMainForm& form = *fixture.form;
    form.show();
    form.pcMain->setCurrentIndex(0);
    form.cmbDstNDBType->setCurrentIndex(2);
    form.cmbDstNDBType->setCurrentIndex(1);
    form.cmbSrcNDBType->setCurrentIndex(2);  // the source selector has no handler
    form.cmbDstNDBType->setFocus();
    // Down moves from entry 1 to entry 2, so choosing by keyboard has to warn just as
    // setCurrentIndex does.
    QTest::keyClick(form.cmbDstNDBType, Qt::Key_Down);  // by keyboard
    QCOMPARE(form.cmbDstNDBType->currentIndex(), 2);
    // Index 2 was reached twice, once by call and once by key. The moves to index 1 and of the
    // source selector add nothing.
    QCOMPARE(dialogs.messages.size(), 2);
    for (const TAskedMessage& message : dialogs.messages) {
      QCOMPARE(message.caption, QStringLiteral("Warning"));
      QCOMPARE(message.icon, TMsgIcon::Warning);
      QCOMPARE(message.text, QStringLiteral("Please make sure your computer has Outlook 2003 installed! Otherwise "
                                            "Pelorin cannot output Outlook 2003 format PST file!"));
    }
  }

  void PageChangeMovesSharedControls() {
    TFakeDialogs dialogs;
    TFormFixture fixture;
    TMainForm& form = *fixture.form;
    // isVisible is false for any child of a window that is not shown, so without this the checks
    // for hidden controls would pass without proving anything.
    form.show();
    QStringList tabs;
    for (int page = 0; page < form.pcMain->count(); ++page) tabs << form.pcMain->tabText(page);
    QCOMPARE(tabs, QStringList({"&Recovery", "&Batch Recovery", "&Options", "Advanced Options", "&About"}));
    form.pcMain->setCurrentIndex(1);
    // There is one pair of selectors for both recovery pages, and a page change moves it instead
    // of switching to a second pair.
    QCOMPARE(form.cmbSrcNDBType->pos(), QPoint(119, 92));
    QCOMPARE(form.cmbDstNDBType->pos(), QPoint(340, 92));
    QCOMPARE(form.Animate->y(), 126);
    QVERIFY(form.Gauge->isVisible());
    for (int page : {2, 3, 4}) {
      form.pcMain->setCurrentIndex(page);
      QVERIFY(!form.cmbSrcNDBType->isVisible());
      QVERIFY(!form.cmbDstNDBType->isVisible());
      QVERIFY(!form.Animate->isVisible());
      QVERIFY(!form.Gauge->isVisible());
    }
    // Coming back from a page that hides the controls must restore both their places and their
    // visibility.
    form.pcMain->setCurrentIndex(0);
    QCOMPARE(form.cmbSrcNDBType->pos(), QPoint(416, 92));
    QCOMPARE(form.cmbDstNDBType->pos(), QPoint(416, 128));
    QCOMPARE(form.Animate->y(), 188);
    QVERIFY(form.cmbSrcNDBType->isVisible());
    // The path boxes start 7 pixels after the source label's text and end at "...".
    QCOMPARE(form.txtSrcFile->geometry().right() + 1, form.btnSrcMore->x());
    QCOMPARE(form.txtDstFile->x(), form.txtSrcFile->x());
    QCOMPARE(form.txtDstFile->width(), form.txtSrcFile->width());
    QCOMPARE(form.windowTitle(), QStringLiteral("Pelorin v") + QStringLiteral(PELORIN_TEST_VERSION_HIGH));
  }

  void SaveDialogDefaultExtensionFollowsFilter() {
    TFakeDialogs dialogs;
    TFormFixture fixture;
    TMainForm& form = *fixture.form;
    QStringList seenExtensions;
    dialogs.onFileDialog = [&](TFileDialog& dialog) {
      seenExtensions << dialog.defaultExt;
      dialog.filterIndex = 2;  // the user picks "All files (*.*)"
      // The fake dialog shows no list of types, so the callback has to report the change itself.
      // The handler then empties the default extension.
      dialog.onTypeChange();
      seenExtensions << dialog.defaultExt;
      dialog.files = {fixture.Path(QStringLiteral("typed"))};
      return true;
    };
    form.btnDstMoreClick();
    QCOMPARE(seenExtensions, QStringList({"pst", ""}));
    QCOMPARE(form.Settings.SaveFilterIndex, 2);
    // No ".pst" was added to the typed name.
    QCOMPARE(form.txtDstFile->text(), fixture.Path(QStringLiteral("typed")));
    // The next opening starts at the stored entry.
    seenExtensions.clear();
    dialogs.onFileDialog = [&](TFileDialog& dialog) {
      // Read before the callback changes anything: the extension must already fit the stored
      // filter when the dialog opens, with no type change to set it.
      seenExtensions << dialog.defaultExt << QString::number(dialog.filterIndex);
      return false;
    };
    form.btnDstMoreClick();
    QCOMPARE(seenExtensions, QStringList({"", "2"}));
  }

  void OpenDialogKeepsDirectoryAndFilter() {
    TFakeDialogs dialogs;
    TFormFixture fixture;
    TMainForm& form = *fixture.form;
    form.Settings.OpenDirectory = QStringLiteral("/start/");
    QString startedIn;
    dialogs.onFileDialog = [&](TFileDialog& dialog) {
      startedIn = dialog.initialDir;
      dialog.files = {QStringLiteral("/data/mail/box.ost")};
      dialog.filterIndex = 2;
      return true;
    };
    form.btnSrcMoreClick();
    QCOMPARE(startedIn, QStringLiteral("/start/"));
    // The directory is cut from the chosen file and keeps its final slash.
    QCOMPARE(form.Settings.OpenDirectory, QStringLiteral("/data/mail/"));
    QCOMPARE(form.Settings.OpenFilterIndex, 2);
    QCOMPARE(form.txtSrcFile->text(), QStringLiteral("/data/mail/box.ost"));
    // A source picked in the dialog gets a derived output name just as a typed one does.
    QCOMPARE(form.txtDstFile->text(), QStringLiteral("/data/mail/box_recovered.pst"));
  }

  void DroppedFileBecomesSource() {
    TFakeDialogs dialogs;
    TFormFixture fixture;
    TMainForm& form = *fixture.form;
    QMimeData data;
    // The web address comes first and must be passed over. The first local file wins, and the
    // second is ignored.
    data.setUrls({QUrl(QStringLiteral("https://example.org/x")), QUrl::fromLocalFile(QStringLiteral("/d/first.ost")),
                  QUrl::fromLocalFile(QStringLiteral("/d/second.ost"))});
    QCOMPARE(FirstDroppedFile(&data), QStringLiteral("/d/first.ost"));
    form.show();
    QDragEnterEvent enter(QPoint(5, 5), Qt::CopyAction, &data, Qt::LeftButton, Qt::NoModifier);
    QCoreApplication::sendEvent(form.txtSrcFile, &enter);
    // In a real drag Qt delivers no drop to a widget that refused the enter event. Here both are
    // sent by hand, so acceptance needs its own check.
    QVERIFY(enter.isAccepted());
    QDropEvent drop(QPointF(5, 5), Qt::CopyAction, &data, Qt::LeftButton, Qt::NoModifier);
    QCoreApplication::sendEvent(form.txtSrcFile, &drop);
    QCOMPARE(form.txtSrcFile->text(), QStringLiteral("/d/first.ost"));
  }

  void HelpAndLinksOpenAddresses() {
    TFakeDialogs dialogs;
    TFormFixture fixture;
    TMainForm& form = *fixture.form;
    form.btnHelp->click();
    QCOMPARE(dialogs.opened.size(), 1);
    QVERIFY(dialogs.opened[0].isLocalFile());
    QVERIFY(dialogs.opened[0].toLocalFile().endsWith(QStringLiteral(".html")));

    // The About page's links lead to the installed files, or are not shown.
    const QString help = fixture.Path(QStringLiteral("pelorin.html"));
    const QString readme = fixture.Path(QStringLiteral("README.md"));
    form.SetAboutLinks(help, readme);
    QVERIFY(form.labHomepage->isHidden());
    QVERIFY(form.labHomepageCaption->isHidden());
    QVERIFY(form.labEmail->isHidden());
    QVERIFY(form.labEmailCaption->isHidden());
    for (const QString& file : {help, readme}) QFile(file).open(QIODevice::WriteOnly);
    form.SetAboutLinks(help, readme);
    QVERIFY(!form.labHomepage->isHidden());
    QVERIFY(!form.labEmail->isHidden());
    QCOMPARE(form.labHomepage->text(), QStringLiteral("pelorin.html"));
    form.labHomepageClick();
    form.labEmailClick();
    QCOMPARE(dialogs.opened.size(), 3);
    QCOMPARE(dialogs.opened[1], QUrl::fromLocalFile(help));
    QCOMPARE(dialogs.opened[2].toLocalFile(), readme);
    QCOMPARE(dialogs.opened[2].fragment(), QStringLiteral("reporting-problems"));
    QVERIFY(dialogs.messages.isEmpty());

    // Without a program to show them, each says so instead of doing nothing.
    dialogs.openAnswer = false;
    form.btnHelp->click();
    form.labHomepageClick();
    QCOMPARE(dialogs.messages.size(), 2);
    for (const TAskedMessage& message : dialogs.messages) {
      QCOMPARE(message.caption, QStringLiteral("Error"));
      QCOMPARE(message.icon, TMsgIcon::Error);
    }
    QCOMPARE(dialogs.messages[1].text,
             QStringLiteral("Cannot open '%1': the desktop has no program set up to show it.").arg(help));
  }

  // Both kinds of store can be chosen: together in the first entry, alone in the next ones.
  void OpenDialogOffersOfflineAndPersonalFolderFiles() {
    TFakeDialogs dialogs;
    TFormFixture fixture;
    TMainForm& form = *fixture.form;
    QStringList names;
    dialogs.onFileDialog = [&](TFileDialog& dialog) {
      names = QtNameFilters(dialog.filter);
      return false;
    };
    form.btnSrcMoreClick();
    QCOMPARE(names, QStringList({"Offline and personal folder files (*.ost *.pst)", "Exchange offline storage files (*.ost)",
                                 "Outlook data files (*.pst)", "All files (*)"}));
  }

  // The window starts at its first size and grows from there; the boxes
  // and lists take the room, the buttons keep to the right and bottom edges.
  void WindowGrowsAndItsControlsWithIt() {
    TFakeDialogs dialogs;
    TFormFixture fixture;
    TMainForm& form = *fixture.form;
    form.show();
    QCOMPARE(form.size(), QSize(534, 349));
    QCOMPARE(form.minimumSize(), QSize(534, 349));
    QVERIFY(form.maximumSize().width() > 534);
    const QRect log = form.txtRepairLog->geometry(), start = form.btnRepair->geometry(), source = form.txtSrcFile->geometry();
    const QRect gauge(form.Gauge->mapTo(&form, QPoint(0, 0)), form.Gauge->size());
    form.pcMain->setCurrentWidget(form.tsBatch);
    const QRect list = form.FileList->geometry(), folder = form.txtBatchDir->geometry(), add = form.btnAddFiles->geometry();
    form.resize(534 + 200, 349 + 100);
    QCOMPARE(form.FileList->size(), list.size() + QSize(200, 100));
    QCOMPARE(form.txtBatchDir->geometry(), folder.adjusted(0, 100, 200, 100));
    QCOMPARE(form.btnAddFiles->geometry(), add.translated(200, 0));
    QCOMPARE(form.FileList->columnWidth(0), 135);
    form.pcMain->setCurrentWidget(form.tsRepair);
    QCOMPARE(form.txtRepairLog->size(), log.size() + QSize(200, 100));
    QCOMPARE(form.btnRepair->geometry(), start.translated(200, 0));
    QCOMPARE(form.txtSrcFile->geometry(), source.adjusted(0, 0, 200, 0));
    QCOMPARE(form.cmbSrcNDBType->pos(), QPoint(416 + 200, 92));
    QCOMPARE(form.Gauge->width(), gauge.width() + 200);
    QCOMPARE(form.Gauge->mapTo(&form, QPoint(0, 0)).y(), gauge.y() + 100);
  }

  void SizeBoxesTakeDigitsOnly() {
    TFakeDialogs dialogs;
    TFormFixture fixture;
    TMainForm& form = *fixture.form;
    form.chkSplitOversizePST->click();
    QVERIFY(form.udPSTFileSizeLimit->isEnabled());
    // Selecting the old text lets the typing replace it. Of "7x-8" the letter and the minus sign
    // are refused, which leaves 78.
    form.txtBufSize->selectAll();
    QTest::keyClicks(form.txtBufSize, QStringLiteral("7x-8"));
    QCOMPARE(form.txtBufSize->text(), QStringLiteral("78"));
    form.chkSplitOversizePST->click();
    QVERIFY(!form.udPSTFileSizeLimit->isEnabled());
  }

  void CommandLineWithOnlyASwitchStaysOpen() {
    TFakeDialogs dialogs;
    TFormFixture fixture;
    TMainForm& form = *fixture.form;
    bool engineCalled = false;
    TFakeEngine engine([&](const VeltraCallBlock&) {
      engineCalled = true;
      return 0;
    });
    form.ProcessCommandLine({QStringLiteral("/E")});
    QCOMPARE(dialogs.messages.size(), 1);
    // With just a switch given, the file name is empty and the message ends in a blank.
    QCOMPARE(dialogs.messages[0].text, QStringLiteral("Cannot open file "));
    QCOMPARE(dialogs.messages[0].caption, QStringLiteral("Error"));
    QCOMPARE(dialogs.messages[0].icon, TMsgIcon::Error);
    // The "E" switch does not end the program when the file could not be opened; the window is
    // shown instead.
    QVERIFY(form.isVisible());
    QVERIFY(!engineCalled);
    QVERIFY(!form.Running);

    // The switch also works after the file and with a hyphen. The window stays open for a named
    // file that does not exist, too.
    form.ProcessCommandLine({fixture.Path(QStringLiteral("missing.ost")), QStringLiteral("-E")});
    QCOMPARE(dialogs.messages.last().text, QStringLiteral("Cannot open file ") + fixture.Path(QStringLiteral("missing.ost")));
    QVERIFY(form.isVisible());
  }

  void CommandLineRunsTheFileAndEnds() {
    TFakeDialogs dialogs;
    TFormFixture fixture;
    TMainForm& form = *fixture.form;
    const QString source = fixture.Path(QStringLiteral("box.ost"));
    QFile(source).open(QIODevice::WriteOnly);
    QByteArray calledWith;
    uint32_t options = 0;
    TFakeEngine engine([&](const VeltraCallBlock& block) {
      calledWith = block.sourcePath;
      options = uint32_t(block.optionWord);
      return 0;
    });
    form.chkOpenFixed->setChecked(true);
    form.ProcessCommandLine({QStringLiteral("-e"), source});
    QCOMPARE(QString::fromUtf8(calledWith), source);
    QCOMPARE(form.txtDstFile->text(), fixture.Path(QStringLiteral("box_recovered.pst")));
    QVERIFY(!form.chkOpenFixed->isChecked());  // no "O" switch
    QVERIFY(!form.isVisible());                  // "E": the program ends
    // ... without a result dialog to wait for: the result is in the log.
    QVERIFY(dialogs.messages.isEmpty());
    QVERIFY(dialogs.modalTitles.isEmpty());
    QVERIFY(form.LogLines().contains(QStringLiteral("Fail to recover file '%1'!").arg(source)));

    TFormFixture second;
    second.form->ProcessCommandLine({source, QStringLiteral("/O")});
    QVERIFY(second.form->chkOpenFixed->isChecked());
    QVERIFY(second.form->isVisible());
  }
};

QTEST_MAIN(MainFormTest)
#include "main_form_test.moc"
