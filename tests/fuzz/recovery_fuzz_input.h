// One input of the recovery fuzzer, as the fuzzer and its replay test run it:
// the bytes become a source file in a scratch folder of their own, which is
// recovered through RunRecovery with every option on but the fast scan
// (which skips bytes) and the removal of empty folders: all five advanced
// methods, the root found heuristically, unattached attachments, zero blocks
// ignored, everything under the IPM subtree, an offline-folder source, the
// source layout found automatically, and the output split into volumes.
// Every file the run leaves in the folder besides the source is an output
// volume and must pass the strict checker of tools/pstcheck.
#pragma once

#include <stdlib.h>
#include <unistd.h>

#include <cstdint>
#include <cstdio>
#include <cstring>
#include <filesystem>
#include <string>
#include <vector>

#include "tools/pst_checker.h"
#include "veltra/recovery.h"

namespace pelorin::fuzzing {

inline constexpr uint32_t kEveryRecoveryOption =
    VELTRA_OPT_RECOVER_ROOT_HEURISTICALLY | VELTRA_OPT_RECOVER_UNATTACHED_ATTACHMENTS | VELTRA_OPT_SPLIT_OUTPUT |
    VELTRA_OPT_IGNORE_ZERO_BLOCKS | VELTRA_OPT_ALWAYS_UNDER_IPM_SUBTREE | VELTRA_OPT_OFFLINE_FOLDER_SOURCE |
    VELTRA_OPT_ADVANCED_METHOD_1 | VELTRA_OPT_ADVANCED_METHOD_2 | VELTRA_OPT_ADVANCED_METHOD_3 |
    VELTRA_OPT_ADVANCED_METHOD_4 | VELTRA_OPT_ADVANCED_METHOD_5;
// A volume counts as full once its file has any bytes on disk, that is once
// the writer's buffer was first flushed: what a limit of a megabyte does to
// a large source, the size limit 0 does to the small inputs of the fuzzer,
// so that their recoveries change volumes too.
inline constexpr int32_t kVolumeLimitMb = 0;

// A volume the run wrote and what the checker makes of it.
struct CheckedVolume {
  std::string name;
  long problems = 0;  // -1: not readable as a PST at all
};

// A folder of its own under $TMPDIR (else /tmp), removed with all it holds
// when the object goes. `path` is empty when none could be made.
class ScratchFolder {
 public:
  ScratchFolder() {
    const char* base = std::getenv("TMPDIR");
    std::string pattern = std::string(base != nullptr && *base != '\0' ? base : "/tmp") + "/pelorin-recovery-XXXXXX";
    if (::mkdtemp(pattern.data()) != nullptr) path = pattern;
  }
  ~ScratchFolder() {
    std::error_code ignored;
    if (!path.empty()) std::filesystem::remove_all(path, ignored);
  }
  ScratchFolder(const ScratchFolder&) = delete;
  ScratchFolder& operator=(const ScratchFolder&) = delete;

  std::filesystem::path path;
};

// Recovers the bytes as a source file and checks every volume written.
inline std::vector<CheckedVolume> recoverAndCheck(const uint8_t* data, size_t size) {
  ScratchFolder scratch;
  if (scratch.path.empty()) return {};
  const std::filesystem::path source = scratch.path / "source.pst";
  FILE* out = std::fopen(source.c_str(), "wb");
  if (out == nullptr) return {};
  const bool written = std::fwrite(data, 1, size, out) == size;
  if (std::fclose(out) != 0 || !written) return {};

  const std::string sourcePath = source.string();
  const std::string outputPath = (scratch.path / "x.pst").string();
  const int32_t sizeLimit = kVolumeLimitMb;
  VeltraCallBlock block;
  std::memset(&block, 0, sizeof block);
  block.sourcePath = sourcePath.c_str();
  block.sizeLimit = &sizeLimit;
  block.optionWord = kEveryRecoveryOption;
  block.outputPath = outputPath.c_str();
  ScrambleCallBlock(&block);
  RunRecovery(&block);

  std::vector<CheckedVolume> volumes;
  tools::PstCheckOptions silent;
  silent.report = nullptr;
  for (const auto& entry : std::filesystem::directory_iterator(scratch.path)) {
    if (entry.path() == source) continue;
    volumes.push_back({entry.path().filename().string(), tools::checkPst(entry.path().string(), silent)});
  }
  return volumes;
}

}  // namespace pelorin::fuzzing
