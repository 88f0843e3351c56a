// What the reader finds in a source store, in the form of the expected lists
// under tests/data/expected: "folder<TAB>display name", "message<TAB>subject"
// and "attachment<TAB>file name" (empty when it has none), one per thing found. The store is scanned
// the way the recovery scans it; folders are the folder nodes of the node
// index, messages its normal message nodes and the messages embedded in their
// attachments, attachments the attachment subnodes of those messages.
#pragma once

#include <filesystem>
#include <map>
#include <memory>
#include <string>
#include <vector>

#include "engine/ltp/node_record_source.h"
#include "engine/ltp/property_context.h"
#include "engine/ltp/object_kind.h"
#include "engine/mapi/mapi_memory.h"
#include "engine/ndb/file64.h"
#include "engine/ndb/ndb_reader.h"
#include "engine/ndb/reader_choice.h"
#include "engine/session/recovery_session.h"

namespace veltra::ltp::test {

inline constexpr uint32_t kTagAttachMethod = 0x37050003;
inline constexpr uint32_t kTagAttachDataObject = 0x3701000D;
inline constexpr uint32_t kAttachEmbeddedMessage = 5;

// PR_SUBJECT without the 0x01 + prefix-length marker it may open with.
inline std::string subjectOf(const NodeSource& node) {
  std::string subject = sourceStringProperty(node, 0x0037);
  if (subject.size() >= 2 && subject[0] == '\x01') subject.erase(0, 2);
  return subject;
}

inline uint32_t longProperty(const NodeSource& node, uint32_t tag, uint32_t fallback) {
  mapi::SPropValue* prop = nullptr;
  if (!readProperty(node, tag, prop)) return fallback;
  const uint32_t value = prop->Value.ul;
  mapi::MAPIFreeBuffer(prop);
  return value;
}

inline void addMessage(const ndb::NodeRecord& message, std::multimap<std::string, std::string>& found, unsigned depth = 0) {
  const NodeRecordSource source(message);
  found.emplace("message", subjectOf(source));
  if (depth > 8) return;
  message.subnodes.forEach([&](uint32_t nid, ndb::NodeMap::List& list) {
    if (list.empty() || mapiObjectTypeOfNid(nid) != kObjectAttachment) return;
    const ndb::NodeRecord& attachment = *list.back();
    const NodeRecordSource attach(attachment);
    if (longProperty(attach, kTagAttachMethod, 0) == kAttachEmbeddedMessage) {
      mapi::SPropValue* object = nullptr;
      if (readProperty(attach, kTagAttachDataObject, object)) {
        const uint32_t embedded = static_cast<uint32_t>(object->Value.li);
        mapi::MAPIFreeBuffer(object);
        if (const ndb::NodeRecord* inner = attachment.subnodes.find(embedded)) addMessage(*inner, found, depth + 1);
      }
      return;
    }
    std::string name = sourceStringProperty(attach, 0x3707);  // PR_ATTACH_LONG_FILENAME
    if (name.empty()) name = sourceStringProperty(attach, 0x3704);  // PR_ATTACH_FILENAME
    found.emplace("attachment", name);
  });
}

// Scans `path` with the layout of the larger valid page count and lists what
// it holds.
inline std::multimap<std::string, std::string> storeItems(const std::filesystem::path& path) {
  std::multimap<std::string, std::string> found;
  session::RecoverySession session;
  session.options.fastScan = 1;
  ndb::CFile64Ex file;
  if (!file.Open(path.string(), ndb::CFile64::kSourceMode)) return found;
  const std::unique_ptr<ndb::NdbReader> chosen = ndb::chooseReader(session, file, session::kFormatAutomatic);
  ndb::NdbReader& reader = *chosen;
  reader.scanFile(17, 2);
  reader.nodeIndex().forEach([&](uint32_t nid, ndb::NodeMap::List& list) {
    if (list.empty()) return;
    const int kind = mapiObjectTypeOfNid(nid);
    const bool normalMessage = (nid & 0x1F) == 0x04;
    if (kind != kObjectFolder && !normalMessage) return;
    ndb::NodeRecord& node = *list.back();
    node.prepare(ndb::NodeEncoding::Unknown);
    if (kind == kObjectFolder) {
      found.emplace("folder", sourceDisplayName(node));
    } else {
      addMessage(node, found);
    }
    node.subnodes.clear();
  });
  return found;
}

}  // namespace veltra::ltp::test
