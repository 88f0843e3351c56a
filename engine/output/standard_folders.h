// The standard folders of an output store: the entry IDs that
// HrValidateIPMSubtree answers, opened for writing and kept under the tag
// that carried each entry ID (0x00000102 for the Inbox). A folder that does
// not open is skipped, and one that PR_VALID_FOLDER_MASK marks invalid is
// dropped; without a mask every folder that opens is kept.
#pragma once

#include <map>

#include "engine/mapi/interfaces.h"
#include "engine/mapi/ref_counted.h"

namespace veltra::output {

using FolderMap = std::map<prop::ULONG, mapi::ComPtr<mapi::IMAPIFolder>>;

FolderMap openStandardFolders(mapi::IMsgStore* store, prop::ULONG count, const prop::SPropValue* values);

}  // namespace veltra::output
