// The saved log: exactly the log's lines without system information; with
// it, the separator, the system block (under this system's names, with only
// the environment variables that hold no secret), the settings block (the
// captions as they read) and the log, each line ended by CR LF.
#include <QCheckBox>
#include <QCoreApplication>
#include <QFile>
#include <QFileInfo>
#include <QPlainTextEdit>
#include <QTest>

#include "frontend/logdlg.h"
#include "frontend/tulvo_info.h"
#include "tests/frontend/test_dialogs.h"

using namespace pelorin::frontend;
using namespace pelorin::frontend::testing;

namespace {

const QString kSeparator(56, QLatin1Char('-'));

QByteArray ReadAll(const QString& path) {
  QFile file(path);
  file.open(QIODevice::ReadOnly);
  return file.readAll();
}

QStringList SplitCrLf(const QByteArray& bytes) {
  QStringList lines = QString::fromUtf8(bytes).split(QStringLiteral("\r\n"));
  if (!lines.isEmpty() && lines.last().isEmpty()) lines.removeLast();
  return lines;
}

// Answers the save dialog with a file name and the check box state.
void AnswerSaveDialog(TFakeDialogs& dialogs, const QString& fileName, std::optional<bool> includeSysInfo) {
  dialogs.onModal = [fileName, includeSysInfo](QDialog& dialog) {
    auto* save = qobject_cast<TSaveLogDialog*>(&dialog);
    if (!save) return false;
    if (includeSysInfo) save->SetIncludeSysInfo(*includeSysInfo);
    save->FileName = fileName;
    return true;
  };
}

}  // namespace

class SaveLogTest : public QObject {
  Q_OBJECT
 private slots:
  void DialogSetup() {
    TSaveLogDialog dialog;
    QVERIFY(dialog.IncludeSysInfo());
    QCOMPARE(dialog.SystemInfoCheckBox->text(), QStringLiteral("Include S&ystem Information"));
    QCOMPARE(dialog.SystemInfoCheckBox->toolTip(), QStringLiteral("Include system information in the log file"));
    QCOMPARE(dialog.defaultSuffix(), QStringLiteral("log"));
    QCOMPARE(dialog.nameFilters(), QStringList({"Log files (*.log)"}));
    QVERIFY(dialog.SystemInfoCheckBox->isVisibleTo(&dialog));
  }

  void WithoutSystemInformationWritesTheLogOnly() {
    TFakeDialogs dialogs;
    TFormFixture fixture;
    TMainForm& form = *fixture.form;
    form.RunLog->Append(QStringLiteral("Start recovery process ...\n%1\nä line\n").arg(kSeparator));
    const QString file = fixture.Path(QStringLiteral("run.log"));
    AnswerSaveDialog(dialogs, file, false);
    form.btnSaveLog->click();
    QCOMPARE(ReadAll(file), (QStringLiteral("Start recovery process ...\r\n%1\r\nä line\r\n\r\n").arg(kSeparator)).toUtf8());

    // The box keeps its state from one saving to the next.
    AnswerSaveDialog(dialogs, fixture.Path(QStringLiteral("again.log")), std::nullopt);
    form.btnSaveLog->click();
    QVERIFY(!form.SaveLogDialog->IncludeSysInfo());
    QCOMPARE(SplitCrLf(ReadAll(fixture.Path(QStringLiteral("again.log")))).first(),
             QStringLiteral("Start recovery process ..."));
  }

  void CancelWritesNothing() {
    TFakeDialogs dialogs;
    TFormFixture fixture;
    fixture.form->btnSaveLog->click();
    QCOMPARE(dialogs.modalTitles.size(), 1);
    QVERIFY(QDir(fixture.dir.path()).entryList({QStringLiteral("*.log")}).isEmpty());
  }

