// The helpers behind the window: output names, dialog filters, the log's
// number and time formats, command-line switches, versions and drive kinds.
#include <QCoreApplication>
#include <QTest>

#include "frontend/tulvo_info.h"
#include "frontend/tulvo_utils.h"

using namespace pelorin::frontend;

class UtilsTest : public QObject {
  Q_OBJECT
 private slots:
  void MakeRecoveredName_data() {
    QTest::addColumn<QString>("source");
    QTest::addColumn<QString>("expected");
    QTest::newRow("extension replaced") << "/mail/box.ost" << "/mail/box_recovered.pst";
    QTest::newRow("no extension") << "/mail/box" << "/mail/box_recovered.pst";
    QTest::newRow("dot only in a directory") << "/old.1/box" << "/old.1/box_recovered.pst";
    QTest::newRow("pst source") << "/mail/box.pst" << "/mail/box_recovered.pst";
    QTest::newRow("two dots") << "/mail/box.2024.ost" << "/mail/box.2024_recovered.pst";
    QTest::newRow("hidden file") << "/mail/.ost" << "/mail/_recovered.pst";
    QTest::newRow("windows path") << "D:\\mail\\box.ost" << "D:\\mail\\box_recovered.pst";
    QTest::newRow("windows directory with dot") << "D:\\old.1\\box" << "D:\\old.1\\box_recovered.pst";
    QTest::newRow("relative name") << "box.ost" << "box_recovered.pst";
  }
  void MakeRecoveredName() {
    QFETCH(QString, source);
    QFETCH(QString, expected);
    QCOMPARE(pelorin::frontend::MakeRecoveredName(source), expected);
  }

  void GetFilterExt_data() {
    QTest::addColumn<QString>("filter");
    QTest::addColumn<int>("entry");
    QTest::addColumn<QString>("expected");
    const QString save = QStringLiteral("Outlook data files (*.pst)|*.pst|All files (*.*)|*.*");
    QTest::newRow("first entry") << save << 1 << "pst";
    QTest::newRow("all files") << save << 2 << "*";
    QTest::newRow("past the last entry") << save << 3 << "";
    QTest::newRow("entry zero") << save << 0 << "";
    QTest::newRow("first of several patterns") << "Mail (*.ost;*.pst)|*.ost;*.pst" << 1 << "ost";
    QTest::newRow("pattern without dot") << "Anything|*" << 1 << "";
    QTest::newRow("description without pattern") << "Broken" << 1 << "";
  }
  void GetFilterExt() {
    QFETCH(QString, filter);
    QFETCH(int, entry);
    QFETCH(QString, expected);
    QCOMPARE(pelorin::frontend::GetFilterExt(filter, entry), expected);
  }

  void WithoutAccelerator_data() {
    QTest::addColumn<QString>("caption");
    QTest::addColumn<QString>("reads");
    QTest::newRow("first letter") << "&Fast scan" << "Fast scan";
    QTest::newRow("inside a word") << "Remo&ve empty folders" << "Remove empty folders";
    QTest::newRow("none") << "Split output" << "Split output";
    QTest::newRow("doubled stands for one") << "R&&D &notes" << "R&D notes";
    QTest::newRow("last character") << "End&" << "End";
  }
  void WithoutAccelerator() {
    QFETCH(QString, caption);
    QFETCH(QString, reads);
    QCOMPARE(pelorin::frontend::WithoutAccelerator(caption), reads);
  }

  void FormatThousands() {
    QCOMPARE(pelorin::frontend::FormatThousands(0), QStringLiteral("0"));
    QCOMPARE(pelorin::frontend::FormatThousands(999), QStringLiteral("999"));
    QCOMPARE(pelorin::frontend::FormatThousands(1000), QStringLiteral("1,000"));
    QCOMPARE(pelorin::frontend::FormatThousands(4080640), QStringLiteral("4,080,640"));
    QCOMPARE(pelorin::frontend::FormatThousands(18446744073709551615ull), QStringLiteral("18,446,744,073,709,551,615"));
  }

