// Pairs the items pffexport exports from an intact store with those it
// exports from the store recovered from a damaged copy: each expected item
// takes at most one found item, preferring one exported exactly alike in the
// same folder, then exactly alike, then one that kept every property (in the
// same folder, then anywhere), then one with the same content (likewise),
// and last one with the same subject and kind.
#pragma once

#include <cstddef>
#include <vector>

#include "tests/support/exported_store.h"
#include "tests/support/item_match.h"

namespace pelorin::test {

// An expected item's pair, and whether the pair kept all its properties.
struct Pairing {
  ItemMatch match;
  bool allProperties = false;
};

// True when pffexport exports the two items alike, neither holding a line
// the other lacks: copies that cannot be told apart.
inline bool exportedAlike(const ExportedItem& a, const ExportedItem& b) {
  return differences(a, b, Comparison::Item).empty() && differences(b, a, Comparison::Item).empty();
}

inline bool sameFolder(const ExportedItem& a, const ExportedItem& b) {
  return folderBelowIpmSubtree(a.folder) == folderBelowIpmSubtree(b.folder);
}

// One Pairing per expected item, in its order. The stricter agreements pair
// first, so that an item counts as having lost properties (or its folder)
// only when no copy of it kept them, and copies of one message in two
// folders each pair with their own.
inline std::vector<Pairing> pairItems(const std::vector<ExportedItem>& expected, const std::vector<ExportedItem>& found) {
  std::vector<Pairing> pairings(expected.size());
  std::vector<bool> taken(found.size(), false);
  const auto pairWhole = [&](bool allProperties, auto agrees) {
    for (size_t e = 0; e < expected.size(); ++e) {
      if (pairings[e].match.outcome == ItemMatch::Whole) continue;
      for (size_t f = 0; f < found.size(); ++f) {
        if (taken[f] || found[f].subject != expected[e].subject || !agrees(expected[e], found[f])) continue;
        pairings[e] = {{ItemMatch::Whole, &found[f], {}}, allProperties};
        taken[f] = true;
        break;
      }
    }
  };
  const auto kept = [](Comparison what) {
    return [what](const ExportedItem& e, const ExportedItem& f) { return differences(e, f, what).empty(); };
  };
  const auto inFolder = [](auto agrees) {
    return [agrees](const ExportedItem& e, const ExportedItem& f) { return sameFolder(e, f) && agrees(e, f); };
  };
  pairWhole(true, inFolder(exportedAlike));
  pairWhole(true, exportedAlike);
  pairWhole(true, inFolder(kept(Comparison::Item)));
  pairWhole(true, kept(Comparison::Item));
  pairWhole(false, inFolder(kept(Comparison::Content)));
  pairWhole(false, kept(Comparison::Content));

  std::vector<ExportedItem> restExpected, restFound;
  std::vector<size_t> expectedIndex, foundIndex;
  for (size_t e = 0; e < expected.size(); ++e) {
    if (pairings[e].match.outcome == ItemMatch::Whole) continue;
    restExpected.push_back(expected[e]);
    expectedIndex.push_back(e);
  }
  for (size_t f = 0; f < found.size(); ++f) {
    if (taken[f]) continue;
    restFound.push_back(found[f]);
    foundIndex.push_back(f);
  }
  const std::vector<ItemMatch> partial = matchItems(restExpected, restFound, Comparison::Content);
  for (size_t j = 0; j < partial.size(); ++j) {
    if (partial[j].outcome != ItemMatch::Partial) continue;
    ItemMatch& match = pairings[expectedIndex[j]].match;
    match = partial[j];
    match.found = &found[foundIndex[size_t(partial[j].found - restFound.data())]];
  }
  return pairings;
}

}  // namespace pelorin::test
