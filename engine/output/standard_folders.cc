#include "engine/output/standard_folders.h"

#include <iterator>

#include "engine/mapi/mapi_defs.h"
#include "engine/prop/property_tags.h"

namespace veltra::output {
namespace {

struct StandardFolder {
  prop::ULONG tag;
  prop::ULONG validBit;
};

constexpr StandardFolder kStandardFolders[] = {
    {prop::PR_IPM_SUBTREE_ENTRYID, prop::FOLDER_IPM_SUBTREE_VALID},
    {prop::PR_IPM_INBOX_ENTRYID, prop::FOLDER_IPM_INBOX_VALID},
    {prop::PR_IPM_OUTBOX_ENTRYID, prop::FOLDER_IPM_OUTBOX_VALID},
    {prop::PR_IPM_WASTEBASKET_ENTRYID, prop::FOLDER_IPM_WASTEBASKET_VALID},
    {prop::PR_IPM_SENTMAIL_ENTRYID, prop::FOLDER_IPM_SENTMAIL_VALID},
    {prop::PR_VIEWS_ENTRYID, prop::FOLDER_VIEWS_VALID},
    {prop::PR_COMMON_VIEWS_ENTRYID, prop::FOLDER_COMMON_VIEWS_VALID},
    {prop::PR_FINDER_ENTRYID, prop::FOLDER_FINDER_VALID},
};

const StandardFolder* standardFolder(prop::ULONG tag) {
  for (const StandardFolder& folder : kStandardFolders) {
    if (folder.tag == tag) return &folder;
  }
  return nullptr;
}

}  // namespace

FolderMap openStandardFolders(mapi::IMsgStore* store, prop::ULONG count, const prop::SPropValue* values) {
  FolderMap folders;
  bool haveMask = false;
  prop::ULONG mask = 0;
  for (prop::ULONG i = 0; i < count; ++i) {
    const prop::SPropValue& value = values[i];
    if (value.ulPropTag == prop::PR_VALID_FOLDER_MASK) {
      haveMask = true;
      mask = value.Value.ul;
      continue;
    }
    if (standardFolder(value.ulPropTag) == nullptr) continue;
    prop::ULONG type = 0;
    mapi::IUnknown* object = nullptr;
    if (prop::failed(store->OpenEntry(value.Value.bin.cb, reinterpret_cast<const mapi::ENTRYID*>(value.Value.bin.lpb),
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
