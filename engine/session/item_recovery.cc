#include "engine/session/item_recovery.h"

#include <cstdio>
#include <memory>
#include <span>
#include <string>
#include <unordered_set>
#include <vector>

#include "engine/base/engine_error.h"
#include "engine/base/string_table.h"
#include "engine/ltp/ltp_format.h"
#include "engine/ltp/node_record_source.h"
#include "engine/ltp/object_kind.h"
#include "engine/ltp/table_context.h"
#include "engine/ndb/damaged_copies.h"
#include "engine/ndb/layout.h"
#include "engine/ndb/read_ahead.h"
#include "engine/output/folder_names.h"
#include "engine/output/folder_operations.h"
#include "engine/prop/mapi_memory.h"
#include "engine/prop/property_constants.h"
#include "engine/prop/property_tags.h"
#include "engine/prop/text_conversion.h"
#include "engine/pst/attachment.h"
#include "engine/pst/folder.h"
#include "engine/pst/message.h"
#include "engine/pst/standard_folder.h"
#include "engine/session/item_report.h"
#include "engine/session/property_writer.h"

namespace veltra::session {
namespace {

using prop::SPropValue;

constexpr char kDefaultMessageClass[] = "IPM.Note";
// The name an Exchange mailbox gives its IPM subtree, as an offline store
// keeps it.
constexpr char kMailboxSubtreeName[] = "IPM_SUBTREE";

bool holdsPropertyContext(const ndb::NodeRecord& node) {
  return ltp::heapClient(node) == ltp::HeapClient::PropertyContext;
}

bool holdsTableContext(const ndb::NodeRecord& node) {
  return ltp::heapClient(node) == ltp::HeapClient::TableContext;
}

// Writes a UTF-8 text through copyProperty, which gives it the output's
// string type.
template <typename Target>
void writeText(PassContext& context, const ndb::NodeRecord& node, Target* target, uint16_t propId,
               const std::string& text) {
  const std::u16string unicode = prop::utf8ToUtf16(text);
  SPropValue value{};
  value.ulPropTag = prop::makeTag(propId, prop::PT_UNICODE);
  value.Value.lpszW = const_cast<char16_t*>(unicode.c_str());
  copyProperty(context, node, value, target, prop::kDefaultCodePage);
}

// The class a message gets before its own PR_MESSAGE_CLASS, if it has one,
// replaces it.
void setDefaultMessageClass(PassContext& context, const ndb::NodeRecord& node, pst::PstMessage* message) {
  writeText(context, node, message, prop::propId(prop::PR_MESSAGE_CLASS), kDefaultMessageClass);
}

// The subject as the log shows it: a subject that begins with 0x01 carries a
// two-character prefix marker that is not part of the text.
std::string subjectForLog(std::string subject) {
  if (subject.size() > 1 && subject[0] == '\x01') subject.erase(0, 2);
  return subject;
}

bool recoverEmbeddedMessage(PassContext& context, ndb::NodeRecord& object, pst::PstAttachment* attachment,
                            unsigned depth);

// A message of its folder's associated contents (the mail client's views,
// rules and other hidden configuration): by its NID, or for a message found
// without one, by its flags. Written as such, it stays hidden.
bool isAssociated(const ndb::NodeRecord& node) {
  if (node.nid != 0) return ndb::nidType(node.nid) == ndb::kNidTypeAssocMessage;
  SPropValue* flags = nullptr;
  const bool flagged = ltp::readProperty(node, prop::PR_MESSAGE_FLAGS, flags) && flags != nullptr &&
                       (flags->Value.ul & prop::MSGFLAG_ASSOCIATED) != 0;
  prop::MAPIFreeBuffer(flags);
  return flagged;
}

// Marks the subnodes of large values and table row matrices below a written
// message as used, at any depth: they were read as parts of what was written,
// hold no item of their own, and the loose-block sweep need not read them
// all again.
void markValueSubnodesRecovered(const ndb::NodeMap& subnodes) {
  subnodes.forEach([](uint32_t nid, ndb::NodeMap::List& candidates) {
    if (candidates.empty()) return;
    ndb::NodeRecord& subnode = *candidates.back();
    if (ndb::nidType(nid) == ltp::kNidTypeLtp) subnode.markRecovered(1);
    markValueSubnodesRecovered(subnode.subnodes());
  });
}

// The attachment's value that holds an attached message: PR_ATTACH_DATA_OBJ
// whose subnode is a property context (a compound file never is).
ndb::NodeRecord* attachedMessageNode(const ndb::NodeRecord& node, const SPropValue& value) {
  if (value.ulPropTag != prop::PR_ATTACH_DATA_OBJ) return nullptr;
  ndb::NodeRecord* object = node.subnodes().find(static_cast<uint32_t>(value.Value.li));
  return object != nullptr && holdsPropertyContext(*object) ? object : nullptr;
}

// Every property of an attachment node, an attached message included. With
// `repeatKey`, the repeat filter's key of the attachment is put there, from
// the properties as read, before any is copied.
bool copyAttachmentProperties(PassContext& context, const ndb::NodeRecord& node, pst::PstAttachment* attachment,
                              uint32_t codePage, unsigned depth, RepeatFilter::AttachmentKey* repeatKey) {
  uint32_t count = 0;
  SPropValue* props = nullptr;
  if (!ltp::readAllProperties(node, count, props)) return false;
  prop::MapiBuffer<SPropValue> owned(props);
  codePage = codePageOf(count, props, codePage);
  if (repeatKey != nullptr) *repeatKey = RepeatFilter::attachmentKey(node, count, props, codePage);
  bool damaged = false;
  for (uint32_t i = 0; i < count; ++i) {
    damaged = damaged || prop::propType(props[i].ulPropTag) == prop::PT_ERROR;
    if (ndb::NodeRecord* message = attachedMessageNode(node, props[i])) {
      recoverEmbeddedMessage(context, *message, attachment, depth + 1);
    } else {
      copyProperty(context, node, props[i], attachment, codePage);
    }
  }
  if (damaged && context.item != nullptr) context.item->losses.lostAttachment(attachmentNameOf(count, props, codePage));
  return true;
}

// Creates an attachment on `message` (none in a dry run) from an attachment
// node and marks the node recovered. The attachments of a message written
// from the source's own message (`ofSourceMessage`) are remembered for the
// repeat filter, unless the run keeps repeats. `rowName` is the name the
// attachment table gives it, for the report when its own properties are lost.
void writeAttachment(PassContext& context, ndb::NodeRecord& node, pst::PstMessage* message, uint32_t codePage,
                     unsigned depth, bool ofSourceMessage = false, std::string rowName = {}) {
  pst::PstAttachment* attachment = message != nullptr ? &message->createAttachment() : nullptr;
  if (holdsPropertyContext(node)) {
    const bool remember = ofSourceMessage && depth == 0 && !context.session.options.keepRepeats;
    RepeatFilter::AttachmentKey key;
    if (copyAttachmentProperties(context, node, attachment, codePage, depth, remember ? &key : nullptr) && remember) {
      context.session.repeats.rememberAttachment(key);
    }
  } else if (context.item != nullptr) {
    context.item->losses.lostAttachment(std::move(rowName));
  }
  if (attachment != nullptr) attachment->save();
  node.markRecovered(1);
  if (depth == 0 && context.item != nullptr) ++context.item->attachments;
}

bool recoverEmbeddedMessage(PassContext& context, ndb::NodeRecord& object, pst::PstAttachment* attachment,
                            unsigned depth) {
  if (depth > kMaxEmbeddedMessageDepth) return false;
  // A dry run has no attachment to hold the message, and reads it all the same.
  pst::PstMessage* message = attachment != nullptr ? attachment->embeddedMessage(true) : nullptr;
  if (attachment != nullptr && message == nullptr) return false;
  setDefaultMessageClass(context, object, message);
  const uint32_t codePage = copyMessageProperties(context, object, message, nullptr);
  recoverAttachments(context, object, message, codePage, depth);
  recoverRecipients(context, object, message, codePage, nullptr);
  // Its blocks are used: the lost-and-found sweeps must not take them for a
  // message of their own.
  object.markRecovered(1);
  return message == nullptr || !prop::failed(message->save());
}

// The log's name for a part of `item` read from a damaged or repaired copy.
std::string damagedPartName(const ndb::NodeRecord& item, uint32_t nid) {
  if (nid == item.nid) return "properties";
  if (nid == ndb::kNidRecipientTable) return "recipient table";
  if (nid == ndb::kNidAttachmentTable) return "attachment table";
  char text[40];
  std::snprintf(text, sizeof text, ndb::nidType(nid) == ndb::kNidTypeAttachment ? "attachment 0x%x" : "subnode 0x%x",
                unsigned(nid));
  return text;
}

// An item that takes its index entry from a page, or part of itself from a
// block, whose CRC fails is counted and partial for its checksum; one that
// takes parts from blocks repaired from their CRC is repaired. The log says
// which parts.
void noteChecksumParts(PassContext& context, const ndb::NodeRecord& node, ItemFacts& facts) {
  const auto partNames = [&](std::string names, const std::vector<uint32_t>& parts) {
    for (uint32_t nid : parts) names += (names.empty() ? "" : ", ") + damagedPartName(node, nid);
    return names;
  };
  const ndb::CheckedParts parts = ndb::partsFromCheckedCopies(node);
  const std::vector<uint32_t>& damaged = parts.damaged;
  if (!damaged.empty() || node.entryFromDamagedPage) {
    context.session.runCounts().add(base::RunCount::ItemsFromDamagedBlocks);
    const std::string names = partNames(node.entryFromDamagedPage ? "index entry" : "", damaged);
    context.session.reportFormatted(VELTRA_CB_LOG_LINE, base::kStringPartsFromDamagedBlocks, names.c_str());
    facts.losses.checksum = true;
  }
  if (!parts.repaired.empty()) {
    context.session.reportFormatted(VELTRA_CB_LOG_LINE, base::kStringPartsFromRepairedBlocks,
                                    partNames("", parts.repaired).c_str());
    facts.repaired = true;
  }
}

// Whether the source folder `nid` or a folder below it holds a message a
// user sees (not an associated one). The folders bound to output folders of
// their own (the source's IPM subtree among them) are left out: they are
// written there wherever they stand.
bool holdsVisibleItem(const PassContext& context, uint32_t nid) {
  const ndb::NodeMap& index = context.reader.nodeIndex();
  const auto bound = [&](uint32_t folder) {
    const auto found = context.session.folderMap.find(folder);
    return found != context.session.folderMap.end() && found->second != nullptr;
  };
  // Parent relations may run in a circle.
  std::unordered_set<uint32_t> seen{nid};
  std::vector<uint32_t> folders{nid};
  while (!folders.empty()) {
    const ndb::NodeRecord* folder = index.find(folders.back());
    folders.pop_back();
    if (folder == nullptr || bound(folder->nid)) continue;
    for (uint32_t child : index.children(*folder)) {
      if (ndb::nidType(child) == ndb::kNidTypeNormalMessage) return true;
      if (ltp::mapiObjectTypeOfNid(child) == ltp::ObjectType::Folder && seen.insert(child).second) {
        folders.push_back(child);
      }
    }
  }
  return false;
}

// Points the context at the report row of the message being written for as
// long as it lives.
class ItemScope {
 public:
  ItemScope(PassContext& context, ItemFacts& facts) : context_(context), outer_(context.item) {
    context.item = &facts;
  }
  ~ItemScope() { context_.item = outer_; }
  ItemScope(const ItemScope&) = delete;
  ItemScope& operator=(const ItemScope&) = delete;

