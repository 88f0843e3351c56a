#include "frontend/quorix.h"

#include "frontend/common/call_block.h"

namespace pelorin::frontend {

TRecoveryEntry RecoveryEntry = &RunRecovery;

int32_t CallRecoveryEngine(const QByteArray& sourcePath, const int32_t* sizeLimit, uintptr_t optionSlot,
                           const QByteArray& outputPath, VeltraProgressCallback callback, void* context) {
  const VeltraCallBlock block = common::MakeScrambledCallBlock(sourcePath.constData(), sizeLimit, optionSlot,
                                                       outputPath.constData(), callback, context);
  return RecoveryEntry(&block);
}

VeltraCallBlock UnscrambleCallBlock(const VeltraCallBlock* scrambledBlock) {
  VeltraCallBlock block = *scrambledBlock;
  ScrambleCallBlock(&block);
  return block;
}

}  // namespace pelorin::frontend
