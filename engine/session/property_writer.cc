#include "engine/session/property_writer.h"

#include <string>
#include <vector>

#include "engine/ltp/node_record_source.h"
#include "engine/mapi/mapi.h"
#include "engine/prop/mapi_memory.h"
#include "engine/prop/property_tags.h"
#include "engine/mapi/ref_counted.h"
#include "engine/prop/text_conversion.h"
#include "engine/session/temporary_file.h"

namespace veltra::session {
namespace {

using mapi::SPropValue;

constexpr uint16_t kNamedPropertyBase = 0x8000;

bool isWritableType(uint16_t type) {
  switch (type) {
    case mapi::PT_I2:
    case mapi::PT_LONG:
    case mapi::PT_R4:
    case mapi::PT_DOUBLE:
    case mapi::PT_CURRENCY:
    case mapi::PT_APPTIME:
    case mapi::PT_BOOLEAN:
    case mapi::PT_OBJECT:
    case mapi::PT_I8:
    case mapi::PT_STRING8:
    case mapi::PT_UNICODE:
    case mapi::PT_SYSTIME:
    case mapi::PT_CLSID:
    case mapi::PT_BINARY:
    case mapi::PT_MV_I2:
    case mapi::PT_MV_LONG:
    case mapi::PT_MV_R4:
    case mapi::PT_MV_DOUBLE:
    case mapi::PT_MV_CURRENCY:
    case mapi::PT_MV_APPTIME:
    case mapi::PT_MV_I8:
    case mapi::PT_MV_STRING8:
    case mapi::PT_MV_UNICODE:
    case mapi::PT_MV_SYSTIME:
    case mapi::PT_MV_CLSID:
    case mapi::PT_MV_BINARY:
      return true;
    default:
      return false;
  }
}

bool hasTag(uint32_t count, const SPropValue* props, mapi::ULONG tag) {
  for (uint32_t i = 0; i < count; ++i) {
    if (props[i].ulPropTag == tag) return true;
  }
  return false;
}

}  // namespace

uint32_t codePageOf(uint32_t count, const SPropValue* props, uint32_t fallback) {
  uint32_t internetCodePage = 0;
  uint32_t messageCodePage = 0;
  for (uint32_t i = 0; i < count; ++i) {
    if (props[i].ulPropTag == mapi::PR_INTERNET_CPID) internetCodePage = props[i].Value.ul;
    if (props[i].ulPropTag == mapi::PR_MESSAGE_CODEPAGE) messageCodePage = props[i].Value.ul;
  }
  return mapi::textCodePage(internetCodePage, messageCodePage, fallback);
}

mapi::SPropValue inOutputStringType(const SPropValue& value, bool unicodeOutput, uint32_t codePage,
                                    ConvertedTexts& texts) {
  SPropValue converted = value;
  const uint16_t type = mapi::propType(value.ulPropTag);
  if (type == mapi::PT_STRING8 && unicodeOutput) {
    converted.ulPropTag = mapi::changeType(value.ulPropTag, mapi::PT_UNICODE);
    if (value.Value.lpszA != nullptr) {
      const std::string utf8 = mapi::codePageToUtf8(value.Value.lpszA, codePage);
      converted.Value.lpszW = texts.unicode.emplace_front(mapi::utf8ToUtf16(utf8)).data();
    }
  } else if (type == mapi::PT_UNICODE && !unicodeOutput) {
    converted.ulPropTag = mapi::changeType(value.ulPropTag, mapi::PT_STRING8);
    if (value.Value.lpszW != nullptr) {
      const std::string utf8 = mapi::utf16ToUtf8(value.Value.lpszW, mapi::unicodeLength(value.Value.lpszW));
      converted.Value.lpszA = texts.narrow.emplace_front(mapi::utf8ToCodePage(utf8, codePage)).data();
    }
  }
  return converted;
}

bool copyProperty(PassContext& context, const ndb::NodeRecord& node, const SPropValue& value,
                  mapi::IMAPIProp* target, uint32_t codePage) {
  const uint16_t type = mapi::propType(value.ulPropTag) & ~mapi::MV_INSTANCE;
  if (!isWritableType(type)) return false;

  SPropValue written = value;
  uint16_t id = mapi::propId(value.ulPropTag);
  if (id >= kNamedPropertyBase) {
    // The output's map gives its own IDs to names: a value whose name the
    // source's map no longer tells would land under whatever name the output
    // gave that ID, so it is left out and counted.
    const auto mapped = context.session.namedPropMap.find(id);
    if (mapped == context.session.namedPropMap.end()) {
      context.session.runCounts().add(RunCount::UnmappedNamedValues);
      if (context.item != nullptr) context.item->losses.namedProperties = true;
      return false;
    }
    id = static_cast<uint16_t>(mapped->second);
  }
  if (target == nullptr) return false;
  written.ulPropTag = mapi::makeTag(id, mapi::propType(value.ulPropTag));

  if (type == mapi::PT_OBJECT) return copyStorageProperty(node, written, target);

  ConvertedTexts texts;
  written = inOutputStringType(written, context.unicodeOutput(), codePage, texts);
  return !mapi::failed(target->SetProps(1, &written, nullptr));
}

bool copyAllProperties(PassContext& context, const ndb::NodeRecord& node, mapi::IMAPIProp* target,
                       uint32_t codePage) {
  uint32_t count = 0;
  SPropValue* props = nullptr;
  if (!ltp::readAllProperties(node, count, props)) return false;
  mapi::MapiBuffer<SPropValue> owned(props);
  codePage = codePageOf(count, props, codePage);
  for (uint32_t i = 0; i < count; ++i) copyProperty(context, node, props[i], target, codePage);
  return true;
}

uint32_t copyMessageProperties(PassContext& context, const ndb::NodeRecord& node, mapi::IMessage* message,
                               ItemFacts* facts) {
  uint32_t count = 0;
  SPropValue* props = nullptr;
  if (!ltp::readAllProperties(node, count, props) || count == 0) {
    mapi::MAPIFreeBuffer(props);
    return mapi::kDefaultCodePage;
  }
  mapi::MapiBuffer<SPropValue> owned(props);
  const uint32_t codePage = codePageOf(count, props, mapi::kDefaultCodePage);
  if (facts != nullptr) facts->noteProperties(count, props, codePage);
  for (uint32_t i = 0; i < count; ++i) copyProperty(context, node, props[i], message, codePage);
  if (message == nullptr) return codePage;
  message->SaveChanges(mapi::KEEP_OPEN_READWRITE | mapi::MAPI_DEFERRED_ERRORS);

  if (hasTag(count, props, mapi::PR_RTF_COMPRESSED) && !hasTag(count, props, mapi::PR_BODY_A) &&
      !hasTag(count, props, mapi::PR_BODY_W) && !hasTag(count, props, mapi::PR_RTF_IN_SYNC)) {
    SPropValue inSync{};
    inSync.ulPropTag = mapi::PR_RTF_IN_SYNC;
    inSync.Value.b = 1;
    copyProperty(context, node, inSync, message, codePage);
    message->SaveChanges(mapi::KEEP_OPEN_READWRITE | mapi::MAPI_DEFERRED_ERRORS);
  }
  return codePage;
}

bool copyStorageProperty(const ndb::NodeRecord& node, const SPropValue& value, mapi::IMAPIProp* target) {
  // The low half of a PT_OBJECT value is the NID of the subnode holding the object.
  const ndb::NodeRecord* object = node.subnodes.find(static_cast<uint32_t>(value.Value.li));
  if (object == nullptr) return false;
  std::vector<uint8_t> data;
  if (!object->readData(data)) return false;

  TemporaryFile file;
  if (!file.write(data.data(), data.size())) return false;
  mapi::ComPtr<mapi::IStorage> source;
  if (mapi::failed(mapi::StgOpenStorageOnDescriptor(
          file.descriptor(), mapi::STGM_TRANSACTED | mapi::STGM_SHARE_EXCLUSIVE | mapi::STGM_READ, source.out()))) {
    return false;
  }
  mapi::ComPtr<mapi::IUnknown> opened;
  if (mapi::failed(target->OpenProperty(value.ulPropTag, &mapi::IID_IStorage, 0,
                                        mapi::MAPI_CREATE | mapi::MAPI_MODIFY | mapi::MAPI_DEFERRED_ERRORS,
                                        opened.out()))) {
    return false;
  }
  auto* destination = static_cast<mapi::IStorage*>(opened.get());
  if (mapi::failed(source->CopyTo(0, nullptr, nullptr, destination))) return false;
  return !mapi::failed(destination->Commit(0));
}

}  // namespace veltra::session
