// TRecoveryChoices is what a user chooses for one recovery, in the terms of
// the engine's option word and size limit. Its member initialisers are the
// first-start defaults that both front ends (the desktop program and
// pelorin-cli) offer before the user changes anything.
#ifndef PELORIN_FRONTEND_COMMON_RECOVERY_CHOICES_H
#define PELORIN_FRONTEND_COMMON_RECOVERY_CHOICES_H

#include <array>
#include <cstdint>

namespace pelorin::frontend::common {

struct TRecoveryChoices {
  bool fastScan = true;
  bool heuristicRoot = false;
  bool unattachedAttachments = true;
  bool splitOutput = false;
  int32_t sizeLimitMb = 1000;  // passed beside the option word whether or not splitting is on
  bool ignoreZeroBlocks = true;
  bool underIpmSubtree = true;
  bool removeEmptyFolders = false;
  bool keepRepeats = false;  // write older copies and attachments that repeat items already written
  std::array<bool, 5> advancedMethods{true, true, true, true, true};  // methods 1 to 5
  uint8_t sourceFormat = 0;  // 0 automatic, 1 ANSI, 2 Unicode
  uint8_t outputFormat = 0;  // 0 automatic, 1 ANSI PST, 2 Unicode PST
  int threads = 0;           // threads the engine may use; 0: one per core of this machine
};

inline constexpr TRecoveryChoices kFirstStartChoices{};

// The option word for the choices. The offline-folder bit is always set: both
// front ends name what they write a recovered offline folder.
uint32_t PackOptionWord(const TRecoveryChoices& choices);

// The cores of this machine as a thread count the engine takes (1 to 255).
int MachineThreads();
// The thread count the choices ask for: `threads`, or MachineThreads() for 0,
// limited to what the engine takes.
int ChosenThreads(const TRecoveryChoices& choices);
// The option word's whole slot of the call block: the option word, and the
// chosen thread count in bits 32-39.
uintptr_t PackOptionSlot(const TRecoveryChoices& choices);

}  // namespace pelorin::frontend::common

#endif  // PELORIN_FRONTEND_COMMON_RECOVERY_CHOICES_H
