#include "engine/output/standard_folders.h"

#include <iterator>

#include "engine/mapi/mapi_defs.h"
#include "engine/prop/property_tags.h"

namespace veltra::output {
namespace {

struct StandardFolder {
  mapi::ULONG tag;
  mapi::ULONG validBit;
};

constexpr StandardFolder kStandardFolders[] = {
    {mapi::PR_IPM_SUBTREE_ENTRYID, mapi::FOLDER_IPM_SUBTREE_VALID},
    {mapi::PR_IPM_INBOX_ENTRYID, mapi::FOLDER_IPM_INBOX_VALID},
    {mapi::PR_IPM_OUTBOX_ENTRYID, mapi::FOLDER_IPM_OUTBOX_VALID},
    {mapi::PR_IPM_WASTEBASKET_ENTRYID, mapi::FOLDER_IPM_WASTEBASKET_VALID},
    {mapi::PR_IPM_SENTMAIL_ENTRYID, mapi::FOLDER_IPM_SENTMAIL_VALID},
    {mapi::PR_VIEWS_ENTRYID, mapi::FOLDER_VIEWS_VALID},
    {mapi::PR_COMMON_VIEWS_ENTRYID, mapi::FOLDER_COMMON_VIEWS_VALID},
    {mapi::PR_FINDER_ENTRYID, mapi::FOLDER_FINDER_VALID},
};

const StandardFolder* standardFolder(mapi::ULONG tag) {
  for (const StandardFolder& folder : kStandardFolders) {
    if (folder.tag == tag) return &folder;
  }
  return nullptr;
}

}  // namespace

FolderMap openStandardFolders(mapi::IMsgStore* store, mapi::ULONG count, const mapi::SPropValue* values) {
  FolderMap folders;
  bool haveMask = false;
  mapi::ULONG mask = 0;
  for (mapi::ULONG i = 0; i < count; ++i) {
    const mapi::SPropValue& value = values[i];
    if (value.ulPropTag == mapi::PR_VALID_FOLDER_MASK) {
      haveMask = true;
      mask = value.Value.ul;
      continue;
    }
    if (standardFolder(value.ulPropTag) == nullptr) continue;
    mapi::ULONG type = 0;
    mapi::IUnknown* object = nullptr;
    if (mapi::failed(store->OpenEntry(value.Value.bin.cb, reinterpret_cast<const mapi::ENTRYID*>(value.Value.bin.lpb),
                                      &mapi::IID_IMAPIFolder,
                                      mapi::MAPI_MODIFY | mapi::MAPI_DEFERRED_ERRORS | mapi::MAPI_BEST_ACCESS, &type,
                                      &object))) {
      mapi::UlRelease(object);
      continue;
    }
    folders[value.ulPropTag] = mapi::ComPtr<mapi::IMAPIFolder>(static_cast<mapi::IMAPIFolder*>(object));
  }
  if (haveMask) {
    for (const StandardFolder& folder : kStandardFolders) {
      if ((mask & folder.validBit) == 0) folders.erase(folder.tag);
    }
  }
  return folders;
}

}  // namespace veltra::output
