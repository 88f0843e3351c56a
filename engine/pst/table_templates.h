// Column sets of the table contexts a store holds, as the mail client lays
// them out in a new store: the folder tables (hierarchy, contents,
// associated contents, search contents), the message tables (recipients,
// attachments) and the store-wide tables (receive folders, outgoing queue and
// the client's three further templates). Text columns follow the store's
// string type; the row ID and row version columns are added by the table
// builder itself.
#pragma once

#include <cstdint>
#include <vector>

#include "engine/prop/property_value.h"
#include "engine/pst/node_content.h"

namespace veltra::pst {

enum class TableTemplate {
  Hierarchy,           // node 0x60D
  Contents,            // node 0x60E
  AssociatedContents,  // node 0x60F
  SearchContents,      // node 0x610
  ReceiveFolders,      // node 0x62B
  OutgoingQueue,       // node 0x64C
  Attachments,         // node 0x671
  Recipients,          // node 0x692
  Template6B6,         // node 0x6B6
  Template6D7,         // node 0x6D7
  Template6F8,         // node 0x6F8
};

uint32_t tableTemplateNid(TableTemplate table);
std::vector<prop::ULONG> tableColumns(TableTemplate table, LayoutKind format);

// PT_UNICODE and PT_MV_UNICODE tags become PT_STRING8 and PT_MV_STRING8 in an
// ANSI store; other tags stay.
prop::ULONG tagForFormat(prop::ULONG tag, LayoutKind format);

}  // namespace veltra::pst
