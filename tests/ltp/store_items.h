// What the reader finds in a source store, in the form of the expected lists
// under tests/data/expected: "folder<TAB>display name", "message<TAB>subject"
// and "attachment<TAB>file name" (empty when it has none), one per thing
// found. The store is scanned the way the recovery scans it; folders are the
// folder nodes of the node index, messages its normal message nodes and the
// messages embedded in their attachments, attachments the attachment
// subnodes of those messages.
#pragma once

#include <filesystem>
#include <map>
#include <memory>
#include <string>
#include <vector>

#include "engine/ltp/node_record_source.h"
#include "engine/ltp/object_kind.h"
#include "engine/ltp/property_context.h"
#include "engine/ndb/file64.h"
#include "engine/ndb/ndb_reader.h"
#include "engine/ndb/reader_choice.h"
#include "engine/prop/mapi_memory.h"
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
  prop::SPropValue* prop = nullptr;
  if (!readProperty(node, tag, prop)) return fallback;
  const uint32_t value = prop->Value.ul;
  prop::MAPIFreeBuffer(prop);
  return value;
}

// One thing found, with the NID of the top-level node it was read from
// (the message itself for its attachments and embedded messages).
struct StoreItem {
  uint32_t nid;
  std::string kind, name;
};

inline void addMessage(uint32_t nid, const ndb::NodeRecord& message, std::vector<StoreItem>& found,
                       unsigned depth = 0) {
  const NodeRecordSource source(message);
  found.push_back({nid, "message", subjectOf(source)});
  if (depth > 8) return;
  message.subnodes().forEach([&](uint32_t subnode, ndb::NodeMap::List& list) {
    if (list.empty() || mapiObjectTypeOfNid(subnode) != ObjectType::Attachment) return;
    const ndb::NodeRecord& attachment = *list.back();
    const NodeRecordSource attach(attachment);
    if (longProperty(attach, kTagAttachMethod, 0) == kAttachEmbeddedMessage) {
      prop::SPropValue* object = nullptr;
      if (readProperty(attach, kTagAttachDataObject, object)) {
        const uint32_t embedded = static_cast<uint32_t>(object->Value.li);
        prop::MAPIFreeBuffer(object);
        if (const ndb::NodeRecord* inner = attachment.subnodes().find(embedded)) addMessage(nid, *inner, found, depth + 1);
      }
      return;
    }
    std::string name = sourceStringProperty(attach, 0x3707);  // PR_ATTACH_LONG_FILENAME
    if (name.empty()) name = sourceStringProperty(attach, 0x3704);  // PR_ATTACH_FILENAME
    found.push_back({nid, "attachment", name});
  });
}

// A source store opened and scanned the way the recovery does it, with the
// layout of the larger valid page count.
class ScannedStore {
 public:
  explicit ScannedStore(const std::filesystem::path& path) {
    session_.options.fastScan = 1;
    if (file_.Open(path.string(), ndb::CFile64::kSourceMode)) {
      reader_ = ndb::chooseReader(session_, file_, base::kFormatAutomatic);
    }
  }

  // Null when the file cannot be opened.
  ndb::NdbReader* reader() const { return reader_.get(); }

 private:
  session::RecoverySession session_;
  ndb::CFile64Ex file_;
  std::unique_ptr<ndb::NdbReader> reader_;
};

// What the nodes `reader` has found (scanFile) hold.
inline std::vector<StoreItem> itemsOf(ndb::NdbReader& reader) {
  std::vector<StoreItem> found;
  reader.nodeIndex().forEach([&](uint32_t nid, ndb::NodeMap::List& list) {
    if (list.empty()) return;
    const ObjectType kind = mapiObjectTypeOfNid(nid);
    const bool normalMessage = (nid & 0x1F) == 0x04;
    if (kind != ObjectType::Folder && !normalMessage) return;
    ndb::NodeRecord& node = *list.back();
    node.prepare(ndb::NodeEncoding::Unknown);
    if (kind == ObjectType::Folder) {
      found.push_back({nid, "folder", sourceDisplayName(node)});
    } else {
      addMessage(nid, node, found);
    }
    node.releaseSubnodes();
  });
  return found;
}

// Scans `path` and lists what it holds.
inline std::multimap<std::string, std::string> storeItems(const std::filesystem::path& path) {
  std::multimap<std::string, std::string> found;
  ScannedStore store(path);
  if (store.reader() == nullptr) return found;
  store.reader()->scanFile(17, 2);
  for (StoreItem& item : itemsOf(*store.reader())) found.emplace(std::move(item.kind), std::move(item.name));
  return found;
}

}  // namespace veltra::ltp::test
