// Repeats within one pffexport export: the groups of items equal in content
// as the user reads it (Comparison::Content: kind, subject, bodies,
// attachments and attached messages), so that a group of a recovered store
// can be held against the number of times its source holds that content.
#pragma once

#include <cstddef>
#include <map>
#include <string>
#include <utility>
#include <vector>

#include "tests/support/exported_store.h"
#include "tests/support/item_match.h"

namespace pelorin::test {

// The items of `items` grouped by equal content, each group as indices in
// order; content equality is an equivalence, so each item joins the first
// group whose first item it equals.
inline std::vector<std::vector<size_t>> contentGroups(const std::vector<ExportedItem>& items) {
  std::vector<std::vector<size_t>> groups;
  std::map<std::pair<std::string, std::string>, std::vector<size_t>> candidates;  // kind, subject -> groups
  for (size_t k = 0; k < items.size(); ++k) {
    std::vector<size_t>& like = candidates[{items[k].kind, items[k].subject}];
    bool joined = false;
    for (size_t g : like) {
      if (!differences(items[groups[g].front()], items[k], Comparison::Content).empty()) continue;
      groups[g].push_back(k);
      joined = true;
      break;
    }
    if (joined) continue;
    like.push_back(groups.size());
    groups.push_back({k});
  }
  return groups;
}

}  // namespace pelorin::test
