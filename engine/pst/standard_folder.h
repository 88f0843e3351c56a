// The store's standard folders: the folders a new store gets from the IPM
// subtree validation (PstStore::validateIpmSubtree) and the mail client's
// default folders. Each has the tag it is reported under (the store property holding
// its entry ID; 0x00000102 for the Inbox), its bit in PR_VALID_FOLDER_MASK,
// its display name, container class and comment, and for the client's
// default folders the root folder property that holds its entry ID.
#pragma once

#include <cstdint>
#include <span>

#include "engine/prop/property_value.h"

namespace veltra::pst {

enum class StandardFolder {
  IpmSubtree,    // below the root folder
  Inbox,
  Outbox,
  DeletedItems,
  SentItems,
  Views,         // "IPM_VIEWS", below the root folder
  CommonViews,   // "IPM_COMMON_VIEWS", below the root folder
  Finder,        // "Search Root", below the root folder
  Calendar,
  Contacts,
  Drafts,
  Journal,
  Notes,
  Tasks,
  JunkEmail,
};

struct StandardFolderInfo {
  StandardFolder folder;
  const char* displayName;
  const char* containerClass;   // PR_CONTAINER_CLASS, or null
  const char* comment;          // PR_COMMENT, or null
  prop::ULONG reportedTag;      // tag of its entry ID in the message store, 0 for none
  uint32_t validMaskBit;        // bit in PR_VALID_FOLDER_MASK, 0 for none
  prop::ULONG rootEntryIdTag;   // root folder property with its entry ID, 0 for none
  bool belowRoot;               // a child of the root folder, not of the IPM subtree
  bool storeProperty;           // the entry ID is a message store property
};

const StandardFolderInfo& standardFolderInfo(StandardFolder folder);
// Every standard folder, in the order of the enumeration.
std::span<const StandardFolderInfo> standardFolders();

}  // namespace veltra::pst
