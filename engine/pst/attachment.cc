#include "engine/pst/attachment.h"

#include <algorithm>
#include <limits>

#include "engine/ltp/ltp_format.h"
#include "engine/prop/property_constants.h"
#include "engine/prop/property_tags.h"
#include "engine/pst/message.h"
#include "engine/pst/property_context_builder.h"
#include "engine/pst/store.h"

namespace veltra::pst {
namespace {

using prop::SPropValue;
using prop::ULONG;

// NID types of the subnodes holding an attachment's object: an embedded
// message, or the bytes of a compound file.
constexpr uint8_t kNidTypeEmbeddedMessage = 0x04;
constexpr uint8_t kNidTypeObjectData = 0x1F;

// An attachment's place in the rendered body; -1: not rendered in place.
constexpr ULONG kNoRenderingPosition = 0xFFFFFFFF;

bool computedByAttachment(ULONG tag) {
  const uint16_t id = prop::propId(tag);
  for (ULONG computed : {prop::PR_ATTACH_NUM, prop::PR_ATTACH_SIZE, prop::PR_OBJECT_TYPE, prop::PR_RECORD_KEY,
                         prop::PR_ACCESS, prop::PR_ACCESS_LEVEL, prop::PR_INSTANCE_KEY}) {
    if (id == prop::propId(computed)) return true;
  }
  return false;
}

void setLong(PropertyBag& bag, ULONG tag, uint32_t number) {
  SPropValue value{};
  value.ulPropTag = tag;
  value.Value.ul = number;
  bag.set(value);
}

}  // namespace

PstAttachment::PstAttachment(PstStore& store, PstMessage& message, uint32_t attachNum)
    : store_(store), message_(message), attachNum_(attachNum) {
  setLong(computed_, prop::PR_ATTACH_NUM, attachNum);
  setLong(computed_, prop::PR_OBJECT_TYPE, prop::MAPI_ATTACH);
  setLong(properties_, prop::PR_RENDERING_POSITION, kNoRenderingPosition);
}

PstAttachment::~PstAttachment() = default;

const SPropValue* PstAttachment::property(ULONG tag) const {
  const SPropValue* value = computed_.find(tag);
  return value != nullptr ? value : properties_.find(tag);
}

prop::HRESULT PstAttachment::setProperty(const SPropValue& value) {
  if (store_.closed()) return prop::MAPI_E_OBJECT_DELETED;
  if (computedByAttachment(value.ulPropTag)) return prop::MAPI_E_NO_ACCESS;
  if (prop::propType(value.ulPropTag) == prop::PT_OBJECT) return prop::MAPI_E_INVALID_TYPE;
  if (!properties_.set(value)) return prop::MAPI_E_INVALID_TYPE;
  // Binary data replaces an object of the same property.
  if (value.ulPropTag == prop::PR_ATTACH_DATA_BIN) {
    embedded_.reset();
    storageData_.clear();
  }
  return prop::S_OK;
}

PstMessage* PstAttachment::embeddedMessage(bool create) {
  if (!embedded_ && create && !store_.closed()) {
    properties_.remove(prop::PR_ATTACH_DATA_BIN);
    storageData_.clear();
    embedded_ = std::make_unique<PstMessage>(store_, message_.folder(), 0, false, this);
    setLong(properties_, prop::PR_ATTACH_METHOD, prop::ATTACH_EMBEDDED_MSG);
  }
  return embedded_.get();
}

void PstAttachment::setStorageData(std::vector<uint8_t> compoundFile) {
  properties_.remove(prop::PR_ATTACH_DATA_BIN);
  embedded_.reset();
  storageData_ = std::move(compoundFile);
  if (!properties_.has(prop::PR_ATTACH_METHOD)) setLong(properties_, prop::PR_ATTACH_METHOD, prop::ATTACH_OLE);
}

void PstAttachment::updateSize() {
  // The size counts its own value, whether or not an earlier save set it.
  setLong(properties_, prop::PR_ATTACH_SIZE, 0);
  uint64_t size = properties_.payloadSize() + storageData_.size();
  if (embedded_ && embedded_->saved()) size += embedded_->size();
  setLong(properties_, prop::PR_ATTACH_SIZE,
          static_cast<uint32_t>(std::min<uint64_t>(size, std::numeric_limits<int32_t>::max())));
}

uint32_t PstAttachment::size() const {
  const SPropValue* value = properties_.find(prop::PR_ATTACH_SIZE);
  return value != nullptr ? value->Value.ul : 0;
}

prop::HRESULT PstAttachment::save() {
  if (store_.closed()) return prop::MAPI_E_OBJECT_DELETED;
  if (!properties_.has(prop::PR_ATTACH_METHOD)) {
    setLong(properties_, prop::PR_ATTACH_METHOD,
            properties_.has(prop::PR_ATTACH_DATA_BIN) ? prop::ATTACH_BY_VALUE : prop::NO_ATTACHMENT);
  }
  updateSize();
  saved_ = true;
  return prop::S_OK;
}

NodeContent PstAttachment::buildContent(LayoutKind format) {
  SubnodeNidAllocator subnodes;
  std::vector<SPropValue> values = properties_.values();
  Subnode object;
  uint8_t reference[8] = {};
  if (embedded_ && embedded_->saved()) {
    object.nid = subnodes.next(kNidTypeEmbeddedMessage);
    object.content = embedded_->buildContent();
    ltp::storeU32(reference + 4, embedded_->size());
  } else if (!storageData_.empty()) {
    object.nid = subnodes.next(kNidTypeObjectData);
    object.content.data = storageData_;
    ltp::storeU32(reference + 4, static_cast<uint32_t>(storageData_.size()));
  }
  if (object.nid != 0) {
    ltp::storeU32(reference, object.nid);
    SPropValue value{};
    value.ulPropTag = prop::PR_ATTACH_DATA_OBJ;
    value.Value.bin = {sizeof(reference), reference};
    values.push_back(value);
  }
  NodeContent content = buildPropertyContext(values.data(), values.size(), format, subnodes);
  if (object.nid != 0) content.subnodes.push_back(std::move(object));
  return content;
}

}  // namespace veltra::pst
