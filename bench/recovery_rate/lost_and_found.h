// Lost-and-found items of a recovered store that it holds elsewhere as well:
// items in a group folder ("Recovered_Group<n>") whose content (as
// Comparison::Content has it) is that of an item outside the group folders,
// and wrappers of an orphan attachment ("Empty message with one
// attachment") whose attachment is one of such an item's.
#pragma once

#include <algorithm>
#include <string>
#include <vector>

#include "tests/support/exported_store.h"
#include "tests/support/item_match.h"

namespace pelorin::test {

inline bool inGroupFolder(const ExportedItem& item) {
  return std::any_of(item.folder.begin(), item.folder.end(),
                     [](const std::string& name) { return name.rfind("Recovered_Group", 0) == 0; });
}

// What `item` repeats of `other`: its content, or, for an orphan
// attachment's wrapper, its one attachment (a file by its bytes, an empty
// one by its name too; an attached message by its content); empty when
// nothing.
inline std::string repeatedIn(const ExportedItem& item, const ExportedItem& other) {
  if (differences(item, other, Comparison::Content).empty()) return "the whole item";
  if (item.subject.rfind("Empty message with one attachment", 0) != 0) return {};
  if (item.attachments.size() == 1 && item.attachedMessages.empty()) {
    const ExportedAttachment& file = item.attachments.front();
    for (const ExportedAttachment& theirs : other.attachments) {
      if (theirs.digest == file.digest && (file.size != 0 || theirs.name == file.name)) return "its attachment";
    }
  } else if (item.attachments.empty() && item.attachedMessages.size() == 1) {
    const ExportedItem& message = item.attachedMessages.front();
    if (differences(message, other, Comparison::Content).empty()) return "its attached message";
    for (const ExportedItem& theirs : other.attachedMessages) {
      if (differences(message, theirs, Comparison::Content).empty()) return "its attached message";
    }
  }
  return {};
}

// For each lost-and-found item of `items` that repeats one outside the
// group folders, a line saying which and what.
inline std::vector<std::string> lostAndFoundElsewhere(const std::vector<ExportedItem>& items) {
  std::vector<std::string> lines;
  for (const ExportedItem& item : items) {
    if (!inGroupFolder(item)) continue;
    for (const ExportedItem& other : items) {
      if (inGroupFolder(other)) continue;
      const std::string what = repeatedIn(item, other);
      if (what.empty()) continue;
      lines.push_back(describe(item) + " repeats " + what + " of " + describe(other));
      break;
    }
  }
  return lines;
}

}  // namespace pelorin::test
