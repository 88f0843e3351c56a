// Lost-and-found items of a recovered store that it holds elsewhere as well:
// items in a group folder ("Recovered_Group<n>") whose content (as
// Comparison::Content has it) is that of an item outside the group folders,
// beyond the copies the source holds, and wrappers of an orphan attachment
// ("Empty message with one attachment") whose attachment is one of such an
// item's.
#pragma once

#include <algorithm>
#include <cstddef>
#include <map>
#include <string>
#include <vector>

#include "tests/support/exported_store.h"
#include "tests/support/item_match.h"

namespace pelorin::test {

inline bool inGroupFolder(const ExportedItem& item) {
  return std::any_of(item.folder.begin(), item.folder.end(),
                     [](const std::string& name) { return name.rfind("Recovered_Group", 0) == 0; });
}

// True when `wrapper`, an orphan attachment's wrapper, holds as its one
// attachment one of `other`'s: a file by its bytes (an empty one by its
// name too), an attached message by its content.
inline bool wrapsAttachmentOf(const ExportedItem& wrapper, const ExportedItem& other) {
  if (wrapper.subject.rfind("Empty message with one attachment", 0) != 0) return false;
  if (wrapper.attachments.size() == 1 && wrapper.attachedMessages.empty()) {
    const ExportedAttachment& file = wrapper.attachments.front();
    return std::any_of(other.attachments.begin(), other.attachments.end(), [&](const ExportedAttachment& theirs) {
      return theirs.digest == file.digest && (file.size != 0 || theirs.name == file.name);
    });
  }
  if (!wrapper.attachments.empty() || wrapper.attachedMessages.size() != 1) return false;
  const ExportedItem& message = wrapper.attachedMessages.front();
  const auto same = [&](const ExportedItem& theirs) { return differences(message, theirs, Comparison::Content).empty(); };
  return same(other) || std::any_of(other.attachedMessages.begin(), other.attachedMessages.end(), same);
}

// For each lost-and-found item of `items` that repeats one outside the
// group folders, a line saying which. Copies of one content the source
// (`source`) holds more often than the output does outside the groups are
// not counted: they are the source's own copies, come back in a group.
inline std::vector<std::string> lostAndFoundElsewhere(const std::vector<ExportedItem>& items,
                                                      const std::vector<ExportedItem>& source) {
  const auto alike = [](const ExportedItem& item) {
    return [&item](const ExportedItem& other) {
      return other.subject == item.subject && differences(item, other, Comparison::Content).empty();
    };
  };
  std::vector<std::string> lines;
  std::map<const ExportedItem*, size_t> standingFor;  // an outside item -> group copies taken as the source's own
  for (const ExportedItem& item : items) {
    if (!inGroupFolder(item)) continue;
    const auto outsideAlike = [&](const ExportedItem& other) { return !inGroupFolder(other) && alike(item)(other); };
    const auto outside = std::find_if(items.begin(), items.end(), outsideAlike);
    if (outside != items.end()) {
      const size_t inSource = size_t(std::count_if(source.begin(), source.end(), alike(item)));
      const size_t outsideCopies = size_t(std::count_if(items.begin(), items.end(), outsideAlike));
      size_t& taken = standingFor[&*outside];
      if (outsideCopies + taken < inSource) {
        ++taken;
        continue;
      }
      lines.push_back(describe(item) + " repeats " + describe(*outside));
      continue;
    }
    for (const ExportedItem& other : items) {
      if (inGroupFolder(other) || !wrapsAttachmentOf(item, other)) continue;
      lines.push_back(describe(item) + " holds an attachment of " + describe(other));
      break;
    }
  }
  return lines;
}

}  // namespace pelorin::test
