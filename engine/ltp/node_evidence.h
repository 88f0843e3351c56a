// What a node's property or table context says about where it belongs, in
// a form that can be compared with other evidence: the identifying values of
// a folder or message (names, times, sizes), the subnodes a property context
// refers to, the recipients and attachments a subnode tree holds, and the
// rows of a folder's hierarchy and contents tables.
#pragma once

#include <cstdint>
#include <string>
#include <utility>
#include <vector>

#include "engine/ltp/object_kind.h"
#include "engine/ndb/node_map.h"
#include "engine/prop/property_value.h"

namespace veltra::ltp {

// Identifying values, each as (property ID, canonical bytes), sorted by ID.
// 8-bit and Unicode texts compare as UTF-8.
using IdentifyingValues = std::vector<std::pair<uint16_t, std::string>>;

// The identifying values among `props`: of a message (class, subject, times,
// size, display names) or of a folder (display name, container class).
IdentifyingValues messageValues(size_t count, const prop::SPropValue* props);
IdentifyingValues folderValues(size_t count, const prop::SPropValue* props);

// How two sets of identifying values agree: the values both hold that are
// equal and that differ (the message size, which stores recompute late,
// never counts as differing), and how many of the equal ones are times or
// sizes (values that tell one message from another of the same subject).
struct Agreement {
  int equal = 0;
  int differing = 0;
  int distinctive = 0;
};
Agreement compareValues(const IdentifyingValues& a, const IdentifyingValues& b);

// One property context read as evidence.
struct ContextEvidence {
  ObjectType objectKind = ObjectType::None;  // ObjectType::Folder, ObjectType::Message, ObjectType::Attachment or ObjectType::None
  bool nameMap = false;
  bool associated = false;  // a message of a folder's associated contents
  IdentifyingValues values;
  std::vector<uint32_t> subnodeRefs;  // sorted NIDs of the subnodes its values lie in
  int hasAttachments = -1;            // -1 when the message does not say
  std::string displayTo, displayCc;   // as the message shows its recipients
};
// False when the node's heap does not hold a property context.
bool readContextEvidence(const ndb::NodeRecord& node, ContextEvidence& evidence);

// The rows of a table context: each row's NID and identifying values.
struct TableRow {
  uint32_t nid = 0;
  IdentifyingValues values;
};
// False when the node's heap does not hold a table context. Rows of folders
// get folderValues, all others messageValues. `searchResults`, when given,
// says whether the table is a search folder's contents table (it has a
// PR_PARENT_DISPLAY column): its rows list messages that live elsewhere.
bool readTableRows(const ndb::NodeRecord& node, std::vector<TableRow>& rows, bool* searchResults = nullptr);

// The row IDs (NIDs) a table context's row index names, sorted; it lies in
// the heap, so it reads even where the row matrix's subnode is missing.
std::vector<uint32_t> tableRowIds(const ndb::NodeRecord& node);

// A subnode tree read as evidence.
struct SubnodeTreeEvidence {
  std::vector<uint32_t> nids;  // the NIDs at its top, sorted
  int attachmentRows = -1;     // rows of its attachment table; -1 without one
  bool recipientsRead = false;
  std::string displayTo, displayCc;  // its recipients' names by type, joined as a message shows them
};
// Reads the tree whose top is `bid` through `reader`.
SubnodeTreeEvidence readSubnodeTreeEvidence(ndb::NdbReader& reader, uint64_t bid);

// Whether `tree` can be the subnode tree of the property context in
// `context`: it holds every subnode the context refers to and no value
// subnode it does not, an attachment table exactly when the message says it
// has attachments, and recipients whose names are those the message shows.
bool treeFitsContext(const SubnodeTreeEvidence& tree, const ContextEvidence& context);

}  // namespace veltra::ltp
