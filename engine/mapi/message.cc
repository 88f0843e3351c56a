#include <vector>

#include "engine/mapi/storage.h"
#include "engine/mapi/store_objects.h"
#include "engine/prop/property_tags.h"

namespace veltra::mapi {

Message::Message(std::shared_ptr<pst::PstStore> store, std::unique_ptr<pst::PstMessage> message)
    : PropObject(std::move(store)), owned_(std::move(message)), message_(owned_.get()) {}

Message::Message(std::shared_ptr<pst::PstStore> store, pst::PstMessage* message, IUnknown* holder)
    : PropObject(std::move(store)), message_(message), holder_(ComPtr<IUnknown>::share(holder)) {}

Message::~Message() = default;

HRESULT Message::OpenProperty(ULONG, const IID*, ULONG, ULONG, IUnknown** object) {
  if (object != nullptr) *object = nullptr;
  return MAPI_E_NO_SUPPORT;
}

HRESULT Message::SaveChanges(ULONG flags) {
  HRESULT result = usable();
  if (failed(result)) return result;
  if (readOnly()) return MAPI_E_NO_ACCESS;
  result = message_->save();
  if (!failed(result)) finishSave(flags);
  return result;
}

HRESULT Message::CreateAttach(const IID* iid, ULONG, ULONG* attachmentNumber, IAttach** attachment) {
  if (attachment == nullptr) return MAPI_E_INVALID_PARAMETER;
  *attachment = nullptr;
  if (iid != nullptr && !(*iid == IID_IAttachment || *iid == IID_IMAPIProp || *iid == IID_IUnknown)) {
    return MAPI_E_INTERFACE_NOT_SUPPORTED;
  }
  HRESULT result = usable();
  if (failed(result)) return result;
  if (readOnly()) return MAPI_E_NO_ACCESS;
  pst::PstAttachment& created = message_->createAttachment();
  if (attachmentNumber != nullptr) *attachmentNumber = created.attachNum();
  *attachment = new Attachment(store_, created, this);
  return S_OK;
}

HRESULT Message::ModifyRecipients(ULONG flags, const ADRLIST* recipients) {
  HRESULT result = usable();
  if (failed(result)) return result;
  if (readOnly()) return MAPI_E_NO_ACCESS;
  if (recipients == nullptr) return MAPI_E_INVALID_PARAMETER;
  // Without flags the list replaces every recipient; changing or removing
  // single rows is not offered.
  if (flags == 0) {
    message_->removeAllRecipients();
  } else if (flags != MODRECIP_ADD) {
    return MAPI_E_NO_SUPPORT;
  }
  std::vector<SPropValue> row;
  for (ULONG i = 0; i < recipients->cEntries; ++i) {
    const ADRENTRY& entry = recipients->aEntries[i];
    if (entry.rgPropVals == nullptr && entry.cValues != 0) return MAPI_E_INVALID_PARAMETER;
    // Rows read from a damaged recipient table carry PT_ERROR values and the
    // table's own row ID and version columns; neither belongs to a recipient.
    row.clear();
    for (ULONG v = 0; v < entry.cValues; ++v) {
      const SPropValue& value = entry.rgPropVals[v];
      uint16_t type = propType(value.ulPropTag) & ~MV_INSTANCE;
      if (type == PT_ERROR || type == PT_NULL || type == PT_UNSPECIFIED || type == PT_OBJECT) continue;
      if (value.ulPropTag == PR_LTP_ROW_ID || value.ulPropTag == PR_LTP_ROW_VER) continue;
      row.push_back(value);
      row.back().ulPropTag = changeType(value.ulPropTag, type);
    }
    message_->addRecipient(row.data(), row.size());
  }
  return S_OK;
}

Attachment::Attachment(std::shared_ptr<pst::PstStore> store, pst::PstAttachment& attachment, IMessage* message)
    : PropObject(std::move(store)), attachment_(attachment), message_(ComPtr<IMessage>::share(message)) {}

HRESULT Attachment::OpenProperty(ULONG tag, const IID* iid, ULONG, ULONG flags, IUnknown** object) {
  if (object == nullptr || iid == nullptr) return MAPI_E_INVALID_PARAMETER;
  *object = nullptr;
  HRESULT result = usable();
  if (failed(result)) return result;
  if (tag != PR_ATTACH_DATA_OBJ) return MAPI_E_NO_SUPPORT;
  bool create = (flags & MAPI_CREATE) != 0;
  if (create && readOnly()) return MAPI_E_NO_ACCESS;
  if (*iid == IID_IStorage) {
    if (!create && attachment_.storageData().empty()) return MAPI_E_NOT_FOUND;
    std::vector<uint8_t> bytes = create ? std::vector<uint8_t>{} : attachment_.storageData();
    *object = new Storage(std::move(bytes), attachment_, static_cast<IAttach*>(this));
    return S_OK;
  }
  if (*iid == IID_IMessage) {
    pst::PstMessage* embedded = attachment_.embeddedMessage(create);
    if (embedded == nullptr) return MAPI_E_NOT_FOUND;
    *object = static_cast<IMessage*>(new Message(store_, embedded, static_cast<IAttach*>(this)));
    return S_OK;
  }
  return MAPI_E_INTERFACE_NOT_SUPPORTED;
}

HRESULT Attachment::SaveChanges(ULONG flags) {
  HRESULT result = usable();
  if (failed(result)) return result;
  if (readOnly()) return MAPI_E_NO_ACCESS;
  result = attachment_.save();
  if (!failed(result)) finishSave(flags);
  return result;
}

}  // namespace veltra::mapi
