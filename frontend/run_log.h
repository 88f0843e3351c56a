// TRunLog is the recovery log: the log box shows it and "Save Log" writes it.
// Lines arrive at the engine's pace, thousands a second while items are
// written, so Append only gathers them and Flush puts them into the box in
// one edit, one layout and one repaint, however many there are.
//
// Memory stays bounded on any store: the box keeps the last kBoxLines lines
// (with their layout about 750 bytes a line) and drops older ones, while
// every line of the run also goes to an unnamed temporary file, so that Lines,
// and the saved log, hold the whole run. Should the temporary file be
// unavailable (no writable temporary directory, a full disk), Lines answers
// what the box holds.
#ifndef PELORIN_FRONTEND_RUN_LOG_H
#define PELORIN_FRONTEND_RUN_LOG_H

#include <QStringList>

#include "frontend/spool_file.h"

class QPlainTextEdit;

namespace pelorin::frontend {

class TRunLog {
 public:
  static constexpr int kBoxLines = 10000;

  explicit TRunLog(QPlainTextEdit* box);
  TRunLog(const TRunLog&) = delete;
  TRunLog& operator=(const TRunLog&) = delete;

  // Gathers a line for the next Flush.
  void Append(const QString& line);
  // Puts the gathered lines into the box and the temporary file.
  void Flush();
  void Clear();
  // Every line since the last Clear, gathered ones included.
  QStringList Lines();

 private:
  QPlainTextEdit* box_;
  QStringList pending_;
  TSpoolFile spool_;  // every line flushed, each ended by '\n'
};

}  // namespace pelorin::frontend

#endif  // PELORIN_FRONTEND_RUN_LOG_H
