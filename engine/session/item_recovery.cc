#include "engine/session/item_recovery.h"

#include <cstdio>
#include <string>
#include <vector>

#include "engine/base/engine_error.h"
#include "engine/base/string_table.h"
#include "engine/ltp/ltp_format.h"
#include "engine/ltp/node_record_source.h"
#include "engine/ltp/object_kind.h"
#include "engine/ltp/table_context.h"
#include "engine/mapi/mapi_defs.h"
#include "engine/mapi/ref_counted.h"
#include "engine/ndb/damaged_copies.h"
#include "engine/ndb/layout.h"
#include "engine/output/folder_names.h"
#include "engine/output/folder_operations.h"
#include "engine/prop/mapi_memory.h"
#include "engine/prop/property_constants.h"
#include "engine/prop/property_tags.h"
#include "engine/prop/text_conversion.h"
#include "engine/session/item_report.h"
#include "engine/session/property_writer.h"

namespace veltra::session {
namespace {

using prop::SPropValue;

constexpr prop::ULONG kSaveKeepOpen = mapi::KEEP_OPEN_READWRITE | mapi::MAPI_DEFERRED_ERRORS;
constexpr char kDefaultMessageClass[] = "IPM.Note";

bool holdsPropertyContext(const ndb::NodeRecord& node) {
  return ltp::heapClient(node) == ltp::HeapClient::PropertyContext;
}

bool holdsTableContext(const ndb::NodeRecord& node) {
  return ltp::heapClient(node) == ltp::HeapClient::TableContext;
}

// Writes a UTF-8 text through copyProperty, which gives it the output's
// string type.
void writeText(PassContext& context, const ndb::NodeRecord& node, mapi::IMAPIProp* target, uint16_t propId,
               const std::string& text) {
  const std::u16string unicode = prop::utf8ToUtf16(text);
  SPropValue value{};
  value.ulPropTag = prop::makeTag(propId, prop::PT_UNICODE);
  value.Value.lpszW = const_cast<char16_t*>(unicode.c_str());
  copyProperty(context, node, value, target, prop::kDefaultCodePage);
}

// The class a message gets before its own PR_MESSAGE_CLASS, if it has one,
// replaces it.
void setDefaultMessageClass(PassContext& context, const ndb::NodeRecord& node, mapi::IMessage* message) {
  writeText(context, node, message, prop::propId(prop::PR_MESSAGE_CLASS), kDefaultMessageClass);
}

// The subject as the log shows it: a subject that begins with 0x01 carries a
// two-character prefix marker that is not part of the text.
std::string subjectForLog(std::string subject) {
  if (subject.size() > 1 && subject[0] == '\x01') subject.erase(0, 2);
  return subject;
}

bool recoverEmbeddedMessage(PassContext& context, ndb::NodeRecord& object, mapi::IAttach* attachment,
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
    markValueSubnodesRecovered(subnode.subnodes);
  });
}

// The attachment's value that holds an attached message: PR_ATTACH_DATA_OBJ
// whose subnode is a property context (a compound file never is).
ndb::NodeRecord* attachedMessageNode(const ndb::NodeRecord& node, const SPropValue& value) {
  if (value.ulPropTag != prop::PR_ATTACH_DATA_OBJ) return nullptr;
  ndb::NodeRecord* object = node.subnodes.find(static_cast<uint32_t>(value.Value.li));
  return object != nullptr && holdsPropertyContext(*object) ? object : nullptr;
}

// Every property of an attachment node, an attached message included.
// Answers the attachment's key for the repeat filter (its name and size).
uint64_t copyAttachmentProperties(PassContext& context, const ndb::NodeRecord& node, mapi::IAttach* attachment,
                                  uint32_t codePage, unsigned depth) {
  uint32_t count = 0;
  SPropValue* props = nullptr;
  if (!ltp::readAllProperties(node, count, props)) return 0;
  prop::MapiBuffer<SPropValue> owned(props);
  codePage = codePageOf(count, props, codePage);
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
  return RepeatFilter::attachmentKey(count, props, codePage);
}

