#include "frontend/setting.h"

#include <QCoreApplication>
#include <QDir>
#include <QFileInfo>
#include <QSettings>
#include <QStandardPaths>

namespace pelorin::frontend {

namespace {

constexpr char kGroup[] = "Misc";

// Reads an integer the way every value is read: decimal text (INI files hold
// nothing else); anything else leaves the default.
void ReadInt(const QSettings& store, const char* name, int32_t& value) {
  const QVariant stored = store.value(QLatin1String(name));
  if (!stored.isValid()) return;
  bool ok = false;
  const int32_t parsed = stored.toString().trimmed().toInt(&ok, 10);
  if (ok) value = parsed;
}

void ReadBool(const QSettings& store, const char* name, bool& value) {
  int32_t number = value ? 1 : 0;
  ReadInt(store, name, number);
  value = number != 0;
}

}  // namespace

TSetting DefaultSetting() {
  TSetting setting;
  setting.TempDir = GetTempDirectory();
  setting.OpenDirectory = GetOutlookDataDir();
  return setting;
}

QString DefaultSettingsFile() {
  const QString baseName = QFileInfo(QCoreApplication::applicationFilePath()).completeBaseName();
  return QStandardPaths::writableLocation(QStandardPaths::GenericConfigLocation) + QLatin1Char('/') + baseName +
         QStringLiteral(".ini");
}

void LoadSettings(TSetting& setting, const QString& settingsFile) {
  setting = DefaultSetting();
  QSettings store(settingsFile, QSettings::IniFormat);
  store.beginGroup(QLatin1String(kGroup));
  // In the order of the record.
  ReadBool(store, "OpenFixed", setting.OpenFixed);
  ReadBool(store, "FastRecovery", setting.FastRecovery);
  ReadBool(store, "HeuristicRecoverRoot", setting.HeuristicRecoverRoot);
  ReadBool(store, "RecoverUnattchedAttach", setting.RecoverUnattchedAttach);
  ReadBool(store, "SplitOversizePST", setting.SplitOversizePST);
  ReadInt(store, "PSTFileSizeLimit", setting.PSTFileSizeLimit);
  ReadBool(store, "IgnoreZeroBlock", setting.IgnoreZeroBlock);
  ReadBool(store, "AlwaysIPMSubtree", setting.AlwaysIPMSubtree);
  ReadBool(store, "RemoveEmptyFolder", setting.RemoveEmptyFolder);
  ReadBool(store, "Level1Recovery", setting.Level1Recovery);
  ReadBool(store, "Level2Recovery", setting.Level2Recovery);
  ReadBool(store, "Level3Recovery", setting.Level3Recovery);
  ReadBool(store, "Level4Recovery", setting.Level4Recovery);
  ReadBool(store, "Level5Recovery", setting.Level5Recovery);
  ReadBool(store, "KeepRepeats", setting.KeepRepeats);
  if (store.contains(QStringLiteral("TempDir"))) setting.TempDir = store.value(QStringLiteral("TempDir")).toString();
  ReadInt(store, "BufSize", setting.BufSize);
  ReadInt(store, "Threads", setting.Threads);
  if (store.contains(QStringLiteral("OpenDirectory")))
    setting.OpenDirectory = store.value(QStringLiteral("OpenDirectory")).toString();
  ReadInt(store, "OpenFilterIndex", setting.OpenFilterIndex);
  ReadInt(store, "SaveFilterIndex", setting.SaveFilterIndex);
}

void SaveSettings(const TSetting& setting, const QString& settingsFile) {
  QSettings store(settingsFile, QSettings::IniFormat);
  store.beginGroup(QLatin1String(kGroup));
  const auto writeBool = [&](const char* name, bool value) {
    store.setValue(QLatin1String(name), value ? QStringLiteral("1") : QStringLiteral("0"));
  };
  const auto writeInt = [&](const char* name, int32_t value) { store.setValue(QLatin1String(name), value); };
  writeBool("OpenFixed", setting.OpenFixed);
  writeBool("FastRecovery", setting.FastRecovery);
  writeBool("HeuristicRecoverRoot", setting.HeuristicRecoverRoot);
  writeBool("RecoverUnattchedAttach", setting.RecoverUnattchedAttach);
  writeBool("SplitOversizePST", setting.SplitOversizePST);
  writeInt("PSTFileSizeLimit", setting.PSTFileSizeLimit);
  writeBool("IgnoreZeroBlock", setting.IgnoreZeroBlock);
  writeBool("AlwaysIPMSubtree", setting.AlwaysIPMSubtree);
  writeBool("RemoveEmptyFolder", setting.RemoveEmptyFolder);
  writeBool("Level1Recovery", setting.Level1Recovery);
  writeBool("Level2Recovery", setting.Level2Recovery);
  writeBool("Level3Recovery", setting.Level3Recovery);
  writeBool("Level4Recovery", setting.Level4Recovery);
  writeBool("Level5Recovery", setting.Level5Recovery);
  writeBool("KeepRepeats", setting.KeepRepeats);
  store.setValue(QStringLiteral("TempDir"), setting.TempDir);
  writeInt("BufSize", setting.BufSize);
  writeInt("Threads", setting.Threads);
  store.setValue(QStringLiteral("OpenDirectory"), setting.OpenDirectory);
  writeInt("OpenFilterIndex", setting.OpenFilterIndex);
  writeInt("SaveFilterIndex", setting.SaveFilterIndex);
  store.endGroup();
  store.sync();
}

QString GetTempDirectory() {
  QString directory = qEnvironmentVariable("TMPDIR");
  if (directory.isEmpty()) directory = QStringLiteral("/tmp");
  return directory.endsWith(QLatin1Char('/')) ? directory : directory + QLatin1Char('/');
}

QString GetOutlookDataDir() {
  // The desktop mail client's data folder under the user's local data folder.
  const QString localData = QStandardPaths::writableLocation(QStandardPaths::GenericDataLocation);
  if (localData.isEmpty() || !QFileInfo(localData).isDir()) return QString();
  return localData + QStringLiteral("/Microsoft/Outlook/");
}

}  // namespace pelorin::frontend
