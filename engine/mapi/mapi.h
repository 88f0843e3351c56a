// The free functions of the messaging layer: initialisation, profile
// administration, logon, IPM-subtree validation and opening compound files.
// Profiles and their services live in the memory of the process; a PST
// service ("MSPST MS" for an ANSI store, "MSUPST MS" for a Unicode store)
// creates its store file when it is configured, and the file is completed by
// IMsgStore::StoreLogoff, by deleting the profile, or by MAPIUninitialize,
// whichever comes first.
#pragma once

#include <cstdint>
#include <vector>

#include "engine/mapi/interfaces.h"

namespace veltra::mapi {

// Counted: the layer stays initialised until as many MAPIUninitialize calls.
HRESULT MAPIInitialize(void* init);
// The last call completes every open store file and forgets every profile.
void MAPIUninitialize();

HRESULT MAPIAdminProfiles(ULONG flags, IProfAdmin** admin);

// MAPI_E_LOGON_FAILED when the profile does not exist.
HRESULT MAPILogonEx(ULONG uiParam, const char* profileName, const char* password, ULONG flags,
                    IMAPISession** session);

// Creates the IPM subtree and the standard folders where missing and answers
// PR_VALID_FOLDER_MASK followed by the entry IDs of the IPM subtree, the Inbox
// (under tag 0x00000102), Outbox, Deleted Items, Sent Items, Views, Common
// Views and Finder, in one MAPI buffer.
HRESULT HrValidateIPMSubtree(IMsgStore* store, ULONG flags, ULONG* count, SPropValue** values,
                             MAPIERROR** error);

// Opens the compound file at `path` (UTF-8) for reading. The whole file is
// checked: STG_E_FILENOTFOUND when it is missing, STG_E_INVALIDHEADER or
// STG_E_DOCFILECORRUPT when it is not a sound compound file.
HRESULT StgOpenStorage(const char* path, IStorage* priority, ULONG mode, const void* excludedNames,
                       ULONG reserved, IStorage** storage);
// The same for a compound file already in memory, such as the data of an
// attachment's subnode, which need not be written out to be read back.
HRESULT StgOpenStorageOnMemory(std::vector<uint8_t> bytes, ULONG mode, IStorage** storage);

}  // namespace veltra::mapi
