#include "frontend/common/call_block.h"

namespace pelorin::frontend::common {

VeltraCallBlock MakeScrambledCallBlock(const char* sourcePath, const int32_t* sizeLimit, uintptr_t optionSlot,
                                       const char* outputPath, VeltraProgressCallback callback, void* context) {
  VeltraCallBlock block{};
  block.sourcePath = sourcePath;
  block.sizeLimit = sizeLimit;
  block.optionWord = optionSlot;
  block.outputPath = outputPath;
  block.callback = callback;
  block.context = context;
  ScrambleCallBlock(&block);
  return block;
}

}  // namespace pelorin::frontend::common