// Creates an attachment on `message` (none in a dry run) from an attachment
// node and marks the node recovered; false (the node unrecovered) when it
// cannot be created. The attachments of `source`, a message written from the
// source's own message, are remembered for the repeat filter. `rowName` is
// the name the attachment table gives it, for the report when its own
// properties are lost.
bool writeAttachment(PassContext& context, ndb::NodeRecord& node, mapi::IMessage* message, uint32_t codePage,
                     unsigned depth, const ndb::NodeRecord* source = nullptr, std::string rowName = {}) {
  mapi::ComPtr<mapi::IAttach> attachment;
  prop::ULONG number = 0;
  if (!context.dryRun() &&
      (prop::failed(message->CreateAttach(nullptr, mapi::MAPI_DEFERRED_ERRORS, &number, attachment.out())) ||
       !attachment)) {
    return false;
  }
  if (holdsPropertyContext(node)) {
    const uint64_t key = copyAttachmentProperties(context, node, attachment.get(), codePage, depth);
    if (attachment) attachment->SaveChanges(kSaveKeepOpen);
    if (source != nullptr && depth == 0) context.session.repeats.rememberAttachment(*source, node.nid, key);
  } else if (context.item != nullptr) {
    context.item->losses.lostAttachment(std::move(rowName));
  }
  if (attachment) attachment->SaveChanges(mapi::MAPI_DEFERRED_ERRORS);
  attachment.reset();
  node.markRecovered(1);
  if (depth == 0 && context.item != nullptr) ++context.item->attachments;
  return true;
}

bool recoverEmbeddedMessage(PassContext& context, ndb::NodeRecord& object, mapi::IAttach* attachment,
                            unsigned depth) {
  if (depth > kMaxEmbeddedMessageDepth) return false;
  // A dry run has no attachment to open the message in, and reads it all the same.
  mapi::ComPtr<mapi::IUnknown> opened;
  if (attachment != nullptr &&
      prop::failed(attachment->OpenProperty(prop::PR_ATTACH_DATA_OBJ, &mapi::IID_IMessage, 0,
                                            mapi::MAPI_CREATE | mapi::MAPI_MODIFY | mapi::MAPI_DEFERRED_ERRORS,
                                            opened.out()))) {
    return false;
  }
  auto* message = static_cast<mapi::IMessage*>(opened.get());
  setDefaultMessageClass(context, object, message);
  const uint32_t codePage = copyMessageProperties(context, object, message, nullptr);
  recoverAttachments(context, object, message, codePage, depth);
  recoverRecipients(context, object, message, codePage, nullptr);
  // Its blocks are used: the lost-and-found sweeps must not take them for a
  // message of their own.
  object.markRecovered(1);
  return message == nullptr || !prop::failed(message->SaveChanges(mapi::MAPI_DEFERRED_ERRORS));
}

// The log's name for a part of `item` read from a damaged copy.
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
// block, whose CRC fails is counted, and the log says which parts; true then.
bool noteDamagedParts(PassContext& context, const ndb::NodeRecord& node) {
  const std::vector<uint32_t> parts = ndb::partsFromDamagedCopies(node);
  if (parts.empty() && !node.entryFromDamagedPage) return false;
  context.session.runCounts().add(base::RunCount::ItemsFromDamagedBlocks);
  std::string names = node.entryFromDamagedPage ? "index entry" : "";
  for (uint32_t nid : parts) names += (names.empty() ? "" : ", ") + damagedPartName(node, nid);
  context.session.reportFormatted(VELTRA_CB_LOG_LINE, base::kStringPartsFromDamagedBlocks, names.c_str());
  return true;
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

mapi::IMAPIFolder* ipmSubtree(const output::OutputStore& store) {
  mapi::IMAPIFolder* subtree = nullptr;
  return store.findFolder(prop::PR_IPM_SUBTREE_ENTRYID, &subtree) ? subtree : nullptr;
}

}  // namespace

