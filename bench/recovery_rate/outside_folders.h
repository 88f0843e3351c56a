// Folders a recovered store shows among the user's folders that the source
// keeps outside its IPM subtree: an offline store's "Root - Mailbox" with its
// search, views and shortcut folders, or a personal store's search folders,
// written below the output's top folder.
#pragma once

#include <set>
#include <string>
#include <vector>

#include "tests/support/item_match.h"

namespace pelorin::test {

// The paths (names joined with '/') of the folders of `output` inside its
// IPM subtree whose path below it is the path, from below the root, of a
// folder of `source` outside the source's IPM subtree (and of none inside
// it); both as ExportedStore::folders, which storeFolder takes the top of
// the visible tree off.
inline std::vector<std::string> outsideFoldersShownInside(const std::vector<std::vector<std::string>>& source,
                                                          const std::vector<std::vector<std::string>>& output) {
  std::set<std::vector<std::string>> outside, inside;
  for (const std::vector<std::string>& path : source) {
    const std::vector<std::string> below = storeFolder(path);
    if (below.size() < path.size()) {
      inside.insert(below);
    } else {
      outside.insert(path);
    }
  }
  std::vector<std::string> shown;
  for (const std::vector<std::string>& path : output) {
    const std::vector<std::string> below = storeFolder(path);
    if (below.size() == path.size() || !outside.count(below) || inside.count(below)) continue;
    std::string joined;
    for (const std::string& name : path) joined += (joined.empty() ? "" : "/") + name;
    shown.push_back(joined);
  }
  return shown;
}

}  // namespace pelorin::test
