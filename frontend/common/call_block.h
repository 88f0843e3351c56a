// The call block of one engine call as every front end fills it: the six
// slots in their order, scrambled with the constant the engine expects.
#ifndef PELORIN_FRONTEND_COMMON_CALL_BLOCK_H
#define PELORIN_FRONTEND_COMMON_CALL_BLOCK_H

#include <cstdint>

#include "veltra/recovery.h"

namespace pelorin::frontend::common {

// optionSlot is the option word with the thread count above it
// (PackOptionSlot). The texts are zero-terminated UTF-8 and, like the size limit, must stay
// valid until the engine call that receives the block has returned.
VeltraCallBlock MakeScrambledCallBlock(const char* sourcePath, const int32_t* sizeLimit, uintptr_t optionSlot,
                                       const char* outputPath, VeltraProgressCallback callback, void* context);

}  // namespace pelorin::frontend::common

#endif  // PELORIN_FRONTEND_COMMON_CALL_BLOCK_H
