// The program's version and the system information block of a saved log:
// version, operating system, directories, memory, the harmless part of the
// environment and the mounted file systems, each as the log's lines, under
// the names this system gives them.
#ifndef PELORIN_FRONTEND_TULVO_INFO_H
#define PELORIN_FRONTEND_TULVO_INFO_H

#include <QList>
#include <QString>
#include <QStringList>

#include "frontend/tulvo_types.h"

namespace pelorin::frontend {

// One version number of the file as "%d.%d" of its high and low 16 bits:
// part 0 and 1 the file version words, 2 both joined with '.', 3 to 5 the
// same for the product version. Empty when the file carries no version (only
// the program itself does) or the part is outside 0 to 5.
QString GetFileVersionString(const QString& path, int part);

void GetSystemInformation(QStringList& list);
void AddVersionInfo(QStringList& list);
void AddOSInfo(QStringList& list);
void AddDirectoryInfo(QStringList& list);
void AddMemoryInfo(QStringList& list);
void AddEnvironmentInfo(QStringList& list);
void AddDriveInfo(QStringList& list);

// The kind of a file system by its type name and device.
TDriveType DriveTypeOf(const QString& fileSystem, const QString& device);
// The kind as the log names it: "local disk", "network file system", ...
QString DriveTypeName(TDriveType type);
// Every mounted file system of /proc/self/mounts.
QList<TDrive> ListMounts();
// The mounted file systems that stand for drives (kernel pseudo file systems
// left out), from /proc/self/mounts.
QList<TDrive> ListDrives();

}  // namespace pelorin::frontend

#endif  // PELORIN_FRONTEND_TULVO_INFO_H