FolderScope::FolderScope(PassContext& context, mapi::IMAPIFolder* folder, bool atTop)
    : context_(context), outer_(context.folderPath) {
  if (atTop) context.folderPath.clear();
  if (folder == nullptr || folder == ipmSubtree(context.store)) return;
  if (!context.folderPath.empty()) context.folderPath += '/';
  context.folderPath += output::mapiStringProperty(folder, prop::propId(prop::PR_DISPLAY_NAME));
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
  if (root == nullptr || root->recoveredMark() != 0 || context.store.messageStore() == nullptr) return 0;

  mapi::ComPtr<mapi::IUnknown> opened;
  prop::ULONG objectType = 0;
  if (prop::failed(context.store.messageStore()->OpenEntry(
          0, nullptr, &mapi::IID_IMAPIFolder, mapi::MAPI_MODIFY | mapi::MAPI_DEFERRED_ERRORS | mapi::MAPI_BEST_ACCESS,
          &objectType, opened.out())) ||
      !opened) {
    return 0;
  }
  auto* rootFolder = static_cast<mapi::IMAPIFolder*>(opened.get());
  root->prepare(ndb::NodeEncoding::Unknown);
  if (holdsPropertyContext(*root)) {
    copyAllProperties(context, *root, rootFolder, prop::kDefaultCodePage);
    rootFolder->SaveChanges(kSaveKeepOpen);
  }
  rootFolder->SaveChanges(kSaveKeepOpen);
  root->markRecovered(1);

  mapi::IMAPIFolder* target = rootFolder;
  if (session.options.alwaysUnderIpmSubtree && !context.store.findFolder(prop::PR_IPM_SUBTREE_ENTRYID, &target)) {
    return 0;
  }
  uint32_t total = 0;
  for (uint32_t child : root->children) {
    if (session.volumeFull) break;
    total += recoverNode(context, child, target);
  }
  return total;
}

uint32_t recoverNode(PassContext& context, uint32_t nid, mapi::IMAPIFolder* target) {
  if (nid == 0) return 0;
  ndb::NodeRecord* node = context.reader.nodeIndex().find(nid);
  if (node == nullptr || node->recoveredMark() != 0) return 0;
  if (context.session.nextItem(ltp::mapiObjectTypeOfNid(nid) != ltp::ObjectType::Folder)) return 0;
  node->prepare(ndb::NodeEncoding::Unknown);
  return recoverPreparedNode(context, *node, target);
}

uint32_t recoverPreparedNode(PassContext& context, ndb::NodeRecord& node, mapi::IMAPIFolder* target) {
  return recoverAsKind(context, ltp::mapiObjectTypeOfNid(node.nid), node, target);
}

