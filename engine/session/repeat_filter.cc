#include "engine/session/repeat_filter.h"

#include <algorithm>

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

// The node a remembered source was written from, read again.
std::unique_ptr<ndb::NodeRecord> reread(ndb::NdbReader& reader, uint32_t nid, uint64_t bidData, uint64_t bidSub) {
  auto node = std::make_unique<ndb::NodeRecord>(&reader, nid, bidData, bidSub, 0);
  node->prepare(ndb::NodeEncoding::Unknown);
  return node;
}

}  // namespace

uint64_t RepeatFilter::attachmentKey(uint32_t count, const prop::SPropValue* props, uint32_t codePage) {
  std::string name;
  uint32_t size = 0;
  for (uint32_t i = 0; i < count; ++i) {
    const prop::SPropValue& value = props[i];
    if (value.ulPropTag == prop::PR_ATTACH_SIZE) size = value.Value.ul;
    if (value.ulPropTag == prop::PR_ATTACH_FILENAME_A || value.ulPropTag == prop::PR_ATTACH_FILENAME_W) {
      name = prop::textValueToUtf8(value, codePage);
    }
  }
  return textKey(name) ^ (uint64_t(size) * 0x9E3779B97F4A7C15ull);
}

void RepeatFilter::rememberMessage(const ndb::NodeRecord& node, const std::string& subject) {
  messages_.push_back({textKey(subject), node.bidData, node.bidSub, node.nid, 0});
  messagesSorted_ = false;
}

void RepeatFilter::rememberAttachment(const ndb::NodeRecord& message, uint32_t attachmentNid, uint64_t key) {
  attachments_.push_back({key, message.bidData, message.bidSub, message.nid, attachmentNid});
  attachmentsSorted_ = false;
}

std::pair<std::vector<RepeatFilter::Source>::iterator, std::vector<RepeatFilter::Source>::iterator>
RepeatFilter::withKey(std::vector<Source>& list, bool& sorted, uint64_t key) {
  if (!sorted) {
    std::stable_sort(list.begin(), list.end());
    sorted = true;
  }
  return std::equal_range(list.begin(), list.end(), Source{key, 0, 0, 0, 0});
}

bool RepeatFilter::repeatsMessage(ndb::NdbReader& reader, const ndb::NodeRecord& node, const std::string& subject) {
  const auto [first, last] = withKey(messages_, messagesSorted_, textKey(subject));
  if (first == last) return false;
  const ltp::ContentDigest digest = ltp::messageDigest(node);
  for (auto source = first; source != last; ++source) {
    if (ltp::messageDigest(*reread(reader, source->nid, source->bidData, source->bidSub)) == digest) return true;
  }
  return false;
}

bool RepeatFilter::repeatsAttachment(ndb::NdbReader& reader, const ndb::NodeRecord& attachment) {
  uint32_t count = 0;
  prop::SPropValue* props = nullptr;
  if (!ltp::readAllProperties(attachment, count, props)) return false;
  prop::MapiBuffer<prop::SPropValue> owned(props);
  // Keyed as an orphan attachment is written: in its own code page.
  const uint64_t key = attachmentKey(count, props, codePageOf(count, props, prop::kDefaultCodePage));
  owned.reset();
  const auto [first, last] = withKey(attachments_, attachmentsSorted_, key);
  if (first == last) return false;
  const ltp::ContentDigest digest = ltp::attachmentDigest(attachment);
  for (auto source = first; source != last; ++source) {
    const auto message = reread(reader, source->nid, source->bidData, source->bidSub);
    const ndb::NodeRecord* held = message->subnodes().find(source->attachmentNid);
    if (held != nullptr && ltp::attachmentDigest(*held) == digest) return true;
  }
  return false;
}

}  // namespace veltra::session
