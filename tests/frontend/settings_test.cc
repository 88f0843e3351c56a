// The settings file: what a first start shows, the round trip of all nineteen
// values through a normal exit, and the reading rules for odd stored values.
#include <QCheckBox>
#include <QFile>
#include <QLineEdit>
#include <QSettings>
#include <QTest>

#include "tests/frontend/test_dialogs.h"

using namespace pelorin::frontend;
using namespace pelorin::frontend::testing;

namespace {

QStringList StoredKeys(const QString& file) {
  QSettings store(file, QSettings::IniFormat);
  store.beginGroup(QStringLiteral("Misc"));
  return store.childKeys();
}

QString StoredText(const QString& file, const QString& name) {
  QSettings store(file, QSettings::IniFormat);
  return store.value(QStringLiteral("Misc/") + name).toString();
}

void Store(const QString& file, const QString& name, const QVariant& value) {
  QSettings store(file, QSettings::IniFormat);
  store.setValue(QStringLiteral("Misc/") + name, value);
}

}  // namespace

class SettingsTest : public QObject {
  Q_OBJECT
 private slots:
  void FirstStartShowsDefaults() {
    TFakeDialogs dialogs;
    TFormFixture fixture;
    const TMainForm& form = *fixture.form;
    QVERIFY(!form.chkSplitOversizePST->isChecked());
    QCOMPARE(form.udPSTFileSizeLimit->value(), 1000);
    QVERIFY(!form.udPSTFileSizeLimit->isEnabled());
    QVERIFY(form.chkFastRecovery->isChecked());
    QVERIFY(form.chkRecoverUnattchedAttach->isChecked());
    QVERIFY(!form.chkHeuristicRecoverRoot->isChecked());
    QVERIFY(form.chkIgnoreZeroBlock->isChecked());
    QVERIFY(form.chkAlwaysIPMSubtree->isChecked());
    QVERIFY(!form.chkRemoveEmptyFolder->isChecked());
    QVERIFY(!form.chkOpenFixed->isChecked());
    for (const QCheckBox* box : {form.chkLevel1Recovery, form.chkLevel2Recovery, form.chkLevel3Recovery,
                                 form.chkLevel4Recovery, form.chkLevel5Recovery})
      QVERIFY(box->isChecked());
    QCOMPARE(form.txtTempDir->text(), GetTempDirectory());
    QVERIFY(form.txtTempDir->text().endsWith(QLatin1Char('/')));
    QCOMPARE(form.udBufSize->value(), 512);
    QCOMPARE(form.Settings.OpenFilterIndex, 1);
    QCOMPARE(form.Settings.SaveFilterIndex, 1);
    QCOMPARE(form.Settings.OpenDirectory, GetOutlookDataDir());
    QCOMPARE(form.cmbSrcNDBType->currentIndex(), 0);
    QVERIFY(!QFile::exists(fixture.SettingsFile()));  // nothing is written before the exit
  }

  void EveryValueSurvivesARestart() {
    TFakeDialogs dialogs;
    TFormFixture fixture;
    {
      TMainForm& form = *fixture.form;
      for (QCheckBox* box : {form.chkFastRecovery, form.chkHeuristicRecoverRoot, form.chkRecoverUnattchedAttach,
                             form.chkSplitOversizePST, form.chkIgnoreZeroBlock, form.chkAlwaysIPMSubtree,
                             form.chkRemoveEmptyFolder, form.chkLevel1Recovery, form.chkLevel3Recovery,
                             form.chkLevel5Recovery, form.chkKeepRepeats, form.chkOpenFixed})
        box->setChecked(!box->isChecked());
      form.udPSTFileSizeLimit->setValue(2048);
      form.udBufSize->setValue(4096);
      form.udThreads->setValue(3);
      form.txtTempDir->setText(QStringLiteral("  /scratch dir/ "));
      form.Settings.OpenDirectory = QStringLiteral("/home/u/mail/");
      form.Settings.OpenFilterIndex = 2;
      form.Settings.SaveFilterIndex = 2;
      form.cmbDstNDBType->setCurrentIndex(1);  // not kept
      fixture.form.reset();
    }
    const QString file = fixture.SettingsFile();
    QStringList keys = StoredKeys(file);
    keys.sort();
    QStringList expected = {"OpenFixed",      "FastRecovery",     "HeuristicRecoverRoot", "RecoverUnattchedAttach",
                            "SplitOversizePST", "PSTFileSizeLimit", "IgnoreZeroBlock",    "AlwaysIPMSubtree",
                            "RemoveEmptyFolder", "Level1Recovery",  "Level2Recovery",     "Level3Recovery",
                            "Level4Recovery",  "Level5Recovery",   "KeepRepeats",         "TempDir",
                            "BufSize",         "Threads",
                            "OpenDirectory",   "OpenFilterIndex",  "SaveFilterIndex"};
    expected.sort();
    QCOMPARE(keys, expected);
    QCOMPARE(StoredText(file, QStringLiteral("FastRecovery")), QStringLiteral("0"));
    QCOMPARE(StoredText(file, QStringLiteral("SplitOversizePST")), QStringLiteral("1"));
    QCOMPARE(StoredText(file, QStringLiteral("PSTFileSizeLimit")), QStringLiteral("2048"));

    TMainForm form(file);
    QVERIFY(!form.chkFastRecovery->isChecked());
    QVERIFY(form.chkHeuristicRecoverRoot->isChecked());
    QVERIFY(!form.chkRecoverUnattchedAttach->isChecked());
    QVERIFY(form.chkSplitOversizePST->isChecked());
    QVERIFY(form.udPSTFileSizeLimit->isEnabled());
    QVERIFY(!form.chkIgnoreZeroBlock->isChecked());
    QVERIFY(!form.chkAlwaysIPMSubtree->isChecked());
    QVERIFY(form.chkRemoveEmptyFolder->isChecked());
    QVERIFY(!form.chkLevel1Recovery->isChecked());
    QVERIFY(form.chkLevel2Recovery->isChecked());
    QVERIFY(!form.chkLevel3Recovery->isChecked());
    QVERIFY(form.chkLevel4Recovery->isChecked());
    QVERIFY(!form.chkLevel5Recovery->isChecked());
    QVERIFY(form.chkKeepRepeats->isChecked());
    QVERIFY(form.chkOpenFixed->isChecked());
    QCOMPARE(form.udPSTFileSizeLimit->value(), 2048);
    QCOMPARE(form.udBufSize->value(), 4096);
    QCOMPARE(form.udThreads->value(), 3);
    QCOMPARE(form.txtTempDir->text(), QStringLiteral("  /scratch dir/ "));
    QCOMPARE(form.Settings.OpenDirectory, QStringLiteral("/home/u/mail/"));
    QCOMPARE(form.Settings.OpenFilterIndex, 2);
    QCOMPARE(form.Settings.SaveFilterIndex, 2);
    QCOMPARE(form.cmbDstNDBType->currentIndex(), 0);
  }

