/*
 * Compares two exports item by item and reports which parts of an item were lost or changed.
 * matchItems pairs items in two passes and asks differences for a verdict on each candidate pair.
 * differences in turn calls matchItems on the attached messages, so the two recurse until a
 * message has none attached. Folder paths are reduced by storeFolder before they are compared.
 */
#include "tests/support/item_match.h"

#include <algorithm>
#include <sstream>

namespace pelorin::test {
namespace {

bool isTopOfTree(const std::string& name) {
  return name == "Top of Personal Folders" || name == "Top of Outlook data file" || name == "IPM_SUBTREE";
}

// True when every line of `expected` is in `found`, in the same order: the
// writer may add properties the source lacked (a creation time, say), but
// must keep every one it had.
bool keepsEveryLine(const std::string& expected, const std::string& found) {
  // Neither stream is rewound, so a repeated line must occur as often in `found`. Expected lines
  // a, b pass against a, x, b but fail against b, a; an empty `expected` passes.
  std::istringstream wanted(expected), have(found);
  std::string line, candidate;
  while (std::getline(wanted, line)) {
    do {
      if (!std::getline(have, candidate)) return false;
    } while (candidate != line);
  }
  return true;
}

}  // namespace

std::vector<std::string> differences(const ExportedItem& expected, const ExportedItem& found, Comparison what) {
  std::vector<std::string> differing;
  const auto differs = [&](bool same, const char* part) {
    if (!same) differing.emplace_back(part);
  };
  differs(expected.subject == found.subject, "subject");
  differs(expected.plainBody == found.plainBody, "plain body");
  differs(expected.htmlBody == found.htmlBody, "HTML body");
  differs(expected.rtfBody == found.rtfBody, "RTF body");
  differs(expected.attachments == found.attachments, "attachments");
  differs(expected.kind == found.kind, "kind");
  if (what != Comparison::Content) {
    differs(expected.recipients == found.recipients, "recipients");
    // Walks the expected files only, so a file that just the found item has is no difference.
    for (const auto& [file, text] : expected.properties) {
      const auto other = found.properties.find(file);
      if (other == found.properties.end() || !keepsEveryLine(text, other->second)) differing.push_back(file);
    }
  }
  if (what == Comparison::ItemAndFolder) {
    differs(storeFolder(expected.folder) == storeFolder(found.folder), "folder");
  }
  // Attached messages pair up like items.
  const std::vector<ItemMatch> inner = matchItems(expected.attachedMessages, found.attachedMessages, what);
  // all_of holds for an empty list and matchItems ignores extra found items, so the sizes must be
  // compared too.
  const bool allWhole = std::all_of(inner.begin(), inner.end(), [](const ItemMatch& m) { return m.outcome == ItemMatch::Whole; });
  differs(allWhole && expected.attachedMessages.size() == found.attachedMessages.size(), "attached messages");
  return differing;
}

std::vector<std::string> storeFolder(const std::vector<std::string>& folder) {
  size_t top = 0;
  if (!folder.empty() && isTopOfTree(folder[0])) {
    top = 1;
  } else if (folder.size() >= 2 && folder[0] == "Root - Mailbox" && folder[1] == "IPM_SUBTREE") {
    top = 2;
  }
  return std::vector<std::string>(folder.begin() + static_cast<std::ptrdiff_t>(top), folder.end());
}

std::vector<std::string> folderBelowIpmSubtree(const std::vector<std::string>& folder) {
  // Searching backwards finds the innermost top. base() is the element after the match, or begin()
  // without one: a match at index 2 of four names keeps index 3.
  const auto top = std::find_if(folder.rbegin(), folder.rend(), isTopOfTree);
  return std::vector<std::string>(top.base(), folder.end());
}

std::vector<ItemMatch> matchItems(const std::vector<ExportedItem>& expected, const std::vector<ExportedItem>& found,
                                  Comparison what) {
  std::vector<ItemMatch> matches(expected.size());
  std::vector<bool> taken(found.size(), false);
  // Whole matches are settled for all expected items first. Otherwise an earlier item with the
  // same subject could take, as a partial match, the found item that a later one equals.
  for (size_t e = 0; e < expected.size(); ++e) {
    for (size_t f = 0; f < found.size(); ++f) {
      if (taken[f] || found[f].subject != expected[e].subject) continue;
      if (differences(expected[e], found[f], what).empty()) {
        matches[e] = {ItemMatch::Whole, &found[f], {}};
        taken[f] = true;
        break;
      }
    }
  }
  for (size_t e = 0; e < expected.size(); ++e) {
    if (matches[e].outcome == ItemMatch::Whole) continue;
    for (size_t f = 0; f < found.size(); ++f) {
      if (taken[f] || found[f].subject != expected[e].subject || found[f].kind != expected[e].kind) continue;
      // The list cannot be empty: this pair was already compared in the first pass and differed.
      // The pointer refers into the caller's `found`, which must outlive the matches.
      matches[e] = {ItemMatch::Partial, &found[f], differences(expected[e], found[f], what)};
      taken[f] = true;
      break;
    }
  }
  return matches;
}

std::string describe(const ExportedItem& item) {
  std::string text;
  for (const std::string& name : item.folder) text += (text.empty() ? "" : "/") + name;
  return text + ": " + item.kind + " '" + item.subject + "'";
}

}  // namespace pelorin::test
