// Finding the items of one pffexport export in another: every expected item
// is paired with at most one found item, a whole match when the compared
// parts are equal, a partial one when only the subject (and kind) agree.
// Extra found items are allowed; they are what an export of a recovered
// store adds (older copies of nodes, for instance).
#pragma once

#include <string>
#include <vector>

#include "tests/support/exported_store.h"

namespace pelorin::test {

enum class Comparison {
  // Kind, subject, plain, HTML and RTF bodies, attachment names and bytes,
  // and attached messages compared the same way: what the user reads.
  Content,
  // Content plus the recipients and every line of every other text file
  // pffexport writes for the item (the found item may have more lines: a
  // writer adds a creation time the source lacked, say): the item with all
  // its properties, wherever it lands.
  Item,
  // Item plus the folder path below the top of the store's folder tree
  // (storeFolder).
  ItemAndFolder,
};

// `folder` without the leading folders that stand for the top of the
// visible folder tree ("Top of Personal Folders", "Top of Outlook data file",
// an output store's "IPM_SUBTREE", an offline store's "Root - Mailbox" /
// "IPM_SUBTREE"), so that the paths of a source and of the store recovered
// from it compare.
std::vector<std::string> storeFolder(const std::vector<std::string>& folder);

// The names below the innermost folder in `folder` that stands for the top
// of a visible folder tree, or all of them when there is none: where a user
// finds the folder, whether a recovered store holds the source's tree
// directly under its own top folder or nested below a copy of the source's
// root ("Top of Outlook data file/Root - Mailbox/IPM_SUBTREE/Inbox").
std::vector<std::string> folderBelowIpmSubtree(const std::vector<std::string>& folder);

// The names of the parts in which `found` differs from `expected`
// ("subject", "plain body", "recipients", "OutlookHeaders.txt", ...);
// empty when they agree.
std::vector<std::string> differences(const ExportedItem& expected, const ExportedItem& found, Comparison what);

struct ItemMatch {
  enum Outcome { Whole, Partial, Missing };
  Outcome outcome = Missing;
  const ExportedItem* found = nullptr;  // the paired item (Whole, Partial)
  std::vector<std::string> differing;   // Partial: what differs
};

// One ItemMatch per expected item, in its order.
std::vector<ItemMatch> matchItems(const std::vector<ExportedItem>& expected, const std::vector<ExportedItem>& found,
                                  Comparison what);

// "Folder/Sub: Kind 'subject'", for messages about an item.
std::string describe(const ExportedItem& item);

}  // namespace pelorin::test
