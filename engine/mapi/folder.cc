#include "engine/mapi/store_objects.h"
#include "engine/prop/mapi_memory.h"
#include "engine/prop/property_tags.h"

namespace veltra::mapi {

Folder::Folder(std::shared_ptr<pst::PstStore> store, uint32_t nid) : PropObject(std::move(store)), nid_(nid) {}

HRESULT Folder::usable() const {
  if (store_->closed()) return MAPI_E_END_OF_SESSION;
  return folder() == nullptr ? MAPI_E_OBJECT_DELETED : S_OK;
}

HRESULT Folder::OpenProperty(ULONG, const IID*, ULONG, ULONG, IUnknown** object) {
  if (object != nullptr) *object = nullptr;
  return MAPI_E_NO_SUPPORT;
}

HRESULT Folder::SaveChanges(ULONG flags) {
  HRESULT result = usable();
  if (failed(result)) return result;
  if (readOnly()) return MAPI_E_NO_ACCESS;
  result = folder()->save();
  if (!failed(result)) finishSave(flags);
  return result;
}

HRESULT Folder::CreateFolder(ULONG folderType, const char* name, const char* comment, const IID* iid,
                             ULONG flags, IMAPIFolder** created) {
  if (created == nullptr || name == nullptr || name[0] == 0) return MAPI_E_INVALID_PARAMETER;
  *created = nullptr;
  if (flags & MAPI_UNICODE) return MAPI_E_BAD_CHARWIDTH;
  if (iid != nullptr && !(*iid == IID_IMAPIFolder || *iid == IID_IMAPIProp || *iid == IID_IUnknown)) {
    return MAPI_E_INTERFACE_NOT_SUPPORTED;
  }
  if (folderType != FOLDER_GENERIC) return MAPI_E_NO_SUPPORT;
  HRESULT result = usable();
  if (failed(result)) return result;
  pst::PstFolder* parent = folder();
  bool existed = parent->findSubfolder(name) != nullptr;
  pst::PstFolder* child = parent->createFolder(name, (flags & OPEN_IF_EXISTS) != 0, &result);
  if (child == nullptr) return failed(result) ? result : MAPI_E_CALL_FAILED;
  if (!existed && comment != nullptr && comment[0] != 0) {
    MapiBuffer<SPropValue> value = store_->textValue(propId(PR_COMMENT), comment);
    child->setProperty(value[0]);
  }
  *created = new Folder(store_, child->nid());
  return S_OK;
}

HRESULT Folder::DeleteFolder(ULONG entryIdSize, const ENTRYID* entryId, ULONG, void*, ULONG flags) {
  HRESULT result = usable();
  if (failed(result)) return result;
  if (entryId == nullptr || entryIdSize == 0) return MAPI_E_INVALID_ENTRYID;
  uint32_t nid = store_->nidFromEntryId(reinterpret_cast<const uint8_t*>(entryId), entryIdSize);
  if (nid == 0) return MAPI_E_INVALID_ENTRYID;
  pst::PstFolder* parent = folder();
  pst::PstFolder* child = store_->findFolder(nid);
  if (child == nullptr || child->parent() != parent) return MAPI_E_NOT_FOUND;
  if (!(flags & DEL_FOLDERS) && !child->subfolders().empty()) return MAPI_E_HAS_FOLDERS;
  if (!(flags & DEL_MESSAGES) && child->messageCount(false) + child->messageCount(true) != 0) {
    return MAPI_E_HAS_MESSAGES;
  }
  return parent->deleteFolder(nid);
}

HRESULT Folder::CreateMessage(const IID* iid, ULONG flags, IMessage** message) {
  if (message == nullptr) return MAPI_E_INVALID_PARAMETER;
  *message = nullptr;
  if (iid != nullptr && !(*iid == IID_IMessage || *iid == IID_IMAPIProp || *iid == IID_IUnknown)) {
    return MAPI_E_INTERFACE_NOT_SUPPORTED;
  }
  HRESULT result = usable();
  if (failed(result)) return result;
  std::unique_ptr<pst::PstMessage> created = folder()->createMessage((flags & MAPI_ASSOCIATED) != 0);
  if (!created) return MAPI_E_CALL_FAILED;
  *message = new Message(store_, std::move(created));
  return S_OK;
}

}  // namespace veltra::mapi
