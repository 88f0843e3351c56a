// Where a recovery through RunRecovery (the desktop program's first-start
// options) writes each message, read from the report it sends: by subject,
// the folder of every copy written and its status.
#pragma once

#include <filesystem>
#include <map>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "tests/support/recovery_harness.h"

namespace pelorin::test {

inline constexpr const char* kLostAndFound = "Recovered_Group";

struct Placement {
  std::string folder, status;  // the last name of the folder path
};
using Placements = std::map<std::string, std::vector<Placement>>;

inline Placements recoverPlacements(const std::filesystem::path& source, const std::filesystem::path& output) {
  const RecoveryHarness harness = recoverWithFirstStartOptions(source.string(), output.string());
  std::vector<std::string> cells;
  for (const CallbackRecord& record : harness.records) {
    if (record.code == VELTRA_CB_REPORT_CELL) cells.push_back(record.text);
  }
  Placements placed;
  constexpr size_t kColumns = VELTRA_REPORT_COLUMN_COUNT;
  for (size_t at = kColumns; at + kColumns <= cells.size(); at += kColumns) {
    const std::string& path = cells[at + 2];
    const std::string folder = path.substr(path.rfind('/') + 1);
    placed[cells[at + 1]].push_back({folder, cells[at + kColumns - 1]});
  }
  return placed;
}

// The one folder a message was written to: lost-and-found folders under
// one name, "" when it was not written once.
inline std::string folderOf(const Placements& placed, const std::string& subject) {
  const auto found = placed.find(subject);
  if (found == placed.end() || found->second.size() != 1) return "";
  const std::string& folder = found->second.front().folder;
  return folder.starts_with(kLostAndFound) ? kLostAndFound : folder;
}

}  // namespace pelorin::test