  void WithSystemInformation() {
    TFakeDialogs dialogs;
    // What a user's environment holds beside the harmless variables.
    qputenv("PELORIN_TEST_API_TOKEN", "s3cr3t-token");
    qputenv("LC_TIME", "C.UTF-8");
    TFormFixture fixture;
    TMainForm& form = *fixture.form;
    form.RunLog->Append(QStringLiteral("first\nlast"));
    form.udPSTFileSizeLimit->setValue(700);
    form.txtTempDir->setText(QStringLiteral("/scratch/"));
    form.udBufSize->setValue(64);
    form.udThreads->setValue(6);
    form.chkFastRecovery->setChecked(true);
    form.chkHeuristicRecoverRoot->setChecked(false);
    const QString file = fixture.Path(QStringLiteral("full.log"));
    AnswerSaveDialog(dialogs, file, true);
    form.btnSaveLog->click();

    const QByteArray bytes = ReadAll(file);
    QVERIFY(bytes.endsWith("last\r\n"));
    QCOMPARE(bytes.count("\r\n"), bytes.count('\n'));  // every line ends in CR LF
    const QStringList lines = SplitCrLf(bytes);
    QCOMPARE(lines[0], kSeparator);
    QCOMPARE(lines[1], QStringLiteral(" Version Information:"));
    QVERIFY(lines[2].startsWith(QStringLiteral("File Version: ")));
    QCOMPARE(lines[2].count(QLatin1Char('.')), 3);
    QVERIFY(lines[3].startsWith(QStringLiteral("Product Version: ")));
    QCOMPARE(lines[4], kSeparator);
    QVERIFY(QRegularExpression(QStringLiteral("^Operating System: \\S+ \\d+\\.\\d\\d+\\.\\d+$")).match(lines[5]).hasMatch());
    QCOMPARE(lines[6], kSeparator);
    QCOMPARE(lines[7], QStringLiteral("Program Directory: ") + QCoreApplication::applicationDirPath());
    // The folder of the libveltra.so the program loaded, where it is in the build tree.
    QVERIFY2(QFileInfo::exists(lines[8].section(QStringLiteral(": "), 1) + QStringLiteral("/libveltra.so")),
             qPrintable(lines[8]));
    QVERIFY(lines[8].startsWith(QStringLiteral("Engine Library Directory: /")));
    QVERIFY(lines[9].startsWith(QStringLiteral("Temporary Directory: ")));
    QCOMPARE(lines[10], kSeparator);
    QCOMPARE(lines[11], QStringLiteral("Memory Status:"));
    QVERIFY(QRegularExpression(QStringLiteral("^Memory in use: \\d+%$")).match(lines[12]).hasMatch());
    const QStringList memory = {"Total physical memory", "Available physical memory", "Total swap space",
                                "Free swap space", "Commit limit", "Commit limit left"};
    for (qsizetype i = 0; i < memory.size(); ++i) {
      const QRegularExpression line(QStringLiteral("^%1: [\\d,]+ bytes$").arg(memory[i]));
      QVERIFY2(line.match(lines[13 + i]).hasMatch(), qPrintable(lines[13 + i]));
    }
    QCOMPARE(lines[19], kSeparator);
    QCOMPARE(lines[20], QStringLiteral("Environment Information:"));
    const qsizetype drives = lines.indexOf(QStringLiteral("Mounted File Systems:"));
    QVERIFY(drives > 20);
    QCOMPARE(lines[drives - 1], kSeparator);
    const QStringList environment = lines.mid(21, drives - 22);
    QVERIFY(environment.contains(QStringLiteral("QT_QPA_PLATFORM=offscreen")));
    QVERIFY(environment.contains(QStringLiteral("LC_TIME=C.UTF-8")));
    for (const QString& variable : environment) {
      const QString name = variable.section(QLatin1Char('='), 0, 0);
      QVERIFY2(name.startsWith(QStringLiteral("LC_")) ||
                   QStringList({"LANG", "LANGUAGE", "DISPLAY", "WAYLAND_DISPLAY", "XDG_SESSION_TYPE", "XDG_CURRENT_DESKTOP",
                                "XDG_SESSION_DESKTOP", "DESKTOP_SESSION", "QT_QPA_PLATFORM", "QT_QPA_PLATFORMTHEME",
                                "QT_SCALE_FACTOR", "QT_STYLE_OVERRIDE"})
                       .contains(name),
               qPrintable(variable));
    }
    QVERIFY(!bytes.contains("s3cr3t-token"));
    QVERIFY(!bytes.contains("\r\nHOME="));
    QVERIFY(!bytes.contains("\r\nPATH="));
    const qsizetype endSystem = lines.indexOf(QStringLiteral("End of System Information"));
    QVERIFY(endSystem > drives + 1);
    // "mount point, file system, kind" and, for a local disk only, its space.
    const QRegularExpression mount(QStringLiteral("^/[^,]*, [^,]+, (local disk, Total Space: [\\d,]+ bytes, Free Space: "
                                                  "[\\d,]+ bytes\\.|removable disk|network file system|optical "
                                                  "disc|memory file system|unknown kind)$"));
    for (qsizetype i = drives + 1; i < endSystem - 1; ++i) QVERIFY2(mount.match(lines[i]).hasMatch(), qPrintable(lines[i]));
    for (const QString& line : lines.mid(0, endSystem))
      QVERIFY2(!line.contains(QStringLiteral("Windows")) && !line.contains(QStringLiteral("page file")) &&
                   !line.contains(QStringLiteral("Drive")),
               qPrintable(line));

    const QStringList settings = lines.mid(endSystem + 2);
    const QStringList expectedSettings = {
        "Setting Information:",
        "Open the fixed file when finished: No",
        "Fast scan and recovery: Yes",
        "Recover root folder heuristically: No",
        "Recover unattached attachments: Yes",
        "Split output PST file when it is larger than : No",
        "Split output PST file when it is larger than  700",
        "Ignore zero data chunks: Yes",
        "Always put recovered items under interpersonal message root folder: Yes",
        "Remove empty folders(folders that don't contain any messages, objects and subfolders): No",
        "Use first advanced recovery method: Yes",
        "Use second advanced recovery method: Yes",
        "Use third advanced recovery method: Yes",
        "Use forth advanced recovery method: Yes",
        "Use fifth advanced recovery method: Yes",
        "Keep repeats (older copies and attachments identical to items already recovered): No",
        "Directory for temporary files: /scratch/",
        "Internal Processing Buffer Size: 64",
        "Threads to work with: 6",
        kSeparator,
        "End of Setting Information",
        kSeparator,
        "first",
        "last"};
    QCOMPARE(settings, expectedSettings);
  }

  void EmptyLogWithSystemInformationEndsWithTheSettings() {
    TFakeDialogs dialogs;
    TFormFixture fixture;
    const QString file = fixture.Path(QStringLiteral("empty.log"));
    AnswerSaveDialog(dialogs, file, true);
    fixture.form->btnSaveLog->click();
    const QStringList lines = SplitCrLf(ReadAll(file));
    QCOMPARE(lines.mid(lines.size() - 3), QStringList({kSeparator, "End of Setting Information", kSeparator}));
  }

  void UnwritableFileIsReported() {
    TFakeDialogs dialogs;
    TFormFixture fixture;
    AnswerSaveDialog(dialogs, fixture.Path(QStringLiteral("no/such/dir/x.log")), false);
    fixture.form->btnSaveLog->click();
    QCOMPARE(dialogs.messages.size(), 1);
    QCOMPARE(dialogs.messages[0].caption, QStringLiteral("Error"));
    QVERIFY(dialogs.messages[0].text.contains(QStringLiteral("x.log")));
  }
};

QTEST_MAIN(SaveLogTest)
#include "save_log_test.moc"
