#include "frontend/run_log.h"

#include <fcntl.h>
#include <unistd.h>

#include <QDir>
#include <QPlainTextEdit>

namespace pelorin::frontend {

namespace {

// A temporary file that nobody else can open and that vanishes with the
// program, however it ends: its name is removed as soon as it exists.
int OpenUnnamedTemporaryFile() {
  QByteArray name = QFile::encodeName(QDir::tempPath() + QStringLiteral("/pelorin-log-XXXXXX"));
  const int descriptor = ::mkstemp(name.data());
  if (descriptor >= 0) ::unlink(name.constData());
  return descriptor;
}

}  // namespace

TRunLog::TRunLog(QPlainTextEdit* box) : box_(box), spool_(OpenUnnamedTemporaryFile()) {
  box_->setMaximumBlockCount(kBoxLines);
}

TRunLog::~TRunLog() { CloseSpool(); }

void TRunLog::CloseSpool() {
  if (spool_ >= 0) ::close(spool_);
  spool_ = -1;
}

void TRunLog::Append(const QString& line) { pending_.append(line); }

void TRunLog::Flush() {
  if (pending_.isEmpty()) return;
  const QString text = pending_.join(QLatin1Char('\n'));
  pending_.clear();
  box_->appendPlainText(text);
  if (spool_ < 0) return;
  const QByteArray bytes = text.toUtf8() + '\n';
  for (qsizetype done = 0; done < bytes.size();) {
    const ssize_t written = ::pwrite(spool_, bytes.constData() + done, size_t(bytes.size() - done), spoolSize_);
    if (written <= 0) {
      // A log with a hole would mislead more than the box's lines alone.
      CloseSpool();
      return;
    }
    done += written;
    spoolSize_ += written;
  }
}

void TRunLog::Clear() {
  pending_.clear();
  box_->clear();
  if (spool_ >= 0 && ::ftruncate(spool_, 0) != 0) CloseSpool();
  spoolSize_ = 0;
}

QStringList TRunLog::Lines() {
  Flush();
  QString text;
  if (spool_ < 0) {
    text = box_->toPlainText();
  } else {
    QByteArray bytes(spoolSize_, Qt::Uninitialized);
    if (::pread(spool_, bytes.data(), size_t(bytes.size()), 0) != spoolSize_) {
      CloseSpool();
      return Lines();
    }
    bytes.chop(1);  // the last line's end
    text = QString::fromUtf8(bytes);
  }
  return text.isEmpty() ? QStringList() : text.split(QLatin1Char('\n'));
}

}  // namespace pelorin::frontend
