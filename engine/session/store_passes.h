// The two passes that prepare every output volume before folders and items
// are written: the named-property map of the source is taught to the output
// store (and the translation of the source's named-property IDs recorded in
// the session), and the source store's display name and special folders are
// bound to the output store's own.
#pragma once

#include "engine/session/pass_context.h"

namespace veltra::session {

// Teaches the output store the names the index repair gathered from the
// copies of the name-to-ID map (NID 0x61) and fills `namedPropMap`; 1 when a
// copy of the map was found (also when it told no name), 0 when none was or
// the output's message store is missing.
int mapNamedProperties(PassContext& context);

// Reads the message store node (NID 0x21): writes its display name to the
// output store and fills `folderMap` (special folders by NID: from the store
// object's entry IDs, else the root folder's, else the folders below the
// source's IPM subtree named like the output's Outbox, Deleted Items and
// Sent Items) and `folderNameMap` (the output Inbox by its display name);
// 1 when the store node was read, else 0 (the folders are bound all the same).
int copyStoreProperties(PassContext& context);

}  // namespace veltra::session
