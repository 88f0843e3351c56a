// Standard folders a recovered store holds twice: names of the mail client's
// standard folders that more than one folder directly below the store's
// top folder (the IPM subtree, as pffexport's folder tree shows it) bears,
// as when a source's folder is recreated beside the output's own.
#pragma once

#include <cstddef>
#include <map>
#include <string>
#include <vector>

#include "tests/support/item_match.h"

namespace pelorin::test {

// Each standard name borne more than once, with how often; `folders` as
// ExportedStore::folders.
inline std::map<std::string, size_t> standardFoldersTwice(const std::vector<std::vector<std::string>>& folders) {
  static const char* const kStandard[] = {"Deleted Items", "Outbox", "Sent Items", "Inbox"};
  std::map<std::string, size_t> twice;
  for (const char* name : kStandard) {
    size_t count = 0;
    for (const std::vector<std::string>& path : folders) {
      // Directly below the top: one name left once the top is taken off.
      const std::vector<std::string> below = storeFolder(path);
      count += path.size() == 2 && below.size() == 1 && below.front() == name;
    }
    if (count > 1) twice[name] = count;
  }
  return twice;
}

}  // namespace pelorin::test
