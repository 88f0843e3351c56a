// The binding of the engine's entry point: fills the call block, scrambles it
// and calls the engine synchronously. RecoveryEntry is the function called;
// it is RunRecovery of libveltra.so unless a test puts a stand-in there.
#ifndef PELORIN_FRONTEND_QUORIX_H
#define PELORIN_FRONTEND_QUORIX_H

#include <QByteArray>
#include <cstdint>

#include "veltra/recovery.h"

namespace pelorin::frontend {

using TRecoveryEntry = int32_t (*)(const VeltraCallBlock* scrambledBlock);

extern TRecoveryEntry RecoveryEntry;

// Calls the engine for one source file; the texts are UTF-8 and, like the
// size limit, stay valid for the whole call. Answers the engine's result.
int32_t CallRecoveryEngine(const QByteArray& sourcePath, const int32_t* sizeLimit, uintptr_t optionSlot,
                           const QByteArray& outputPath, VeltraProgressCallback callback, void* context);

// The plain block of a scrambled one (scrambling is its own inverse).
VeltraCallBlock UnscrambleCallBlock(const VeltraCallBlock* scrambledBlock);

}  // namespace pelorin::frontend

#endif  // PELORIN_FRONTEND_QUORIX_H