  void ElapsedTimeLine_data() {
    QTest::addColumn<qint64>("milliseconds");
    QTest::addColumn<QString>("expected");
    QTest::newRow("nothing") << qint64(0) << "Consumed time: 0 hour(s) 0 minute(s) 0 second(s) 0 millisecond(s).";
    QTest::newRow("2 min 5.03 s") << qint64(125030)
                                  << "Consumed time: 0 hour(s) 2 minute(s) 5 second(s) 30 millisecond(s).";
    QTest::newRow("25 hours drop the day") << qint64(25) * 3600000 + 61001
                                           << "Consumed time: 1 hour(s) 1 minute(s) 1 second(s) 1 millisecond(s).";
  }
  void ElapsedTimeLine() {
    QFETCH(qint64, milliseconds);
    QFETCH(QString, expected);
    QCOMPARE(pelorin::frontend::ElapsedTimeLine(milliseconds), expected);
  }

  void Switches() {
    const QStringList arguments = {QStringLiteral("/home/u/box.ost"), QStringLiteral("/e"), QStringLiteral("-O")};
    QVERIFY(HasSwitch(arguments, QLatin1Char('E')));
    QVERIFY(HasSwitch(arguments, QLatin1Char('o')));
    QVERIFY(!HasSwitch(arguments, QLatin1Char('X')));
    // An absolute path is the file, not a switch.
    QCOMPARE(FirstFileArgument(arguments), QStringLiteral("/home/u/box.ost"));
    QCOMPARE(FirstFileArgument({QStringLiteral("-E"), QStringLiteral("box.ost")}), QStringLiteral("box.ost"));
    QCOMPARE(FirstFileArgument({QStringLiteral("/E")}), QString());
    QVERIFY(!HasSwitch({QStringLiteral("-EO")}, QLatin1Char('E')));
  }

  void FileVersion() {
    const QString program = QCoreApplication::applicationFilePath();
    const QString high = GetFileVersionString(program, 0);
    QVERIFY(!high.isEmpty());
    QCOMPARE(GetFileVersionString(program, 2), high + QLatin1Char('.') + GetFileVersionString(program, 1));
    QCOMPARE(GetFileVersionString(program, 2).count(QLatin1Char('.')), 3);
    QCOMPARE(GetFileVersionString(program, 6), QString());
    QCOMPARE(GetFileVersionString(program, -1), QString());
    QCOMPARE(GetFileVersionString(QStringLiteral("/etc/hostname"), 2), QString());
  }

  void DriveKinds() {
    QCOMPARE(DriveTypeOf(QStringLiteral("ext4"), QStringLiteral("/dev/sda1")), TDriveType::Fixed);
    QCOMPARE(DriveTypeOf(QStringLiteral("nfs4"), QStringLiteral("server:/export")), TDriveType::Remote);
    QCOMPARE(DriveTypeOf(QStringLiteral("iso9660"), QStringLiteral("/dev/sr0")), TDriveType::CdRom);
    QCOMPARE(DriveTypeOf(QStringLiteral("vfat"), QStringLiteral("/dev/sdb1")), TDriveType::Removable);
    QCOMPARE(DriveTypeOf(QStringLiteral("tmpfs"), QStringLiteral("tmpfs")), TDriveType::RamDisk);
    QCOMPARE(DriveTypeOf(QStringLiteral("proc"), QStringLiteral("proc")), TDriveType::InvalidRoot);
    QCOMPARE(DriveTypeName(TDriveType::Fixed), QStringLiteral("local disk"));
    QCOMPARE(DriveTypeName(TDriveType::CdRom), QStringLiteral("optical disc"));
    QCOMPARE(DriveTypeName(TDriveType::Remote), QStringLiteral("network file system"));
    for (const TDrive& drive : ListDrives()) QVERIFY(drive.type != TDriveType::InvalidRoot);
  }
};

QTEST_GUILESS_MAIN(UtilsTest)
#include "utils_test.moc"