uint32_t recoverAsKind(PassContext& context, ltp::ObjectType objectType, ndb::NodeRecord& node, mapi::IMAPIFolder* target) {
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

uint32_t recoverFolder(PassContext& context, ndb::NodeRecord& node, mapi::IMAPIFolder* parent) {
  RecoverySession& session = context.session;
  // A folder deeper than the walk descends is left, with all below it, to
  // the lost-and-found pass, which starts a new walk from it.
  if (context.folderDepth >= kMaxFolderDepth) return 0;
  const bool hasProperties = holdsPropertyContext(node);
  if (!hasProperties && node.children.empty()) {
    node.markRecovered(1);
    return 0;
  }
  // A folder whose properties are lost keeps the name its parent's
  // hierarchy table still gives it.
  const auto known = session.indexRepair.folderNames.find(node.nid);
  const std::string displayName = hasProperties || known == session.indexRepair.folderNames.end()
                                      ? ltp::sourceDisplayName(node)
                                      : known->second;

  mapi::IMAPIFolder* folder = nullptr;
  mapi::ComPtr<mapi::IMAPIFolder> created;
  if (auto bound = session.folderMap.find(node.nid); bound != session.folderMap.end() && bound->second != nullptr) {
    folder = bound->second;
  } else if (auto named = session.folderNameMap.find(displayName);
             named != session.folderNameMap.end() && named->second != nullptr) {
    folder = named->second;
  } else {
    if (parent == nullptr) return 0;
    const std::string placeholder = output::nextLostFolderName();
    if (prop::failed(parent->CreateFolder(mapi::FOLDER_GENERIC, placeholder.c_str(), nullptr, nullptr,
                                          mapi::OPEN_IF_EXISTS | mapi::MAPI_DEFERRED_ERRORS, created.out())) ||
        !created) {
      return 0;
    }
    folder = created.get();
  }

  if (hasProperties) {
    copyAllProperties(context, node, folder, prop::kDefaultCodePage);
    folder->SaveChanges(kSaveKeepOpen);
  } else if (created && !displayName.empty()) {
    writeText(context, node, folder, prop::propId(prop::PR_DISPLAY_NAME), displayName);
  }
  folder->SaveChanges(kSaveKeepOpen);
  node.markRecovered(1);

  uint32_t count = 0;
  ++context.folderDepth;
  {
    const FolderScope inFolder(context, folder, !created);
    for (uint32_t childNid : node.children) {
      if (session.volumeFull) break;
      count += recoverNode(context, childNid, folder);
    }
  }
  --context.folderDepth;

  if (count > 0) {
    session.reportFormatted(VELTRA_CB_LOG_LINE, base::kStringRecoverFolder, displayName.c_str());
    return count + 1;
  }
  if (!hasProperties || session.options.removeEmptyFolders || context.fillingGroupFolder ||
      output::isLostFolderName(folder)) {
    if (created) output::deleteFolder(created.get(), parent);
    return 0;
  }
  session.reportFormatted(VELTRA_CB_LOG_LINE, base::kStringRecoverFolder, displayName.c_str());
  return 1;
}

// ---------------------------------------------------------------- items

uint32_t recoverMessage(PassContext& context, ndb::NodeRecord& node, mapi::IMAPIFolder* target) {
  RecoverySession& session = context.session;
  if (!holdsPropertyContext(node)) {
    node.markRecovered(1);
    return 0;
  }
  const std::string subject = ltp::sourceStringProperty(node, prop::propId(prop::PR_SUBJECT));
  if (context.leavingOutRepeats && !session.options.keepRepeats &&
      session.repeats.repeatsMessage(context.reader, node, subject)) {
    node.markRecovered(1);
    session.runCounts().add(base::RunCount::RepeatsLeftOut);
    return 0;
  }
  const std::string shownSubject = subjectForLog(subject);
  session.reportFormatted(VELTRA_CB_LOG_LINE, base::kStringRecoverMessage, shownSubject.c_str());
  ItemFacts facts = startFacts(context, shownSubject, isAssociated(node));
  facts.losses.checksum = noteDamagedParts(context, node);
  const ItemScope scope(context, facts);
  try {
    mapi::ComPtr<mapi::IMessage> message;
    const prop::ULONG kind = facts.associated ? mapi::MAPI_ASSOCIATED : 0;
    if (target == nullptr ||
        (!context.dryRun() &&
         (prop::failed(target->CreateMessage(nullptr, mapi::MAPI_DEFERRED_ERRORS | kind, message.out())) ||
          !message))) {
      return 0;
    }
    setDefaultMessageClass(context, node, message.get());
    const uint32_t codePage = copyMessageProperties(context, node, message.get(), &facts);
    const prop::HRESULT started = message ? message->SaveChanges(kSaveKeepOpen) : prop::S_OK;
    checkVolume(context);
    if (prop::failed(started)) {
      message.reset();
      // The subnodes are read again, with fresh marks, by whoever prepares
      // the node next; kept, they would hold every message's tables in
      // memory to the end of the run.
      node.subnodes.clear();
      // A store short of room takes the message in the next volume; one
      // that holds nothing yet never will.
      if (context.itemsInVolume > 0 && context.store.nearlyFull()) {
        session.volumeFull = 1;
        return 0;
      }
      node.markRecovered(1);
      session.reportUnknownError(base::kStringMessageRecovery);
      return 0;
    }
    node.markRecovered(1);
    recoverAttachments(context, node, message.get(), codePage, 0);
    recoverRecipients(context, node, message.get(), codePage, &facts);
    const prop::HRESULT saved = message ? message->SaveChanges(mapi::MAPI_DEFERRED_ERRORS) : prop::S_OK;
    message.reset();
    markValueSubnodesRecovered(node.subnodes);
    node.subnodes.clear();
    checkVolume(context);
    if (prop::failed(saved)) {
      session.reportUnknownError(base::kStringMessageRecovery);
      return 0;
    }
    ++context.itemsInVolume;
    session.repeats.rememberMessage(node, subject);
    session.itemReport().addRow(facts, context.folderPath, context.volumePath);
    return 1;
  } catch (const base::OutputWriteError&) {
    throw;
  } catch (...) {
    session.reportUnknownError(base::kStringMessageRecovery);
    return 0;
  }
}

void recoverAttachments(PassContext& context, ndb::NodeRecord& node, mapi::IMessage* message, uint32_t codePage,
                        unsigned depth) {
  ItemFacts* facts = depth == 0 ? context.item : nullptr;
  ndb::NodeRecord* table = node.subnodes.find(ndb::kNidAttachmentTable);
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
      ndb::NodeRecord* attachment = node.subnodes.find(rowId.Value.ul);
      if (attachment != nullptr && attachment->recoveredMark() != 0) continue;
      std::string rowName = facts != nullptr ? attachmentNameOf(uint32_t(columns.size()), rows[r], codePage) : "";
      if (attachment == nullptr ||
          !writeAttachment(context, *attachment, message, codePage, depth, &node, rowName)) {
        if (facts != nullptr) facts->losses.lostAttachment(std::move(rowName));
      }
    }
    ltp::freeRows(rows);
  }

  if (!context.session.options.recoverUnattachedAttachments) return;
  std::vector<ndb::NodeRecord*> unlisted;
  node.subnodes.forEach([&](uint32_t nid, ndb::NodeMap::List& candidates) {
    if (ndb::nidType(nid) == ndb::kNidTypeAttachment && !candidates.empty() &&
        candidates.back()->recoveredMark() == 0) {
      unlisted.push_back(candidates.back().get());
    }
  });
  for (ndb::NodeRecord* attachment : unlisted) writeAttachment(context, *attachment, message, codePage, depth, &node);
}

