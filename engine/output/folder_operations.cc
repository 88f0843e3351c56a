#include "engine/output/folder_operations.h"

#include <cstring>

#include "engine/prop/text_conversion.h"
#include "engine/prop/mapi_memory.h"
#include "engine/prop/property_tags.h"

namespace veltra::output {
namespace {

// The value of the single property `tag` of `object`, or null when the object
// does not answer exactly that tag.
mapi::MapiBuffer<mapi::SPropValue> singleValue(mapi::IMAPIProp* object, mapi::ULONG tag) {
  mapi::SPropTagArray tags{1, {tag}};
  mapi::ULONG count = 0;
  mapi::MapiBuffer<mapi::SPropValue> values;
  if (mapi::failed(object->GetProps(&tags, 0, &count, values.out())) || count != 1 || !values ||
      values[0].ulPropTag != tag) {
    return {};
  }
  return values;
}

}  // namespace

std::string mapiStringProperty(mapi::IMAPIProp* object, uint16_t propId) {
  if (object == nullptr) return {};
  if (auto value = singleValue(object, mapi::makeTag(propId, mapi::PT_STRING8))) {
    if (value->Value.lpszA == nullptr) return {};
    return mapi::codePageToUtf8(value->Value.lpszA, mapi::kDefaultCodePage);
  }
  if (auto value = singleValue(object, mapi::makeTag(propId, mapi::PT_UNICODE))) {
    const char16_t* text = value->Value.lpszW;
    if (text == nullptr) return {};
    size_t units = 0;
    while (text[units] != 0) ++units;
    return mapi::utf16ToUtf8(text, units);
  }
  return {};
}

bool deleteFolder(mapi::IMAPIFolder* folder, mapi::IMAPIFolder* parent) {
  if (folder == nullptr || parent == nullptr) return false;
  auto value = singleValue(folder, mapi::PR_ENTRYID);
  if (!value) return false;
  return parent->DeleteFolder(value->Value.bin.cb, reinterpret_cast<const mapi::ENTRYID*>(value->Value.bin.lpb),
                              0, nullptr, 0) == mapi::S_OK;
}

}  // namespace veltra::output
