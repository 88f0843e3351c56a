#include "frontend/run_log.h"

#include <QPlainTextEdit>

namespace pelorin::frontend {

TRunLog::TRunLog(QPlainTextEdit* box) : box_(box) { box_->setMaximumBlockCount(kBoxLines); }

void TRunLog::Append(const QString& line) { pending_.append(line); }

void TRunLog::Flush() {
  if (pending_.isEmpty()) return;
  const QString text = pending_.join(QLatin1Char('\n'));
  pending_.clear();
  box_->appendPlainText(text);
  const QByteArray bytes = text.toUtf8() + '\n';
  // A log with a hole would mislead more than the box's lines alone.
  if (!spool_.Append(bytes.constData(), size_t(bytes.size()))) spool_.Close();
}

void TRunLog::Clear() {
  pending_.clear();
  box_->clear();
  spool_.Clear();
}

QStringList TRunLog::Lines() {
  Flush();
  QString text;
  if (!spool_.IsOpen()) {
    text = box_->toPlainText();
  } else {
    QByteArray bytes(qsizetype(spool_.Size()), Qt::Uninitialized);
    if (!spool_.Read(0, bytes.data(), size_t(bytes.size()))) {
      spool_.Close();
      return Lines();
    }
    bytes.chop(1);  // the last line's end
    text = QString::fromUtf8(bytes);
  }
  return text.isEmpty() ? QStringList() : text.split(QLatin1Char('\n'));
}

}  // namespace pelorin::frontend
