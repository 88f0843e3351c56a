// A file-size limit (ulimit -f) that an output volume reaches must end that
// volume with an error the engine reports, not end the program with a
// half-written file: the front ends ignore SIGXFSZ, so the write fails with
// EFBIG instead.
#ifndef PELORIN_FRONTEND_COMMON_FILE_SIZE_SIGNAL_H
#define PELORIN_FRONTEND_COMMON_FILE_SIZE_SIGNAL_H

namespace pelorin::frontend::common {

void IgnoreFileSizeSignal();

}  // namespace pelorin::frontend::common

#endif  // PELORIN_FRONTEND_COMMON_FILE_SIZE_SIGNAL_H
