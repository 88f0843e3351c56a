// The engine's only export. The caller's block is copied before it is
// unscrambled, so the caller's memory is never written; nothing thrown
// inside the engine crosses this C boundary.
#include <cstring>
#include <string>

#include "engine/session/recovery_session.h"
#include "veltra/recovery.h"

int32_t RunRecovery(const VeltraCallBlock* scrambledBlock) {
  if (scrambledBlock == nullptr) return 0;
  VeltraCallBlock block;
  std::memcpy(&block, scrambledBlock, sizeof block);
  ScrambleCallBlock(&block);

  try {
    veltra::session::RecoverySession session(block.callback, block.context);
    const std::string sourcePath = block.sourcePath != nullptr ? block.sourcePath : "";
    const std::string outputPath = block.outputPath != nullptr ? block.outputPath : "";
    return session.run(sourcePath, block.sizeLimit, static_cast<uint64_t>(block.optionWord), outputPath);
  } catch (...) {
    return 0;
  }
}
