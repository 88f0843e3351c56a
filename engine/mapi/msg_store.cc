#include <vector>

#include "engine/mapi/mapi.h"
#include "engine/mapi/property_copy.h"
#include "engine/mapi/store_objects.h"
#include "engine/prop/property_tags.h"

namespace veltra::mapi {

MsgStore::MsgStore(std::shared_ptr<pst::PstStore> store) : PropObject(std::move(store)) {}

// The last reference completes the file, as a log-off would.
MsgStore::~MsgStore() {
  if (!store_->closed()) store_->close();
}

HRESULT MsgStore::OpenProperty(ULONG, const IID*, ULONG, ULONG, IUnknown** object) {
  if (object != nullptr) *object = nullptr;
  return MAPI_E_NO_SUPPORT;
}

HRESULT MsgStore::SaveChanges(ULONG flags) {
  HRESULT result = usable();
  if (failed(result)) return result;
  finishSave(flags);
  return S_OK;
}

HRESULT MsgStore::OpenEntry(ULONG entryIdSize, const ENTRYID* entryId, const IID* iid, ULONG,
                            ULONG* objectType, IUnknown** object) {
  if (object == nullptr) return MAPI_E_INVALID_PARAMETER;
  *object = nullptr;
  HRESULT result = usable();
  if (failed(result)) return result;
  if (iid != nullptr && !(*iid == IID_IMAPIFolder || *iid == IID_IMAPIProp || *iid == IID_IUnknown)) {
    return MAPI_E_INTERFACE_NOT_SUPPORTED;
  }
  uint32_t nid = store_->rootFolder().nid();
  if (entryId != nullptr && entryIdSize != 0) {
    nid = store_->nidFromEntryId(reinterpret_cast<const uint8_t*>(entryId), entryIdSize);
    if (nid == 0) return MAPI_E_INVALID_ENTRYID;
  }
  // Only folders stay open in the store; messages are written and let go.
  if (store_->findFolder(nid) == nullptr) return MAPI_E_NOT_FOUND;
  if (objectType != nullptr) *objectType = MAPI_FOLDER;
  *object = static_cast<IMAPIFolder*>(new Folder(store_, nid));
  return S_OK;
}

HRESULT MsgStore::StoreLogoff(ULONG*) {
  if (store_->closed()) return S_OK;
  return store_->close() ? S_OK : MAPI_E_DISK_ERROR;
}

HRESULT HrValidateIPMSubtree(IMsgStore* store, ULONG flags, ULONG* count, SPropValue** values,
                             MAPIERROR** error) {
  if (error != nullptr) *error = nullptr;
  if (count == nullptr || values == nullptr) return MAPI_E_INVALID_PARAMETER;
  *count = 0;
  *values = nullptr;
  auto* ours = dynamic_cast<MsgStore*>(store);
  if (ours == nullptr) return MAPI_E_INVALID_PARAMETER;
  pst::PstStore& pstStore = ours->pstStore();
  if (pstStore.closed()) return MAPI_E_END_OF_SESSION;
  (void)flags;  // the folders are always created when missing, the full tree included
  uint32_t mask = 0;
  std::vector<pst::StandardFolderEntry> folders = pstStore.validateIpmSubtree(&mask);
  std::vector<SPropValue> answer(folders.size() + 1);
  answer[0].ulPropTag = PR_VALID_FOLDER_MASK;
  answer[0].Value.ul = mask;
  for (size_t i = 0; i < folders.size(); ++i) {
    answer[i + 1].ulPropTag = folders[i].tag;
    answer[i + 1].Value.bin.cb = static_cast<ULONG>(folders[i].entryId.size());
    answer[i + 1].Value.bin.lpb = folders[i].entryId.data();
  }
  HRESULT result = copyPropertyArray(answer.data(), answer.size(), values);
  if (failed(result)) return result;
  *count = static_cast<ULONG>(answer.size());
  return S_OK;
}

}  // namespace veltra::mapi
