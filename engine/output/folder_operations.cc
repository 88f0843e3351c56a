#include "engine/output/folder_operations.h"

#include <cstring>

#include "engine/prop/mapi_memory.h"
#include "engine/prop/property_tags.h"
#include "engine/prop/text_conversion.h"

namespace veltra::output {
namespace {

// The value of the single property `tag` of `object`, or null when the object
// does not answer exactly that tag.
prop::MapiBuffer<prop::SPropValue> singleValue(mapi::IMAPIProp* object, prop::ULONG tag) {
  prop::SPropTagArray tags{1, {tag}};
  prop::ULONG count = 0;
  prop::MapiBuffer<prop::SPropValue> values;
  if (prop::failed(object->GetProps(&tags, 0, &count, values.out())) || count != 1 || !values ||
      values[0].ulPropTag != tag) {
    return {};
  }
  return values;
}

}  // namespace

std::string mapiStringProperty(mapi::IMAPIProp* object, uint16_t propId) {
  if (object == nullptr) return {};
  if (auto value = singleValue(object, prop::makeTag(propId, prop::PT_STRING8))) {
    if (value->Value.lpszA == nullptr) return {};
    return prop::codePageToUtf8(value->Value.lpszA, prop::kDefaultCodePage);
  }
  if (auto value = singleValue(object, prop::makeTag(propId, prop::PT_UNICODE))) {
    const char16_t* text = value->Value.lpszW;
    if (text == nullptr) return {};
    size_t units = 0;
    while (text[units] != 0) ++units;
    return prop::utf16ToUtf8(text, units);
  }
  return {};
}

bool deleteFolder(mapi::IMAPIFolder* folder, mapi::IMAPIFolder* parent) {
  if (folder == nullptr || parent == nullptr) return false;
  auto value = singleValue(folder, prop::PR_ENTRYID);
  if (!value) return false;
  return parent->DeleteFolder(value->Value.bin.cb, reinterpret_cast<const mapi::ENTRYID*>(value->Value.bin.lpb),
                              0, nullptr, 0) == prop::S_OK;
}

}  // namespace veltra::output