 private:
  PassContext& context_;
  ItemFacts* outer_;
};

// The report row a message starts with, before its properties are read.
ItemFacts startFacts(PassContext& context, std::string subject, bool associated) {
  ItemFacts facts;
  facts.subject = std::move(subject);
  facts.messageClass = kDefaultMessageClass;
  facts.associated = associated;
  facts.origin = context.origin;
  return facts;
}

// Whether a sweep's find repeats a message already written and is an older
// version or a loose copy that nothing shows live; a live item is written
// however like another it is.
bool leftOutAsRepeat(PassContext& context, const ndb::NodeRecord& node, const std::string& subject) {
  RecoverySession& session = context.session;
  if (!context.leavingOutRepeats || session.options.keepRepeats) return false;
  const bool live = context.origin == ItemOrigin::LostAndFound &&
                    session.indexRepair.liveLooseContexts.count(node.bidData) != 0;
  return !live && session.repeats.repeatsMessage(context.reader, node, subject);
}

}  // namespace

FolderScope::FolderScope(PassContext& context, const pst::PstFolder* folder, bool atTop)
    : context_(context), outer_(context.folderPath) {
  if (atTop) context.folderPath.clear();
  if (folder == nullptr || folder == context.store.folder(prop::PR_IPM_SUBTREE_ENTRYID)) return;
  if (!context.folderPath.empty()) context.folderPath += '/';
  context.folderPath += output::folderDisplayName(folder);
}

ReadAheadPool* PassContext::readAheadPool() {
  const uint32_t threads = session.options.threads;
  if (readAhead == nullptr && threads > 1) readAhead = std::make_unique<ReadAheadPool>(threads - 1);
  return readAhead.get();
}

pst::PstFolder* PassContext::targetFolder(pst::PstFolder* target) {
  if (target != kGroupFolder || !fillingGroupFolder) return target;
  if (groupFolder == nullptr && (groupFolder = store.createGroupFolder()) != nullptr) {
    folderPath = output::folderDisplayName(groupFolder);
  }
  return groupFolder;
}

// ---------------------------------------------------------------- folders

uint32_t recoverRootFolder(PassContext& context) {
  RecoverySession& session = context.session;
  ndb::NodeMap& index = context.reader.nodeIndex();
  uint32_t rootNid = ndb::kNidRootFolder;
  if (session.options.recoverRootHeuristically) {
    rootNid = 0;
    ndb::NodeMap::Position position;
    uint32_t nid = 0;
    ndb::NodeRecord* current = nullptr;
    while (index.nextEntry(position, nid, current)) {
      if (current != nullptr && current->nidParent != 0 && current->nidParent == nid) {
        rootNid = nid;
        break;
      }
    }
    if (rootNid == 0) return 0;
  }
  ndb::NodeRecord* root = index.find(rootNid);
  if (root == nullptr || root->recoveredMark() != 0 || context.store.pstStore() == nullptr) return 0;

  pst::PstFolder* rootFolder = &context.store.pstStore()->rootFolder();
  root->prepare(ndb::NodeEncoding::Unknown);
  if (holdsPropertyContext(*root)) copyAllProperties(context, *root, rootFolder, prop::kDefaultCodePage);
  root->markRecovered(1);

  // Where the root's items and the folders that hold them go.
  pst::PstFolder* visible =
      session.options.alwaysUnderIpmSubtree ? context.store.folder(prop::PR_IPM_SUBTREE_ENTRYID) : rootFolder;
  if (visible == nullptr) return 0;
  uint32_t total = 0;
  for (uint32_t child : index.children(*root)) {
    if (session.volumeFull) break;
    // The root's folders that hold nothing a user sees (an offline store's
    // mailbox root with its search, view and shortcut folders, its public
    // folders' root) stay beside the IPM subtree, as the output's own search
    // and views folders do, not among the user's folders.
    const bool hidden = ltp::mapiObjectTypeOfNid(child) == ltp::ObjectType::Folder && !holdsVisibleItem(context, child);
    total += recoverNode(context, child, hidden ? rootFolder : visible);
  }
  return total;
}

uint32_t recoverNode(PassContext& context, uint32_t nid, pst::PstFolder* target) {
  if (nid == 0) return 0;
  ndb::NodeRecord* node = context.reader.nodeIndex().find(nid);
  if (node == nullptr || node->recoveredMark() != 0) return 0;
  if (context.session.nextItem(ltp::mapiObjectTypeOfNid(nid) != ltp::ObjectType::Folder)) return 0;
  node->prepare(ndb::NodeEncoding::Unknown);
  return recoverPreparedNode(context, *node, target);
}

uint32_t recoverPreparedNode(PassContext& context, ndb::NodeRecord& node, pst::PstFolder* target) {
  return recoverAsKind(context, ltp::mapiObjectTypeOfNid(node.nid), node, target);
}

uint32_t recoverAsKind(PassContext& context, ltp::ObjectType objectType, ndb::NodeRecord& node, pst::PstFolder* target) {
  switch (objectType) {
    case ltp::ObjectType::Folder:
      return recoverFolder(context, node, target);
    case ltp::ObjectType::Message:
      return recoverMessage(context, node, target);
    case ltp::ObjectType::Attachment:
      return recoverOrphanAttachment(context, node, target);
    default:
      return 0;
  }
}

uint32_t recoverFolder(PassContext& context, ndb::NodeRecord& node, pst::PstFolder* parent) {
  RecoverySession& session = context.session;
  // A folder deeper than the walk descends is left, with all below it, to
  // the lost-and-found pass, which starts a new walk from it.
  if (context.folderDepth >= kMaxFolderDepth) return 0;
  const bool hasProperties = holdsPropertyContext(node);
  // A search folder holds no item of its own, only a search over other
  // folders that the mail client makes again; written as a mail folder it
  // would be an empty one with the search's name.
  if ((!hasProperties && context.reader.nodeIndex().children(node).empty()) || ndb::nidType(node.nid) == ndb::kNidTypeSearchFolder) {
    node.markRecovered(1);
    return 0;
  }
  // A folder that lost its own name, or read it from a block whose checksum
  // fails, keeps the name and container class its parent's hierarchy table
  // still gives it.
  std::string displayName = hasProperties ? ltp::sourceDisplayName(node) : std::string();
  const auto known = session.indexRepair.folderNames.find(node.nid);
  const ltp::FolderRow* row = known != session.indexRepair.folderNames.end() ? &known->second : nullptr;
  if (row != nullptr) displayName = row->displayName;

  pst::PstFolder* folder = nullptr;
  pst::PstFolder* created = nullptr;
  if (auto bound = session.folderMap.find(node.nid); bound != session.folderMap.end() && bound->second != nullptr) {
    folder = bound->second;
  } else if (auto named = session.folderNameMap.find(displayName);
             named != session.folderNameMap.end() && named->second != nullptr) {
    folder = named->second;
  } else {
    created = context.store.createLostFolder(context.targetFolder(parent));
    if (created == nullptr) return 0;
    folder = created;
  }

  if (hasProperties) copyAllProperties(context, node, folder, prop::kDefaultCodePage);
  if (created != nullptr && row != nullptr) {
    writeText(context, node, folder, prop::propId(prop::PR_DISPLAY_NAME), row->displayName);
    const uint16_t classId = prop::propId(prop::PR_CONTAINER_CLASS);
    if (!row->containerClass.empty() && ltp::sourceStringProperty(node, classId).empty()) {
      writeText(context, node, folder, classId, row->containerClass);
    }
  }
  if (created != nullptr) context.store.lostFolderNamed(created);
  // The top of the output's visible tree keeps its own name in place of the
  // one an Exchange mailbox gives its IPM subtree, which no user is shown.
  if (folder == context.store.folder(prop::PR_IPM_SUBTREE_ENTRYID) && displayName == kMailboxSubtreeName) {
    writeText(context, node, folder, prop::propId(prop::PR_DISPLAY_NAME),
              pst::standardFolderInfo(pst::StandardFolder::IpmSubtree).displayName);
  }
  node.markRecovered(1);

  uint32_t count = 0;
  ++context.folderDepth;
  {
    const FolderScope inFolder(context, folder, created == nullptr);
    const std::span<const uint32_t> children = context.reader.nodeIndex().children(node);
    FolderReadAhead ahead(context.readAheadPool(), context.reader, children);
    for (size_t i = 0; i < children.size() && !session.volumeFull; ++i) {
      // A child folder reads its own children ahead; the reads held for this
      // one's are given up, so that one folder's are held at a time.
      const bool isFolder = ltp::mapiObjectTypeOfNid(children[i]) == ltp::ObjectType::Folder;
      if (isFolder) ahead.drop();
      std::unique_ptr<ndb::BlockReadCache> readAhead = isFolder ? nullptr : ahead.reach(i);
      {
        const ndb::ServedReads served(readAhead.get());
        count += recoverNode(context, children[i], folder);
      }
      ahead.giveBack(std::move(readAhead));
    }
  }
  --context.folderDepth;

  if (count > 0) {
    session.reportFormatted(VELTRA_CB_LOG_LINE, base::kStringRecoverFolder, displayName.c_str());
    return count + 1;
  }
  if (!hasProperties || session.options.removeEmptyFolders || context.fillingGroupFolder ||
      output::isLostFolderName(folder)) {
    context.store.removeEmptyFolder(created);
    return 0;
  }
  session.reportFormatted(VELTRA_CB_LOG_LINE, base::kStringRecoverFolder, displayName.c_str());
  return 1;
}

// ---------------------------------------------------------------- items

uint32_t recoverMessage(PassContext& context, ndb::NodeRecord& node, pst::PstFolder* target) {
  RecoverySession& session = context.session;
  if (!holdsPropertyContext(node)) {
    node.markRecovered(1);
    return 0;
  }
  const std::string subject = ltp::sourceStringProperty(node, prop::propId(prop::PR_SUBJECT));
  if (leftOutAsRepeat(context, node, subject)) {
    node.markRecovered(1);
    session.runCounts().add(base::RunCount::RepeatsLeftOut);
    return 0;
  }
  const std::string shownSubject = subjectForLog(subject);
  session.reportFormatted(VELTRA_CB_LOG_LINE, base::kStringRecoverMessage, shownSubject.c_str());
  ItemFacts facts = startFacts(context, shownSubject, isAssociated(node));
  noteChecksumParts(context, node, facts);
  const ItemScope scope(context, facts);
  try {
    target = context.targetFolder(target);
    if (target == nullptr) return 0;
    std::unique_ptr<pst::PstMessage> message;
    if (!context.dryRun() && !(message = target->createMessage(facts.associated))) return 0;
    setDefaultMessageClass(context, node, message.get());
    const uint32_t codePage = copyMessageProperties(context, node, message.get(), &facts);
    node.markRecovered(1);
    recoverAttachments(context, node, message.get(), codePage, 0);
    recoverRecipients(context, node, message.get(), codePage, &facts);
    const prop::HRESULT saved = message ? message->save() : prop::S_OK;
    message.reset();
    // A store without room for the message takes it in the next volume; an
    // empty one never will. (A broken file ends the passes in checkVolume.)
    const bool nextVolume = prop::failed(saved) && context.itemsInVolume > 0 && context.store.sizeLimited();
    if (!nextVolume) markValueSubnodesRecovered(node.subnodes());
    // The subnodes are read again, with fresh marks, by whoever prepares the
    // node next; kept, they would hold every message's tables in memory to
    // the end of the run.
    node.releaseSubnodes();
    checkVolume(context);
    if (nextVolume) {
      node.markRecovered(0);
      session.volumeFull = 1;
      return 0;
    }
    if (prop::failed(saved)) {
      session.reportUnknownError(base::kStringMessageRecovery);
      return 0;
    }
    ++context.itemsInVolume;
    if (!session.options.keepRepeats) session.repeats.rememberMessage(node, subject);
    session.itemReport().addRow(facts, context.folderPath, context.volumePath);
    return 1;
  } catch (const base::OutputWriteError&) {
    throw;
  } catch (...) {
    session.reportUnknownError(base::kStringMessageRecovery);
    return 0;
  }
}

void recoverAttachments(PassContext& context, ndb::NodeRecord& node, pst::PstMessage* message, uint32_t codePage,
                        unsigned depth) {
  ItemFacts* facts = depth == 0 ? context.item : nullptr;
  ndb::NodeRecord* table = node.subnodes().find(ndb::kNidAttachmentTable);
  const bool unwritten = table != nullptr && table->recoveredMark() == 0;
  const bool readable = unwritten && holdsTableContext(*table);
  if ((table == nullptr || (unwritten && !readable)) && facts != nullptr && facts->expectsAttachments) {
    facts->losses.lostAttachment({});
  }
  if (readable) {
    std::vector<prop::ULONG> columns;
    std::vector<SPropValue*> rows;
    ltp::readTable(*table, columns, rows);
    table->markRecovered(1);
    size_t rowIdColumn = columns.size();
    for (size_t c = 0; c < columns.size(); ++c) {
      if (columns[c] == prop::PR_LTP_ROW_ID) rowIdColumn = c;
    }
    for (size_t r = 0; r < rows.size() && rowIdColumn < columns.size(); ++r) {
      const SPropValue& rowId = rows[r][rowIdColumn];
      if (rowId.ulPropTag != prop::PR_LTP_ROW_ID || ndb::nidType(rowId.Value.ul) == 0) continue;
      ndb::NodeRecord* attachment = node.subnodes().find(rowId.Value.ul);
      if (attachment != nullptr && attachment->recoveredMark() != 0) continue;
      std::string rowName = facts != nullptr ? attachmentNameOf(uint32_t(columns.size()), rows[r], codePage) : "";
      if (attachment != nullptr) {
        writeAttachment(context, *attachment, message, codePage, depth, true, rowName);
      } else if (facts != nullptr) {
        facts->losses.lostAttachment(std::move(rowName));
      }
    }
    ltp::freeRows(rows);
  }

  if (!context.session.options.recoverUnattachedAttachments) return;
  std::vector<ndb::NodeRecord*> unlisted;
  node.subnodes().forEach([&](uint32_t nid, ndb::NodeMap::List& candidates) {
    if (ndb::nidType(nid) == ndb::kNidTypeAttachment && !candidates.empty() &&
        candidates.back()->recoveredMark() == 0) {
      unlisted.push_back(candidates.back());
    }
  });
  for (ndb::NodeRecord* attachment : unlisted) writeAttachment(context, *attachment, message, codePage, depth, true);
}

void recoverRecipients(PassContext& context, ndb::NodeRecord& node, pst::PstMessage* message, uint32_t codePage,
                       ItemFacts* facts) {
  ndb::NodeRecord* table = node.subnodes().find(ndb::kNidRecipientTable);
  const bool unwritten = table != nullptr && table->recoveredMark() == 0;
  if (!unwritten || !holdsTableContext(*table)) {
    if ((table == nullptr || unwritten) && facts != nullptr && facts->expectsRecipients) facts->losses.recipients = true;
    return;
  }
  std::vector<prop::ULONG> columns;
  std::vector<SPropValue*> rows;
  ltp::readTable(*table, columns, rows);
  table->markRecovered(1);
  // A cell reads as an error both when it is absent and when it is damaged,
  // so only a list that lost every row tells.
  if (facts != nullptr && rows.empty() && facts->expectsRecipients) facts->losses.recipients = true;
  if (message != nullptr) {
    std::vector<SPropValue> recipient;
    for (SPropValue* row : rows) {
      ConvertedTexts texts;
      recipient.clear();
      for (size_t c = 0; c < columns.size(); ++c) {
        // A damaged row carries PT_ERROR cells, and every row the table's own
        // row ID and version; neither belongs to a recipient.
        const uint16_t type = prop::propType(row[c].ulPropTag) & ~prop::MV_INSTANCE;
        if (type == prop::PT_ERROR || type == prop::PT_NULL || type == prop::PT_UNSPECIFIED ||
            type == prop::PT_OBJECT || row[c].ulPropTag == prop::PR_LTP_ROW_ID ||
            row[c].ulPropTag == prop::PR_LTP_ROW_VER) {
          continue;
        }
        SPropValue cell = row[c];
        cell.ulPropTag = prop::changeType(cell.ulPropTag, type);
        recipient.push_back(inOutputStringType(cell, context.unicodeOutput(), codePage, texts));
      }
      message->addRecipient(recipient.data(), recipient.size());
    }
  }
  ltp::freeRows(rows);
}

uint32_t recoverOrphanAttachment(PassContext& context, ndb::NodeRecord& node, pst::PstFolder* target) {
  RecoverySession& session = context.session;
  if (!holdsPropertyContext(node)) {
    node.markRecovered(1);
    return 0;
  }
  if (!session.options.keepRepeats && session.repeats.repeatsAttachment(node)) {
    node.markRecovered(1);
    session.runCounts().add(base::RunCount::RepeatsLeftOut);
    return 0;
  }
  const std::string fileName = ltp::sourceStringProperty(node, prop::propId(prop::PR_ATTACH_FILENAME));
  session.reportFormatted(VELTRA_CB_LOG_LINE, base::kStringRecoverAttachment, fileName.c_str());

  target = context.targetFolder(target);
  if (target == nullptr) return 0;
  std::unique_ptr<pst::PstMessage> message;
  if (!context.dryRun() && !(message = target->createMessage(false))) return 0;
  std::string subject = base::loadString(base::kStringOrphanAttachmentSubject);
  if (!fileName.empty()) subject += " " + fileName;
  SPropValue* size = nullptr;
  if (ltp::readProperty(node, prop::PR_ATTACH_SIZE, size) && size != nullptr) {
    char formatted[48];
    std::snprintf(formatted, sizeof formatted, base::loadString(base::kStringAttachmentSize),
                  static_cast<unsigned long>(size->Value.ul));
    subject += std::string(" ") + formatted;
  }
  prop::MAPIFreeBuffer(size);
  ItemFacts facts = startFacts(context, subject, false);
  noteChecksumParts(context, node, facts);
  const ItemScope scope(context, facts);
  setDefaultMessageClass(context, node, message.get());
  writeText(context, node, message.get(), prop::propId(prop::PR_SUBJECT), subject);
  writeAttachment(context, node, message.get(), prop::kDefaultCodePage, 0);
  const prop::HRESULT saved = message ? message->save() : prop::S_OK;
  message.reset();
  node.releaseSubnodes();
  checkVolume(context);
  if (prop::failed(saved)) return 0;
  ++context.itemsInVolume;
  session.itemReport().addRow(facts, context.folderPath, context.volumePath);
  return 1;
}

void checkVolume(PassContext& context) {
  const std::string failure = context.store.writeFailure();
  if (!failure.empty()) throw base::OutputWriteError(failure);
  RecoverySession& session = context.session;
  if (context.store.nearlyFull()) session.volumeFull = 1;
  if (!session.options.splitOutput) return;
  const uint64_t limit = uint64_t(static_cast<uint32_t>(session.options.sizeLimitMb)) * 1048576u;
  if (context.store.fileSize() > limit) session.volumeFull = 1;
}

}  // namespace veltra::session