void recoverRecipients(PassContext& context, ndb::NodeRecord& node, mapi::IMessage* message, uint32_t codePage,
                       ItemFacts* facts) {
  ndb::NodeRecord* table = node.subnodes.find(ndb::kNidRecipientTable);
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
  if (!rows.empty() && message != nullptr) {
    void* block = nullptr;
    const size_t size = sizeof(mapi::ADRLIST) + (rows.size() - 1) * sizeof(mapi::ADRENTRY);
    if (prop::MAPIAllocateBuffer(static_cast<prop::ULONG>(size), &block) == prop::S_OK) {
      prop::MapiBuffer<mapi::ADRLIST> list(static_cast<mapi::ADRLIST*>(block));
      list->cEntries = static_cast<prop::ULONG>(rows.size());
      ConvertedTexts texts;
      for (size_t r = 0; r < rows.size(); ++r) {
        for (size_t c = 0; c < columns.size(); ++c) {
          rows[r][c] = inOutputStringType(rows[r][c], context.unicodeOutput(), codePage, texts);
        }
        list->aEntries[r] = {0, static_cast<prop::ULONG>(columns.size()), rows[r]};
      }
      message->ModifyRecipients(mapi::MODRECIP_ADD, list.get());
    }
  }
  ltp::freeRows(rows);
}

uint32_t recoverOrphanAttachment(PassContext& context, ndb::NodeRecord& node, mapi::IMAPIFolder* target) {
  RecoverySession& session = context.session;
  if (!holdsPropertyContext(node)) {
    node.markRecovered(1);
    return 0;
  }
  if (!session.options.keepRepeats && session.repeats.repeatsAttachment(context.reader, node)) {
    node.markRecovered(1);
    session.runCounts().add(base::RunCount::RepeatsLeftOut);
    return 0;
  }
  const std::string fileName = ltp::sourceStringProperty(node, prop::propId(prop::PR_ATTACH_FILENAME));
  session.reportFormatted(VELTRA_CB_LOG_LINE, base::kStringRecoverAttachment, fileName.c_str());

  mapi::ComPtr<mapi::IMessage> message;
  if (target == nullptr ||
      (!context.dryRun() &&
       (prop::failed(target->CreateMessage(nullptr, mapi::MAPI_DEFERRED_ERRORS, message.out())) || !message))) {
    return 0;
  }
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
  facts.losses.checksum = noteDamagedParts(context, node);
  const ItemScope scope(context, facts);
  setDefaultMessageClass(context, node, message.get());
  writeText(context, node, message.get(), prop::propId(prop::PR_SUBJECT), subject);
  if (message) {
    message->SaveChanges(kSaveKeepOpen);
    message->SaveChanges(kSaveKeepOpen);
  }

  const bool attached = writeAttachment(context, node, message.get(), prop::kDefaultCodePage, 0);
  const prop::HRESULT saved = message ? message->SaveChanges(mapi::MAPI_DEFERRED_ERRORS) : prop::S_OK;
  message.reset();
  node.subnodes.clear();
  checkVolume(context);
  if (!attached || prop::failed(saved)) return 0;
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
