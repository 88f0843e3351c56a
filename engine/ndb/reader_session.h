// ReaderSession is what a reader needs from the recovery that runs it:
// progress reports, stop queries and the caller's options. The session of a
// recovery (session::RecoverySession) implements it, so the reader reports
// to the caller without knowing the layers above it.
#pragma once

#include <cstdint>

#include "engine/base/recovery_options.h"
#include "engine/base/run_counts.h"

namespace veltra::ndb {

class ReaderSession {
 public:
  virtual ~ReaderSession() = default;

  // Reports progress with the percentage.
  virtual void reportProgress(uint8_t percent) = 0;
  // True when the caller asks to stop.
  virtual bool stopRequested() = 0;
  // Called now and then by long steps that report no progress of their own:
  // the caller hears the last progress again once it has waited a while.
  virtual void stillWorking() {}
  // False when nobody receives the reports, so a walk need not make them.
  virtual bool hasCallback() const = 0;
  // The unpacked options of the recovery (fast scan, zero blocks, source
  // format, and the threads the scan and the detection pass may use).
  virtual const base::RecoveryOptions& recoveryOptions() const = 0;
  // What the run leaves out or takes from damaged data, for the caller.
  virtual base::RunCounts& runCounts() = 0;
};

}  // namespace veltra::ndb
