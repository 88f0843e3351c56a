#include "frontend/tulvo_utils.h"

#include <QCheckBox>
#include <QLocale>
#include <string>

#include "frontend/common/recovered_name.h"

namespace pelorin::frontend {

namespace {

QString FromUtf8(const std::string& text) { return QString::fromUtf8(text.data(), qsizetype(text.size())); }

std::string ToUtf8(const QString& text) { return text.toUtf8().toStdString(); }

}  // namespace

QString RemoveFileExt(const QString& path) { return FromUtf8(common::RemoveFileExt(ToUtf8(path))); }

QString ExtractFileExt(const QString& path) { return FromUtf8(common::ExtractFileExt(ToUtf8(path))); }

QString MakeRecoveredName(const QString& sourcePath) { return FromUtf8(common::MakeRecoveredName(ToUtf8(sourcePath))); }

QString GetFilterExt(const QString& filter, int n) {
  const QStringList parts = filter.split(QLatin1Char('|'));
  const qsizetype patternIndex = qsizetype(n) * 2 - 1;
  if (n < 1 || patternIndex >= parts.size()) return QString();
  const QString firstPattern = parts[patternIndex].section(QLatin1Char(';'), 0, 0);
  const qsizetype dot = firstPattern.indexOf(QLatin1Char('.'));
  return dot < 0 ? QString() : firstPattern.mid(dot + 1);
}

QString IncludeTrailingDelimiter(const QString& directory) {
  return directory.endsWith(QLatin1Char('/')) ? directory : directory + QLatin1Char('/');
}

QString WithoutAccelerator(const QString& caption) {
  QString text;
  for (qsizetype i = 0; i < caption.size(); ++i) {
    // "&&" stands for one '&'; a single '&' marks the next letter.
    if (caption[i] == QLatin1Char('&') && ++i >= caption.size()) break;
    text += caption[i];
  }
  return text;
}

QString CheckBoxSettingLine(const QCheckBox* checkBox) {
  return WithoutAccelerator(checkBox->text()) + QStringLiteral(": ") +
         (checkBox->isChecked() ? QStringLiteral("Yes") : QStringLiteral("No"));
}

QString FormatThousands(uint64_t value) {
  // The C locale has no grouping; a log read by others then uses ','.
  const QLocale locale;
  QString separator = locale.groupSeparator();
  if (locale.language() == QLocale::C || separator.isEmpty()) separator = QStringLiteral(",");
  QString digits = QString::number(value);
  for (qsizetype i = digits.size() - 3; i > 0; i -= 3) digits.insert(i, separator);
  return digits;
}

QString ElapsedTimeLine(int64_t elapsedMilliseconds) {
  if (elapsedMilliseconds < 0) elapsedMilliseconds = 0;
  const int64_t hours = (elapsedMilliseconds / 3600000) % 24;
  const int64_t minutes = (elapsedMilliseconds / 60000) % 60;
  const int64_t seconds = (elapsedMilliseconds / 1000) % 60;
  const int64_t milliseconds = elapsedMilliseconds % 1000;
  return QStringLiteral("Consumed time: %1 hour(s) %2 minute(s) %3 second(s) %4 millisecond(s).")
      .arg(hours)
      .arg(minutes)
      .arg(seconds)
      .arg(milliseconds);
}

namespace {

// Absolute paths begin with '/' here, so a switch written with '/' is that
// character and one more, never a longer word.
bool IsSwitch(const QString& argument) {
  if (argument.startsWith(QLatin1Char('-'))) return true;
  return argument.size() == 2 && argument[0] == QLatin1Char('/');
}

}  // namespace

bool HasSwitch(const QStringList& arguments, QChar letter) {
  for (const QString& argument : arguments) {
    if (IsSwitch(argument) && argument.mid(1).compare(QString(letter), Qt::CaseInsensitive) == 0) return true;
  }
  return false;
}

QString FirstFileArgument(const QStringList& arguments) {
  for (const QString& argument : arguments) {
    if (!IsSwitch(argument)) return argument;
  }
  return QString();
}

}  // namespace pelorin::frontend
