// Which original message each attachment belongs to, so that an attachment
// that came back on another message than its own can be told: attachments
// are known by their bytes (and name, when they have no bytes), attached
// messages by kind, subject and bodies.
#pragma once

#include <cstddef>
#include <map>
#include <set>
#include <string>
#include <vector>

#include "tests/support/exported_store.h"
#include "tests/support/item_match.h"

namespace pelorin::test {

class AttachmentOwners {
 public:
  // `originals` as pffexport exports them from the intact store.
  explicit AttachmentOwners(const std::vector<ExportedItem>& originals) : originals_(originals) {
    for (size_t k = 0; k < originals.size(); ++k) {
      for (const std::string& key : keysOf(originals[k])) owners_[key].insert(k);
    }
  }

  // The attachments and attached messages of `found` that belong to an
  // original other than any of `own` (indices into the originals) and to
  // none of `own`, each described for a message.
  std::vector<std::string> misplaced(const ExportedItem& found, const std::set<size_t>& own) const {
    std::vector<std::string> wrong;
    for (const std::string& key : keysOf(found)) {
      const auto owners = owners_.find(key);
      if (owners == owners_.end()) continue;
      bool ours = false;
      for (size_t k : own) ours = ours || owners->second.count(k) != 0;
      if (!ours) wrong.push_back(key + " of " + describe(originals_[*owners->second.begin()]));
    }
    return wrong;
  }

 private:
  static std::vector<std::string> keysOf(const ExportedItem& item) {
    std::vector<std::string> keys;
    for (const ExportedAttachment& attachment : item.attachments) {
      keys.push_back("file " + (attachment.size == 0 ? attachment.name + " (empty)" : attachment.digest));
    }
    for (const ExportedItem& message : item.attachedMessages) {
      keys.push_back("message " + message.kind + " '" + message.subject + "' " +
                     contentDigest(message.plainBody + message.htmlBody + message.rtfBody));
    }
    return keys;
  }

  const std::vector<ExportedItem>& originals_;
  std::map<std::string, std::set<size_t>> owners_;  // key -> indices of the originals holding it
};

}  // namespace pelorin::test
