#include "frontend/common/recovery_choices.h"

#include <algorithm>
#include <thread>
#include <utility>

#include "veltra/recovery.h"

namespace pelorin::frontend::common {

uint32_t PackOptionWord(const TRecoveryChoices& choices) {
  uint32_t word = VELTRA_OPT_OFFLINE_FOLDER_SOURCE;
  const std::pair<bool, uint32_t> bits[] = {
      {choices.fastScan, VELTRA_OPT_FAST_SCAN},
      {choices.heuristicRoot, VELTRA_OPT_RECOVER_ROOT_HEURISTICALLY},
      {choices.unattachedAttachments, VELTRA_OPT_RECOVER_UNATTACHED_ATTACHMENTS},
      {choices.splitOutput, VELTRA_OPT_SPLIT_OUTPUT},
      {choices.ignoreZeroBlocks, VELTRA_OPT_IGNORE_ZERO_BLOCKS},
      {choices.underIpmSubtree, VELTRA_OPT_ALWAYS_UNDER_IPM_SUBTREE},
      {choices.advancedMethods[0], VELTRA_OPT_ADVANCED_METHOD_1},
      {choices.advancedMethods[1], VELTRA_OPT_ADVANCED_METHOD_2},
      {choices.advancedMethods[2], VELTRA_OPT_ADVANCED_METHOD_3},
      {choices.advancedMethods[3], VELTRA_OPT_ADVANCED_METHOD_4},
      {choices.advancedMethods[4], VELTRA_OPT_ADVANCED_METHOD_5},
      {choices.removeEmptyFolders, VELTRA_OPT_REMOVE_EMPTY_FOLDERS},
      {choices.keepRepeats, VELTRA_OPT_KEEP_REPEATS},
  };
  for (const auto& [chosen, bit] : bits) {
    if (chosen) word |= bit;
  }
  word |= uint32_t(choices.sourceFormat) << VELTRA_OPT_SOURCE_FORMAT_SHIFT;
  word |= uint32_t(choices.outputFormat) << VELTRA_OPT_OUTPUT_FORMAT_SHIFT;
  return word;
}

int MachineThreads() {
  return std::clamp(int(std::thread::hardware_concurrency()), 1, VELTRA_OPT_THREADS_MAX);
}

int ChosenThreads(const TRecoveryChoices& choices) {
  return choices.threads <= 0 ? MachineThreads() : std::min(choices.threads, VELTRA_OPT_THREADS_MAX);
}

uintptr_t PackOptionSlot(const TRecoveryChoices& choices) {
  return uintptr_t(PackOptionWord(choices)) | uintptr_t(ChosenThreads(choices)) << VELTRA_OPT_THREADS_SHIFT;
}

}  // namespace pelorin::frontend::common
