#include "engine/base/recovery_options.h"

#include <algorithm>

#include "veltra/recovery.h"

namespace veltra::base {

RecoveryOptions unpackOptions(uint64_t optionSlot, int32_t sizeLimitMb) {
  const auto optionWord = static_cast<uint32_t>(optionSlot);
  RecoveryOptions options;
  options.sourceFormat = static_cast<uint8_t>(optionWord >> VELTRA_OPT_SOURCE_FORMAT_SHIFT);
  options.outputFormat = static_cast<uint8_t>(optionWord >> VELTRA_OPT_OUTPUT_FORMAT_SHIFT);
  options.fastScan = optionWord & VELTRA_OPT_FAST_SCAN;
  options.recoverRootHeuristically = optionWord & VELTRA_OPT_RECOVER_ROOT_HEURISTICALLY;
  options.recoverUnattachedAttachments = optionWord & VELTRA_OPT_RECOVER_UNATTACHED_ATTACHMENTS;
  options.splitOutput = optionWord & VELTRA_OPT_SPLIT_OUTPUT;
  options.sizeLimitMb = sizeLimitMb;
  options.ignoreZeroBlocks = optionWord & VELTRA_OPT_IGNORE_ZERO_BLOCKS;
  options.alwaysUnderIpmSubtree = optionWord & VELTRA_OPT_ALWAYS_UNDER_IPM_SUBTREE;
  options.offlineFolderSource = optionWord & VELTRA_OPT_OFFLINE_FOLDER_SOURCE;
  options.removeEmptyFolders = optionWord & VELTRA_OPT_REMOVE_EMPTY_FOLDERS;
  options.advancedMethod1 = optionWord & VELTRA_OPT_ADVANCED_METHOD_1;
  options.advancedMethod2 = optionWord & VELTRA_OPT_ADVANCED_METHOD_2;
  options.advancedMethod3 = optionWord & VELTRA_OPT_ADVANCED_METHOD_3;
  options.advancedMethod4 = optionWord & VELTRA_OPT_ADVANCED_METHOD_4;
  options.advancedMethod5 = optionWord & VELTRA_OPT_ADVANCED_METHOD_5;
  options.dryRun = optionWord & VELTRA_OPT_DRY_RUN;
  options.keepRepeats = optionWord & VELTRA_OPT_KEEP_REPEATS;
  options.threads = std::max<uint32_t>(1, static_cast<uint8_t>(optionSlot >> VELTRA_OPT_THREADS_SHIFT));
  return options;
}

}  // namespace veltra::base
