#include "frontend/common/file_size_signal.h"

#include <csignal>

namespace pelorin::frontend::common {

void IgnoreFileSizeSignal() { std::signal(SIGXFSZ, SIG_IGN); }

}  // namespace pelorin::frontend::common
