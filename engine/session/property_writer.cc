#include "engine/session/property_writer.h"

#include <string>
#include <type_traits>
#include <vector>

#include "engine/ltp/ltp_format.h"
#include "engine/ltp/node_record_source.h"
#include "engine/prop/mapi_memory.h"
#include "engine/prop/property_tags.h"
#include "engine/prop/text_conversion.h"
#include "engine/pst/compound_file.h"

namespace veltra::session {
namespace {

using prop::SPropValue;

constexpr uint16_t kNamedPropertyBase = 0x8000;


// Compares whole tags, type included, so the 8-bit and Unicode forms of one property have to be
// asked for separately.
bool hasTag(uint32_t count, const SPropValue* props, prop::ULONG tag) {
  for (uint32_t i = 0; i < count; ++i) {
    if (props[i].ulPropTag == tag) return true;
  }
  return false;
}

}  // namespace

uint32_t codePageOf(uint32_t count, const SPropValue* props, uint32_t fallback) {
  // Zero stands for a tag that is absent; if a tag occurs twice, the last value wins.
  uint32_t internetCodePage = 0;
  uint32_t messageCodePage = 0;
  for (uint32_t i = 0; i < count; ++i) {
    if (props[i].ulPropTag == prop::PR_INTERNET_CPID) internetCodePage = props[i].Value.ul;
    if (props[i].ulPropTag == prop::PR_MESSAGE_CODEPAGE) messageCodePage = props[i].Value.ul;
  }
  return prop::textCodePage(internetCodePage, messageCodePage, fallback);
}

prop::SPropValue inOutputStringType(const SPropValue& value, bool unicodeOutput, uint32_t codePage,
                                    ConvertedTexts& texts) {
  SPropValue converted = value;
  const uint16_t type = prop::propType(value.ulPropTag);
  if (type == prop::PT_STRING8 && unicodeOutput) {
    // The tag changes even when the text pointer is null, so the value still has the output's
    // string type.
    converted.ulPropTag = prop::changeType(value.ulPropTag, prop::PT_UNICODE);
    if (value.Value.lpszA != nullptr) {
      const std::string utf8 = prop::codePageToUtf8(value.Value.lpszA, codePage);
      // The returned value points into `texts`, so `texts` must outlive every use of it.
      converted.Value.lpszW = texts.unicode.emplace_front(prop::utf8ToUtf16(utf8)).data();
    }
  } else if (type == prop::PT_UNICODE && !unicodeOutput) {
    converted.ulPropTag = prop::changeType(value.ulPropTag, prop::PT_STRING8);
    if (value.Value.lpszW != nullptr) {
      const std::string utf8 = prop::utf16ToUtf8(value.Value.lpszW, prop::unicodeLength(value.Value.lpszW));
      converted.Value.lpszA = texts.narrow.emplace_front(prop::utf8ToCodePage(utf8, codePage)).data();
    }
  }
  return converted;
}

template <typename Target>
void copyProperty(PassContext& context, const ndb::NodeRecord& node, const SPropValue& value, Target* target,
                  uint32_t codePage) {
  // The instance flag is dropped here and stays out of the written tag, which is rebuilt from this
  // type.
  const uint16_t type = prop::propType(value.ulPropTag) & ~prop::MV_INSTANCE;
  if (!ltp::isKnownPropertyType(type)) return;

  uint16_t id = prop::propId(value.ulPropTag);
  // IDs below 0x8000 mean the same in every store and pass unchanged. If the map turns 0x8005 into
  // 0x8010, a value of type 0x001F is written as 0x8010001F.
  if (id >= kNamedPropertyBase) {
    // The output's map gives its own IDs to names: a value whose name the
    // source's map no longer tells would land under whatever name the output
    // gave that ID, so it is left out and counted.
    const auto mapped = context.session.namedPropMap.find(id);
    if (mapped == context.session.namedPropMap.end()) {
      context.session.runCounts().add(base::RunCount::UnmappedNamedValues);
      if (context.item != nullptr) context.item->losses.namedProperties = true;
      return;
    }
    id = static_cast<uint16_t>(mapped->second);
  }
  // Tested only after the map lookup, so that a dry run counts unmapped values too.
  if (target == nullptr) return;
  SPropValue written = value;
  written.ulPropTag = prop::makeTag(id, type);

  if (type == prop::PT_OBJECT) {
    // Resolved at compile time, since copyStorageProperty accepts only an attachment; for other
    // targets an object value is dropped.
    if constexpr (std::is_same_v<Target, pst::PstAttachment>) {
      if (written.ulPropTag == prop::PR_ATTACH_DATA_OBJ) copyStorageProperty(node, written, *target);
    }
    return;
  }
  ConvertedTexts texts;
  target->setProperty(inOutputStringType(written, context.unicodeOutput(), codePage, texts));
}

// The template's body is visible only here, so a new target type needs its own instantiation line.
template void copyProperty(PassContext&, const ndb::NodeRecord&, const SPropValue&, pst::PstStore*, uint32_t);
template void copyProperty(PassContext&, const ndb::NodeRecord&, const SPropValue&, pst::PstFolder*, uint32_t);
template void copyProperty(PassContext&, const ndb::NodeRecord&, const SPropValue&, pst::PstMessage*, uint32_t);
template void copyProperty(PassContext&, const ndb::NodeRecord&, const SPropValue&, pst::PstAttachment*, uint32_t);

bool copyAllProperties(PassContext& context, const ndb::NodeRecord& node, pst::PstFolder* target, uint32_t codePage) {
  uint32_t count = 0;
  SPropValue* props = nullptr;
  if (!ltp::readAllProperties(node, count, props)) return false;
  prop::MapiBuffer<SPropValue> owned(props);
  // The caller's code page becomes the fallback for what the node's own properties say.
  codePage = codePageOf(count, props, codePage);
  for (uint32_t i = 0; i < count; ++i) copyProperty(context, node, props[i], target, codePage);
  return true;
}

uint32_t copyMessageProperties(PassContext& context, const ndb::NodeRecord& node, pst::PstMessage* message,
                               ItemFacts* facts) {
  uint32_t count = 0;
  SPropValue* props = nullptr;
  if (!ltp::readAllProperties(node, count, props) || count == 0) {
    prop::MAPIFreeBuffer(props);
    return prop::kDefaultCodePage;
  }
  prop::MapiBuffer<SPropValue> owned(props);
  const uint32_t codePage = codePageOf(count, props, prop::kDefaultCodePage);
  // Takes the values as read, before copyProperty filters or remaps them, and also when `message`
  // is null.
  if (facts != nullptr) facts->noteProperties(count, props, codePage);
  for (uint32_t i = 0; i < count; ++i) copyProperty(context, node, props[i], message, codePage);
  // An existing PR_RTF_IN_SYNC is left as it is, even if false.
  if (message != nullptr && hasTag(count, props, prop::PR_RTF_COMPRESSED) && !hasTag(count, props, prop::PR_BODY_A) &&
      !hasTag(count, props, prop::PR_BODY_W) && !hasTag(count, props, prop::PR_RTF_IN_SYNC)) {
    SPropValue inSync{};
    inSync.ulPropTag = prop::PR_RTF_IN_SYNC;
    inSync.Value.b = 1;
    copyProperty(context, node, inSync, message, codePage);
  }
  return codePage;
}

bool copyStorageProperty(const ndb::NodeRecord& node, const SPropValue& value, pst::PstAttachment& attachment) {
  // The low half of a PT_OBJECT value is the NID of the subnode holding the object.
  const ndb::NodeRecord* object = node.subnodes().find(static_cast<uint32_t>(value.Value.li));
  std::vector<uint8_t> data;
  if (object == nullptr || !object->readData(data) || !pst::checkCompoundFile(data, nullptr)) return false;
  attachment.setStorageData(std::move(data));
  return true;
}

}  // namespace veltra::session
