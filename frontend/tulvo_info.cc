#include "frontend/tulvo_info.h"

#include <QCoreApplication>
#include <QFile>
#include <QFileInfo>
#include <QSet>
#include <algorithm>
#include <cerrno>
#include <dlfcn.h>
#include <mntent.h>
#include <string_view>
#include <sys/stat.h>
#include <sys/statvfs.h>
#include <sys/sysinfo.h>
#include <sys/utsname.h>

#include "frontend/consts.h"
#include "frontend/setting.h"
#include "frontend/tulvo_utils.h"
#include "veltra/recovery.h"

extern char** environ;

namespace pelorin::frontend {

namespace {

// The program's own version, set by the build.
TVersionInfo ProgramVersion() {
  TVersionInfo info;
  info.fileVersionMS = (uint32_t(PELORIN_VERSION_MAJOR) << 16) | uint32_t(PELORIN_VERSION_MINOR);
  info.fileVersionLS = uint32_t(PELORIN_VERSION_PATCH) << 16;
  info.productVersionMS = info.fileVersionMS;
  info.productVersionLS = info.fileVersionLS;
  return info;
}

QString VersionWord(uint32_t word) { return QStringLiteral("%1.%2").arg(word >> 16).arg(word & 0xFFFF); }

QString Separator() { return SeparatorLine(); }

// The folder of the libveltra.so this program runs with; empty when it cannot be told.
QString EngineLibraryDirectory() {
  Dl_info library {};
  if (::dladdr(reinterpret_cast<const void*>(&RunRecovery), &library) == 0 || !library.dli_fname) return QString();
  return QFileInfo(QFile::decodeName(library.dli_fname)).canonicalPath();
}

// Environment variables that tell how the program meets the desktop and
// what language it speaks, and hold nothing a user would keep to himself.
// The others stay out of the log: tokens and passwords live there.
bool IsHarmlessVariable(std::string_view name) {
  static constexpr std::string_view kNames[] = {
      "LANG", "LANGUAGE", "DISPLAY", "WAYLAND_DISPLAY", "XDG_SESSION_TYPE", "XDG_CURRENT_DESKTOP",
      "XDG_SESSION_DESKTOP", "DESKTOP_SESSION", "QT_QPA_PLATFORM", "QT_QPA_PLATFORMTHEME", "QT_SCALE_FACTOR",
      "QT_STYLE_OVERRIDE"};
  return name.starts_with("LC_") || std::find(std::begin(kNames), std::end(kNames), name) != std::end(kNames);
}

QString DirectoryOrError(const QString& directory) {
  struct stat status {};
  if (directory.isEmpty()) return QStringLiteral("Cannot get the required infomation. Error Code: %1.").arg(ENOENT);
  if (::stat(directory.toUtf8().constData(), &status) != 0 || !S_ISDIR(status.st_mode))
    return QStringLiteral("Cannot get the required infomation. Error Code: %1.").arg(errno ? errno : ENOTDIR);
  return directory;
}

// Values of /proc/meminfo in bytes by name.
QHash<QString, uint64_t> ReadMemInfo() {
  QHash<QString, uint64_t> values;
  QFile file(QStringLiteral("/proc/meminfo"));
  if (!file.open(QIODevice::ReadOnly | QIODevice::Text)) return values;
  for (const QByteArray& line : file.readAll().split('\n')) {
    const qsizetype colon = line.indexOf(':');
    if (colon < 0) continue;
    const QList<QByteArray> fields = line.mid(colon + 1).simplified().split(' ');
    uint64_t value = fields.value(0).toULongLong();
    if (fields.value(1) == "kB") value *= 1024;
    values.insert(QString::fromLatin1(line.left(colon)), value);
  }
  return values;
}

}  // namespace

QString GetFileVersionString(const QString& path, int part) {
  // Only the program file carries version numbers on this system.
  if (QFileInfo(path).canonicalFilePath() != QFileInfo(QCoreApplication::applicationFilePath()).canonicalFilePath())
    return QString();
  const TVersionInfo info = ProgramVersion();
  switch (part) {
    case 0: return VersionWord(info.fileVersionMS);
    case 1: return VersionWord(info.fileVersionLS);
    case 2: return VersionWord(info.fileVersionMS) + QLatin1Char('.') + VersionWord(info.fileVersionLS);
    case 3: return VersionWord(info.productVersionMS);
    case 4: return VersionWord(info.productVersionLS);
    case 5: return VersionWord(info.productVersionMS) + QLatin1Char('.') + VersionWord(info.productVersionLS);
    default: return QString();
  }
}

void GetSystemInformation(QStringList& list) {
  AddVersionInfo(list);
  list << Separator();
  AddOSInfo(list);
  list << Separator();
  AddDirectoryInfo(list);
  list << Separator();
  AddMemoryInfo(list);
  list << Separator();
  AddEnvironmentInfo(list);
  list << Separator();
  AddDriveInfo(list);
  list << Separator() << QStringLiteral("End of System Information") << Separator();
}

void AddVersionInfo(QStringList& list) {
  const QString program = QCoreApplication::applicationFilePath();
  list << QStringLiteral(" Version Information:")
       << QStringLiteral("File Version: %1").arg(GetFileVersionString(program, 2))
       << QStringLiteral("Product Version: %1").arg(GetFileVersionString(program, 5));
}

void AddOSInfo(QStringList& list) {
  // Kernel release "6.1.0-13-amd64": major 6, minor 1, build 0.
  QString name;
  int major = 0, minor = 0, build = 0;
  struct utsname system {};
  if (::uname(&system) == 0) {
    name = QString::fromUtf8(system.sysname);
    const QStringList numbers = QString::fromUtf8(system.release).section(QLatin1Char('-'), 0, 0).split(QLatin1Char('.'));
    major = numbers.value(0).toInt();
    minor = numbers.value(1).toInt();
    build = numbers.value(2).toInt();
  }
  list << QStringLiteral("Operating System: %1 %2.%3.%4")
              .arg(name)
              .arg(major)
              .arg(minor, 2, 10, QLatin1Char('0'))
              .arg(build);
}

void AddDirectoryInfo(QStringList& list) {
  // Where the program and the engine it loaded live, and where temporary files go.
  list << QStringLiteral("Program Directory: %1").arg(DirectoryOrError(QCoreApplication::applicationDirPath()))
       << QStringLiteral("Engine Library Directory: %1").arg(DirectoryOrError(EngineLibraryDirectory()))
       << QStringLiteral("Temporary Directory: %1").arg(DirectoryOrError(GetTempDirectory()));
}

void AddMemoryInfo(QStringList& list) {
  // Byte counts are 64-bit: today's machines pass the 4 GB a 32-bit count holds.
  struct sysinfo system {};
  uint64_t totalRam = 0, freeRam = 0, totalSwap = 0, freeSwap = 0;
  if (::sysinfo(&system) == 0) {
    totalRam = uint64_t(system.totalram) * system.mem_unit;
    freeRam = uint64_t(system.freeram) * system.mem_unit;
    totalSwap = uint64_t(system.totalswap) * system.mem_unit;
    freeSwap = uint64_t(system.freeswap) * system.mem_unit;
  }
  const QHash<QString, uint64_t> memInfo = ReadMemInfo();
  if (memInfo.contains(QStringLiteral("MemAvailable"))) freeRam = memInfo.value(QStringLiteral("MemAvailable"));
  const uint64_t commitLimit = memInfo.value(QStringLiteral("CommitLimit"));
  const uint64_t committed = memInfo.value(QStringLiteral("Committed_AS"));
  const uint64_t freeVirtual = commitLimit > committed ? commitLimit - committed : 0;
  const unsigned load = totalRam ? unsigned((totalRam - qMin(freeRam, totalRam)) * 100 / totalRam) : 0;
  list << QStringLiteral("Memory Status:") << QStringLiteral("Memory in use: %1%").arg(load)
       << QStringLiteral("Total physical memory: %1 bytes").arg(FormatThousands(totalRam))
       << QStringLiteral("Available physical memory: %1 bytes").arg(FormatThousands(freeRam))
       << QStringLiteral("Total swap space: %1 bytes").arg(FormatThousands(totalSwap))
       << QStringLiteral("Free swap space: %1 bytes").arg(FormatThousands(freeSwap))
       << QStringLiteral("Commit limit: %1 bytes").arg(FormatThousands(commitLimit))
       << QStringLiteral("Commit limit left: %1 bytes").arg(FormatThousands(freeVirtual));
}

void AddEnvironmentInfo(QStringList& list) {
  list << QStringLiteral("Environment Information:");
  for (char** entry = environ; entry && *entry; ++entry) {
    const std::string_view variable = *entry;
    if (IsHarmlessVariable(variable.substr(0, variable.find('=')))) list << QString::fromUtf8(*entry);
  }
}

void AddDriveInfo(QStringList& list) {
  list << QStringLiteral("Mounted File Systems:");
  for (const TDrive& drive : ListDrives()) {
    const QString kind = QStringLiteral("%1, %2, %3").arg(drive.root, drive.fileSystem, DriveTypeName(drive.type));
    // Only local disks are asked for their space: a network or removable one may not answer soon.
    if (drive.type != TDriveType::Fixed) {
      list << kind;
      continue;
    }
    struct statvfs space {};
    uint64_t total = 0, available = 0;
    if (::statvfs(drive.root.toUtf8().constData(), &space) == 0) {
      total = uint64_t(space.f_blocks) * space.f_frsize;
      available = uint64_t(space.f_bavail) * space.f_frsize;
    }
    list << QStringLiteral("%1, Total Space: %2 bytes, Free Space: %3 bytes.")
                .arg(kind, FormatThousands(total), FormatThousands(available));
  }
}

TDriveType DriveTypeOf(const QString& fileSystem, const QString& device) {
  static const QSet<QString> fixed = {
      QStringLiteral("ext2"), QStringLiteral("ext3"), QStringLiteral("ext4"), QStringLiteral("xfs"),
      QStringLiteral("btrfs"), QStringLiteral("f2fs"), QStringLiteral("jfs"), QStringLiteral("reiserfs"),
      QStringLiteral("zfs"), QStringLiteral("overlay"), QStringLiteral("ntfs"), QStringLiteral("ntfs3"),
      QStringLiteral("fuseblk")};
  static const QSet<QString> removable = {QStringLiteral("vfat"), QStringLiteral("msdos"), QStringLiteral("exfat")};
  static const QSet<QString> remote = {
      QStringLiteral("nfs"), QStringLiteral("nfs4"), QStringLiteral("cifs"), QStringLiteral("smb3"),
      QStringLiteral("smbfs"), QStringLiteral("fuse.sshfs"), QStringLiteral("9p"), QStringLiteral("ceph"),
      QStringLiteral("glusterfs"), QStringLiteral("afs")};
  static const QSet<QString> optical = {QStringLiteral("iso9660"), QStringLiteral("udf")};
  static const QSet<QString> ram = {QStringLiteral("tmpfs"), QStringLiteral("ramfs")};
  if (fixed.contains(fileSystem)) return TDriveType::Fixed;
  if (removable.contains(fileSystem)) return TDriveType::Removable;
  if (remote.contains(fileSystem)) return TDriveType::Remote;
  if (optical.contains(fileSystem)) return TDriveType::CdRom;
  if (ram.contains(fileSystem)) return TDriveType::RamDisk;
  return device.startsWith(QLatin1String("/dev/")) ? TDriveType::Unknown : TDriveType::InvalidRoot;
}

QString DriveTypeName(TDriveType type) {
  switch (type) {
    case TDriveType::Unknown: return QStringLiteral("unknown kind");
    case TDriveType::InvalidRoot: return QStringLiteral("no device");
    case TDriveType::Removable: return QStringLiteral("removable disk");
    case TDriveType::Fixed: return QStringLiteral("local disk");
    case TDriveType::Remote: return QStringLiteral("network file system");
    case TDriveType::CdRom: return QStringLiteral("optical disc");
    case TDriveType::RamDisk: return QStringLiteral("memory file system");
  }
  return QString();
}

QList<TDrive> ListMounts() {
  QList<TDrive> drives;
  FILE* table = ::setmntent("/proc/self/mounts", "r");
  if (!table) return drives;
  while (const struct mntent* entry = ::getmntent(table)) {
    TDrive drive;
    drive.root = QString::fromUtf8(entry->mnt_dir);
    drive.fileSystem = QString::fromUtf8(entry->mnt_type);
    drive.type = DriveTypeOf(drive.fileSystem, QString::fromUtf8(entry->mnt_fsname));
    drives << drive;
  }
  ::endmntent(table);
  return drives;
}

QList<TDrive> ListDrives() {
  // Kernel pseudo file systems (proc, sysfs, cgroups, ...) have no device and
  // are no drives; they come out as "Invalid Root Path" and are left out.
  QList<TDrive> drives = ListMounts();
  drives.removeIf([](const TDrive& drive) { return drive.type == TDriveType::InvalidRoot; });
  return drives;
}

}  // namespace pelorin::frontend
