// The nodes a store holds besides its folders, as the mail client makes them
// for a new store: the table templates, the receive-folder table, the
// outgoing queue, the search-management nodes (queue, activity list, domain
// object) and the client's search-index state nodes.
#pragma once

#include <cstdint>
#include <vector>

#include "engine/prop/property_value.h"
#include "engine/pst/node_content.h"

namespace veltra::pst {

class NodeDatabaseWriter;

struct StoreSkeleton {
  LayoutKind format = LayoutKind::Unicode;
  // The folder that receives messages of every class (the Inbox, else the
  // root folder).
  uint32_t receiveFolderNid = 0;
  // Search folders with active search (the search activity list).
  std::vector<uint32_t> searchFolders;
  // Folders the search-index state lists, with the message store first.
  std::vector<uint32_t> indexedFolders;
  // Identifiers of the search-index state and when it was made.
  prop::GUID indexIds[2] = {};
  prop::FILETIME created = {};
};

// Writes (or rewrites) every skeleton node. Throws PstWriteError.
void writeStoreSkeleton(NodeDatabaseWriter& writer, const StoreSkeleton& skeleton);

}  // namespace veltra::pst
