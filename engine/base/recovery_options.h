// RecoveryOptions is the front end's option word and size limit unpacked into
// one field per option. A flag field holds its masked bit (zero or the mask
// value), so readers test it for zero only.
#pragma once

#include <cstdint>

namespace veltra::base {

// Values of `sourceFormat` and `outputFormat`; any other value behaves as 1.
// kFormatUnicode4k is a source layout only (the offline folder files of the
// mail client since 2013); as an output choice it behaves as 1.
enum FormatChoice : uint8_t {
  kFormatAutomatic = 0,
  kFormatAnsi = 1,
  kFormatUnicode = 2,
  kFormatUnicode4k = 3,
};

struct RecoveryOptions {
  RecoveryOptions() = default;
  RecoveryOptions(const RecoveryOptions&) = default;
  RecoveryOptions& operator=(const RecoveryOptions&) = default;
  virtual ~RecoveryOptions() = default;

  uint8_t sourceFormat = kFormatAutomatic;  // bits 16-23: layout of the source
  uint8_t outputFormat = kFormatAutomatic;  // bits 24-31: kind of PST written
  uint32_t fastScan = 0;                      // 0x1
  uint32_t recoverRootHeuristically = 0;      // 0x2
  uint32_t recoverUnattachedAttachments = 0;  // 0x4
  uint32_t splitOutput = 0;                   // 0x8
  int32_t sizeLimitMb = 0;                    // size limit of one output volume in MiB
  uint32_t ignoreZeroBlocks = 0;              // 0x10
  uint32_t alwaysUnderIpmSubtree = 0;         // 0x20
  uint32_t offlineFolderSource = 0;           // 0x40
  uint32_t removeEmptyFolders = 0;            // 0x2000
  uint32_t advancedMethod1 = 0;               // 0x100
  uint32_t advancedMethod2 = 0;               // 0x200
  uint32_t advancedMethod3 = 0;               // 0x400
  uint32_t advancedMethod4 = 0;               // 0x800
  uint32_t advancedMethod5 = 0;               // 0x1000
  uint32_t dryRun = 0;                        // 0x4000
  uint32_t keepRepeats = 0;                   // 0x8000
  uint32_t threads = 1;                       // bits 32-39 of the slot; at least 1
};

// Unpacks the option word's slot of the call block: the option word in its
// low 32 bits, the thread count above. The size limit is kept whatever
// `splitOutput` says. Bit 7 and the bits above 39 are ignored.
RecoveryOptions unpackOptions(uint64_t optionSlot, int32_t sizeLimitMb);

}  // namespace veltra::base
