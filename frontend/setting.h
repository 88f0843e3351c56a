// TSetting is the record of the user's options that lives between runs of the
// program: loaded once when the main window is created and saved once when it
// is destroyed. The store is a per-user INI file named after the program
// file's base name, all values in the group "Misc".
#ifndef PELORIN_FRONTEND_SETTING_H
#define PELORIN_FRONTEND_SETTING_H

#include <QString>
#include <cstdint>

#include "frontend/common/recovery_choices.h"

namespace pelorin::frontend {

struct TSetting {
  bool OpenFixed = false;
  bool FastRecovery = common::kFirstStartChoices.fastScan;
  bool HeuristicRecoverRoot = common::kFirstStartChoices.heuristicRoot;
  bool RecoverUnattchedAttach = common::kFirstStartChoices.unattachedAttachments;
  bool SplitOversizePST = common::kFirstStartChoices.splitOutput;
  int32_t PSTFileSizeLimit = common::kFirstStartChoices.sizeLimitMb;
  bool IgnoreZeroBlock = common::kFirstStartChoices.ignoreZeroBlocks;
  bool AlwaysIPMSubtree = common::kFirstStartChoices.underIpmSubtree;
  bool RemoveEmptyFolder = common::kFirstStartChoices.removeEmptyFolders;
  bool Level1Recovery = common::kFirstStartChoices.advancedMethods[0];
  bool Level2Recovery = common::kFirstStartChoices.advancedMethods[1];
  bool Level3Recovery = common::kFirstStartChoices.advancedMethods[2];
  bool Level4Recovery = common::kFirstStartChoices.advancedMethods[3];
  bool Level5Recovery = common::kFirstStartChoices.advancedMethods[4];
  bool KeepRepeats = common::kFirstStartChoices.keepRepeats;
  QString TempDir;
  int32_t BufSize = 512;
  int32_t Threads = common::kFirstStartChoices.threads;  // 0: one per core of the machine
  QString OpenDirectory;
  int32_t OpenFilterIndex = 1;
  int32_t SaveFilterIndex = 1;
};

// The record with every default, including the two directories of the system.
TSetting DefaultSetting();

// The settings file of the running program: the user's configuration
// directory, the program file's base name, ".ini".
QString DefaultSettingsFile();

// Reads every field; a missing or unreadable value keeps its default. A
// Boolean is read as an integer (true when non-zero); an integer held as text
// that is not a decimal number gives the default.
void LoadSettings(TSetting& setting, const QString& settingsFile);
// Writes every field, creating the file and group when missing.
void SaveSettings(const TSetting& setting, const QString& settingsFile);

// The temporary directory with a trailing '/': $TMPDIR, else /tmp/.
QString GetTempDirectory();
// Where the mail client keeps its data files for this user; empty when that
// folder does not exist.
QString GetOutlookDataDir();

}  // namespace pelorin::frontend

#endif  // PELORIN_FRONTEND_SETTING_H