  void ReadingRules_data() {
    QTest::addColumn<QString>("name");
    QTest::addColumn<QString>("stored");
    QTest::addColumn<QString>("expected");  // the field as read, in decimal
    QTest::newRow("Boolean as number 5 is true") << "HeuristicRecoverRoot" << "5" << "1";
    QTest::newRow("Boolean 0 is false") << "FastRecovery" << "0" << "0";
    QTest::newRow("Boolean not a number keeps default") << "FastRecovery" << "yes" << "1";
    QTest::newRow("negative Boolean is true") << "RemoveEmptyFolder" << "-1" << "1";
    QTest::newRow("integer text") << "PSTFileSizeLimit" << "750" << "750";
    QTest::newRow("integer not a number keeps default") << "BufSize" << "big" << "512";
    QTest::newRow("integer with trailing letters keeps default") << "OpenFilterIndex" << "2x" << "1";
    QTest::newRow("integer past 32 bits keeps default") << "SaveFilterIndex" << "4294967296" << "1";
    QTest::newRow("text taken as stored") << "TempDir" << " 12 " << " 12 ";
  }
  void ReadingRules() {
    QFETCH(QString, name);
    QFETCH(QString, stored);
    QFETCH(QString, expected);
    QTemporaryDir dir;
    const QString file = dir.filePath(QStringLiteral("pelorin.ini"));
    Store(file, name, stored);
    TSetting setting;
    LoadSettings(setting, file);
    const QHash<QString, QString> read = {
        {"HeuristicRecoverRoot", QString::number(setting.HeuristicRecoverRoot)},
        {"FastRecovery", QString::number(setting.FastRecovery)},
        {"RemoveEmptyFolder", QString::number(setting.RemoveEmptyFolder)},
        {"PSTFileSizeLimit", QString::number(setting.PSTFileSizeLimit)},
        {"BufSize", QString::number(setting.BufSize)},
        {"OpenFilterIndex", QString::number(setting.OpenFilterIndex)},
        {"SaveFilterIndex", QString::number(setting.SaveFilterIndex)},
        {"TempDir", setting.TempDir}};
    QCOMPARE(read.value(name), expected);
  }

  void IntegerTextIsWrittenBackAsText() {
    TFakeDialogs dialogs;
    QTemporaryDir dir;
    const QString file = dir.filePath(QStringLiteral("pelorin.ini"));
    Store(file, QStringLiteral("PSTFileSizeLimit"), QStringLiteral("750"));
    { TMainForm form(file); QCOMPARE(form.udPSTFileSizeLimit->value(), 750); }
    QCOMPARE(StoredText(file, QStringLiteral("PSTFileSizeLimit")), QStringLiteral("750"));
  }

  void UnreadableStoreGivesDefaults() {
    QTemporaryDir dir;
    const QString file = dir.filePath(QStringLiteral("pelorin.ini"));
    QFile garbage(file);
    QVERIFY(garbage.open(QIODevice::WriteOnly));
    garbage.write("\x01\x02 not an ini file [[[\n=\n");
    garbage.close();
    TSetting setting;
    LoadSettings(setting, file);
    QCOMPARE(setting.PSTFileSizeLimit, 1000);
    QVERIFY(setting.FastRecovery);
  }

  void StoreIsNamedAfterTheProgramFile() {
    QVERIFY(DefaultSettingsFile().endsWith(QStringLiteral("/frontend_settings_test.ini")));
  }
};

QTEST_MAIN(SettingsTest)
#include "settings_test.moc"
