// Small helpers of the desktop program: path names, file dialog filters, the
// number and time formats of the log, and command-line switches.
#ifndef PELORIN_FRONTEND_TULVO_UTILS_H
#define PELORIN_FRONTEND_TULVO_UTILS_H

#include <QString>
#include <QStringList>
#include <cstdint>

class QCheckBox;

namespace pelorin::frontend {

// The path without its extension; an extension is the text from the last '.'
// that follows every '/' (and, for names typed in the Windows manner, '\' and ':').
QString RemoveFileExt(const QString& path);
// The extension of the path with its '.', empty when there is none.
QString ExtractFileExt(const QString& path);
// The default output of a source: box.ost gives box_recovered.pst.
QString MakeRecoveredName(const QString& sourcePath);
// Extension (without '.') of the first pattern of filter entry n, counted
// from 1; empty when there is no such entry.
QString GetFilterExt(const QString& filter, int n);
// The directory of a path with a trailing separator.
QString IncludeTrailingDelimiter(const QString& directory);

// "caption: Yes" or "caption: No" with the caption as it reads, without its accelerator marks.
QString CheckBoxSettingLine(const QCheckBox* checkBox);
// A caption as it reads: "&Fast scan" gives "Fast scan", "R&&D" gives "R&D".
QString WithoutAccelerator(const QString& caption);
// A whole number with thousands separators and no decimals.
QString FormatThousands(uint64_t value);
// "Consumed time: H hour(s) M minute(s) S second(s) Z millisecond(s)."
QString ElapsedTimeLine(int64_t elapsedMilliseconds);

// A switch is "-" followed by the letter, or "/" and the letter alone (a longer
// argument starting with "/" is an absolute path); letter case does not matter.
bool HasSwitch(const QStringList& arguments, QChar letter);
// The first argument that is not a switch; empty when there is none.
QString FirstFileArgument(const QStringList& arguments);

}  // namespace pelorin::frontend

#endif  // PELORIN_FRONTEND_TULVO_UTILS_H
