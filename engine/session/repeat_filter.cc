#include "engine/session/repeat_filter.h"

#include <optional>

#include "engine/ltp/content_digest.h"
#include "engine/ltp/node_record_source.h"
#include "engine/prop/mapi_memory.h"
#include "engine/prop/property_tags.h"
#include "engine/prop/text_conversion.h"
#include "engine/session/property_writer.h"

namespace veltra::session {
namespace {

uint64_t textKey(const std::string& text) {
  uint64_t hash = 0xCBF29CE484222325ull;
  for (unsigned char c : text) hash = (hash ^ c) * 0x100000001B3ull;
  return hash;
}

// Keys agreeing only send a message to be read again and compared by its
// digest, so 32 bits of the subject's hash are enough.
uint32_t subjectKey(const std::string& subject) {
  const uint64_t hash = textKey(subject);
  return uint32_t(hash ^ (hash >> 32));
}

// The node a remembered source was written from, read again.
std::unique_ptr<ndb::NodeRecord> reread(ndb::NdbReader& reader, uint32_t nid, uint64_t bidData, uint64_t bidSub) {
  auto node = std::make_unique<ndb::NodeRecord>(&reader, nid, bidData, bidSub, 0);
  node->prepare(ndb::NodeEncoding::Unknown);
  return node;
}

}  // namespace

RepeatFilter::AttachmentKey RepeatFilter::attachmentKey(const ndb::NodeRecord& attachment, uint32_t count,
                                                        const prop::SPropValue* props, uint32_t codePage) {
  std::string name;
  uint32_t size = 0;
  for (uint32_t i = 0; i < count; ++i) {
    const prop::SPropValue& value = props[i];
    if (value.ulPropTag == prop::PR_ATTACH_SIZE) size = value.Value.ul;
    if (value.ulPropTag == prop::PR_ATTACH_FILENAME_A || value.ulPropTag == prop::PR_ATTACH_FILENAME_W) {
      name = prop::textValueToUtf8(value, codePage);
    }
  }
  // The digest leaves the size out (a store recomputes it); the key keeps it.
  const ltp::ContentDigest digest = ltp::attachmentDigest(attachment, count, props);
  return {digest.high ^ textKey(name) ^ (uint64_t(size) * 0x9E3779B97F4A7C15ull), digest.low};
}

void RepeatFilter::rememberMessage(const ndb::NodeRecord& node, const std::string& subject) {
  messages_.add({node.bidData, node.bidSub, node.nid, subjectKey(subject)});
}

bool RepeatFilter::repeatsMessage(ndb::NdbReader& reader, const ndb::NodeRecord& node, const std::string& subject) {
  std::optional<ltp::ContentDigest> digest;
  return messages_.anyWithKey(subjectKey(subject), [&](const MessageSource& source) {
    if (!digest) digest = ltp::messageDigest(node);
    return ltp::messageDigest(*reread(reader, source.nid, source.bidData, source.bidSub)) == *digest;
  });
}

bool RepeatFilter::repeatsAttachment(const ndb::NodeRecord& attachment) {
  uint32_t count = 0;
  prop::SPropValue* props = nullptr;
  if (!ltp::readAllProperties(attachment, count, props)) return false;
  prop::MapiBuffer<prop::SPropValue> owned(props);
  // Keyed as an orphan attachment is written: in its own code page.
  const AttachmentKey key = attachmentKey(attachment, count, props, codePageOf(count, props, prop::kDefaultCodePage));
  return attachments_.anyWithKey(key, [](const AttachmentRecord&) { return true; });
}

}  // namespace veltra::session
