#include "engine/pst/message.h"

#include <algorithm>
#include <limits>
#include <new>
#include <span>
#include <string>

#include "engine/ndb/layout.h"
#include "engine/prop/property_constants.h"
#include "engine/prop/property_tags.h"
#include "engine/pst/attachment.h"
#include "engine/pst/folder.h"
#include "engine/pst/node_database_writer.h"
#include "engine/pst/property_context_builder.h"
#include "engine/pst/store.h"
#include "engine/pst/table_context_builder.h"
#include "engine/pst/table_templates.h"

namespace veltra::pst {
namespace {

using prop::SPropValue;
using prop::ULONG;

// Subnodes of every message: its recipient table and attachment table.

constexpr ULONG MSGFLAG_ASSOCIATED = 0x00000040;

// The file keeps a message's subject behind two marker characters: 0x01 and
// the length of its prefix plus one (the desktop client writes 0x01 0x01).
// Readers of the file skip both; values set with the marker keep their text.
constexpr char16_t kSubjectMarker = 0x01;

template <typename Char>
size_t textLength(const Char* text) {
  // Expects a terminated, non-null string and counts units, not characters, so a surrogate pair
  // counts as two.
  size_t length = 0;
  while (text[length] != 0) ++length;
  return length;
}

template <typename Char>
bool hasSubjectMarker(const Char* text) {
  // The second unit must be present, because callers skip two units at once. A text holding
  // nothing but 0x01 is therefore taken as it stands.
  return text != nullptr && static_cast<char16_t>(text[0]) == kSubjectMarker && text[1] != 0;
}

// The subject without the marker, or with it, as a copy of `value`.
prop::MapiBuffer<SPropValue> subjectValue(const SPropValue& value, bool withMarker) {
  // This copy still borrows the caller's pointers, and later points into one of the two local
  // strings. It therefore has to go through copyPropertyValue() before those strings are
  // destroyed.
  SPropValue copy = value;
  std::u16string wide;
  std::string narrow;
  if (prop::propType(value.ulPropTag) == prop::PT_UNICODE && value.Value.lpszW != nullptr) {
    const char16_t* text = value.Value.lpszW;
    if (hasSubjectMarker(text)) text += 2;
    wide.assign(text, textLength(text));
    // Any old marker is already stripped, so it cannot double: "Hi" and a marked "Hi" both become
    // 0x01 0x01 H i.
    if (withMarker) wide.insert(0, {kSubjectMarker, kSubjectMarker});
    copy.Value.lpszW = wide.data();
  } else if (prop::propType(value.ulPropTag) == prop::PT_STRING8 && value.Value.lpszA != nullptr) {
    const char* text = value.Value.lpszA;
    if (hasSubjectMarker(text)) text += 2;
    narrow.assign(text);
    if (withMarker) narrow.insert(0, {static_cast<char>(kSubjectMarker), static_cast<char>(kSubjectMarker)});
    copy.Value.lpszA = narrow.data();
  }
  return copyPropertyValue(copy);
}

// Comparing IDs without the type catches both the Unicode and the 8-bit form of the subject.
bool isSubject(ULONG tag) { return prop::propId(tag) == prop::propId(prop::PR_SUBJECT); }

// The values as the file holds them: the subject with its marker. `owned`
// keeps the marked copy alive.
std::vector<SPropValue> valuesForFile(std::vector<SPropValue> values, prop::MapiBuffer<SPropValue>& owned) {
  // The changed entry points into memory held by `owned`, so the result may be used only while
  // `owned` lives and is not assigned again.
  for (SPropValue& value : values) {
    if (!isSubject(value.ulPropTag)) continue;
    owned = subjectValue(value, true);
    value = *owned.get();
  }
  return values;
}

// Bytes a node's content takes in the file: its data and subnodes, with the
// block trailers, tree entries and alignment added for every started block
// (counted by the smaller, Unicode, block data size).
uint64_t fileBytes(const NodeContent& content) {
  // The division plus one counts started blocks and errs upwards: empty data costs 128 bytes, and
  // data that fills one block exactly is charged for two. Subnodes are added recursively, so
  // attachments and their contents count as well.
  constexpr uint64_t kBlockOverhead = 128;
  const uint64_t blockData = maxDataBlockSize(LayoutKind::Unicode);
  uint64_t bytes = content.data.size() + kBlockOverhead * (1 + content.data.size() / blockData);
  for (const Subnode& subnode : content.subnodes) bytes += fileBytes(subnode.content);
  return bytes;
}

// A contents-table row written by close(): the row, its heap allocations and
// its row-index entry.
constexpr uint64_t kContentsRowCloseBytes = 512;

// The type is ignored, so a caller cannot get past the refusal by giving a computed property
// another type.
bool computedByMessage(ULONG tag) {
  const uint16_t id = prop::propId(tag);
  for (ULONG computed : {prop::PR_ENTRYID, prop::PR_PARENT_ENTRYID, prop::PR_RECORD_KEY, prop::PR_STORE_RECORD_KEY,
                         prop::PR_STORE_ENTRYID, prop::PR_MESSAGE_SIZE, prop::PR_HASATTACH, prop::PR_OBJECT_TYPE,
                         prop::PR_ACCESS, prop::PR_ACCESS_LEVEL, prop::PR_INSTANCE_KEY,
                         prop::PR_MESSAGE_RECIPIENTS, prop::PR_MESSAGE_ATTACHMENTS}) {
    if (id == prop::propId(computed)) return true;
  }
  return false;
}

// Types a table cell can hold.
bool tableType(ULONG tag) {
  // addRecipient() silently drops values of the types excluded here.
  const uint16_t type = prop::propType(tag);
  return type != prop::PT_OBJECT && type != prop::PT_ERROR && type != prop::PT_NULL &&
         type != prop::PT_UNSPECIFIED;
}

void setLong(PropertyBag& bag, ULONG tag, uint32_t number) {
  SPropValue value{};
  value.ulPropTag = tag;
  value.Value.ul = number;
  bag.set(value);
}

void setBinary(PropertyBag& bag, ULONG tag, const std::vector<uint8_t>& bytes) {
  SPropValue value{};
  value.ulPropTag = tag;
  // The value structure has no const pointer, so constness is cast away for the call to set().
  value.Value.bin = {static_cast<ULONG>(bytes.size()), const_cast<uint8_t*>(bytes.data())};
  bag.set(value);
}

}  // namespace

PstMessage::PstMessage(PstStore& store, PstFolder* folder, uint32_t nid, bool associated,
                       PstAttachment* container)
    : store_(store), folder_(folder), nid_(nid), associated_(associated), container_(container) {
  // An embedded message, or one without a folder, gets no entry ID, record key or parent entry ID.
  if (!embedded() && folder_ != nullptr) {
    setBinary(computed_, prop::PR_ENTRYID, store_.entryId(nid_));
    setBinary(computed_, prop::PR_RECORD_KEY, store_.entryId(nid_));
    setBinary(computed_, prop::PR_PARENT_ENTRYID, folder_->entryId());
  }
  setLong(computed_, prop::PR_OBJECT_TYPE, prop::MAPI_MESSAGE);
  // computeProperties() and save() read PR_MESSAGE_FLAGS without testing for it, so it has to
  // exist from construction on.
  setLong(properties_, prop::PR_MESSAGE_FLAGS,
          prop::MSGFLAG_READ | prop::MSGFLAG_UNSENT | (associated ? MSGFLAG_ASSOCIATED : 0));
}

// Defined here because the header only declares PstAttachment, and destroying the unique_ptr
// members needs the complete type.
PstMessage::~PstMessage() = default;

const SPropValue* PstMessage::property(ULONG tag) const {
  const SPropValue* value = computed_.find(tag);
  return value != nullptr ? value : properties_.find(tag);
}

prop::HRESULT PstMessage::setProperty(const SPropValue& value) {
  if (store_.closed()) return prop::MAPI_E_OBJECT_DELETED;
  if (computedByMessage(value.ulPropTag)) return prop::MAPI_E_NO_ACCESS;
  if (prop::propType(value.ulPropTag) == prop::PT_OBJECT) return prop::MAPI_E_INVALID_TYPE;
  if (isSubject(value.ulPropTag)) {
    // The subject is stored without its marker, so property() answers plain text; valuesForFile()
    // adds the marker when the message is written.
    return properties_.set(*subjectValue(value, false).get()) ? prop::S_OK : prop::MAPI_E_INVALID_TYPE;
  }
  return properties_.set(value) ? prop::S_OK : prop::MAPI_E_INVALID_TYPE;
}

void PstMessage::addRecipient(const SPropValue* props, size_t count) {
  PropertyBag row;
  for (size_t i = 0; i < count; ++i) {
    // A row ID from the caller is ignored. The message numbers its rows itself from 0, and
    // buildContent() uses that number as the key of the table row.
    if (tableType(props[i].ulPropTag) && prop::propId(props[i].ulPropTag) != prop::propId(prop::PR_ROWID)) {
      row.set(props[i]);
    }
  }
  setLong(row, prop::PR_ROWID, nextRowId_++);
  // The caller's own values win over the defaults set here.
  if (!row.has(prop::changeType(prop::PR_RECIPIENT_TYPE, prop::PT_UNSPECIFIED))) {
    setLong(row, prop::PR_RECIPIENT_TYPE, prop::MAPI_TO);
  }
  if (!row.has(prop::PR_OBJECT_TYPE)) setLong(row, prop::PR_OBJECT_TYPE, prop::MAPI_MAILUSER);
  if (!row.has(prop::PR_DISPLAY_TYPE)) setLong(row, prop::PR_DISPLAY_TYPE, 0);
  recipients_.push_back(std::move(row));
}

PstAttachment& PstMessage::createAttachment() {
  // The counter only goes up, so a number is not given out twice. Since the vector holds pointers,
  // the returned reference stays valid when later attachments make it grow.
  attachments_.push_back(std::make_unique<PstAttachment>(store_, *this, nextAttachNum_++));
  return *attachments_.back();
}

uint32_t PstMessage::size() const {
  // Answers 0 until computeProperties() has run once.
  const SPropValue* value = properties_.find(prop::PR_MESSAGE_SIZE);
  return value != nullptr ? value->Value.ul : 0;
}

void PstMessage::computeProperties() {
  // Unsaved attachments do not count. buildContent() skips the same ones, so the flag agrees with
  // what is written.
  const bool hasAttachments = std::any_of(attachments_.begin(), attachments_.end(),
                                          [](const auto& attachment) { return attachment->saved(); });
  uint32_t flags = properties_.find(prop::PR_MESSAGE_FLAGS)->Value.ul;
  // Both bits are forced on or off whatever the caller set; the other flag bits pass through.
  flags = hasAttachments ? (flags | prop::MSGFLAG_HASATTACH) : (flags & ~prop::MSGFLAG_HASATTACH);
  flags = associated_ ? (flags | MSGFLAG_ASSOCIATED) : (flags & ~MSGFLAG_ASSOCIATED);
  setLong(properties_, prop::PR_MESSAGE_FLAGS, flags);
  SPropValue hasAttach{};
  hasAttach.ulPropTag = prop::PR_HASATTACH;
  hasAttach.Value.b = hasAttachments ? 1 : 0;
  // Kept in computed_, so it reaches the contents row but not the message node, which is built
  // from properties_ alone.
  computed_.set(hasAttach);

  if (!properties_.has(prop::changeType(prop::PR_MESSAGE_CLASS, prop::PT_UNSPECIFIED))) {
    properties_.set(*store_.textValue(prop::propId(prop::PR_MESSAGE_CLASS), "IPM.Note").get());
  }
  // A key made by an earlier save or set by the caller is kept, so saving again does not change
  // it.
  if (!properties_.has(prop::PR_SEARCH_KEY)) setBinary(properties_, prop::PR_SEARCH_KEY, store_.newUniqueKey());
  // The clock is read once, so a message that has neither time gets the same value for both.
  const prop::FILETIME now = store_.now();
  for (ULONG tag : {prop::PR_CREATION_TIME, prop::PR_LAST_MODIFICATION_TIME}) {
    if (properties_.has(tag)) continue;
    SPropValue time{};
    time.ulPropTag = tag;
    time.Value.ft = now;
    properties_.set(time);
  }

  // The size counts its own value, whether or not an earlier save set it.
  setLong(properties_, prop::PR_MESSAGE_SIZE, 0);
  uint64_t size = properties_.payloadSize();
  for (const PropertyBag& recipient : recipients_) size += recipient.payloadSize();
  for (const auto& attachment : attachments_) {
    if (attachment->saved()) size += attachment->size();
  }
  // The property is a signed 32-bit number, so larger sums are capped: 3,000,000,000 is stored as
  // 2,147,483,647.
  setLong(properties_, prop::PR_MESSAGE_SIZE,
          static_cast<uint32_t>(std::min<uint64_t>(size, std::numeric_limits<int32_t>::max())));
}

std::vector<SPropValue> PstMessage::contentsRow(prop::MapiBuffer<SPropValue>& owned) const {
  // The two bags share no property: setProperty() refuses the IDs that go into computed_, so
  // appending one to the other gives no duplicate.
  std::vector<SPropValue> row = valuesForFile(properties_.values(), owned);
  const std::vector<SPropValue> computed = computed_.values();
  row.insert(row.end(), computed.begin(), computed.end());
  return row;
}

NodeContent PstMessage::buildContent() {
  const LayoutKind format = store_.format();
  // One allocator numbers the attachments and then serves the property context, because both kinds
  // of subnode hang under the message node and their NIDs must not collide.
  SubnodeNidAllocator subnodes;
  std::vector<Subnode> objects;

  TableContextBuilder attachmentTable(format, tableColumns(TableTemplate::Attachments, format));
  for (const auto& attachment : attachments_) {
    if (!attachment->saved()) continue;
    const uint32_t attachmentNid = subnodes.next(ndb::kNidTypeAttachment);
    objects.push_back({attachmentNid, attachment->buildContent(format)});
    const std::vector<SPropValue> row = attachment->tableRow();
    // The row is keyed by the attachment's subnode NID, which leads from a table row to the
    // attachment object.
    attachmentTable.setRow(attachmentNid, row.data(), row.size());
  }

  // The recipient table holds every property of the recipients, so its
  // columns are the client's template columns and whatever else they carry.
  std::vector<ULONG> columns = tableColumns(TableTemplate::Recipients, format);
  for (const PropertyBag& recipient : recipients_) {
    for (ULONG tag : recipient.tags()) {
      // Columns are matched by ID alone. If two recipients carry a property in different types, it
      // gets one column, with the type met first.
      if (std::none_of(columns.begin(), columns.end(),
                       [tag](ULONG column) { return prop::propId(column) == prop::propId(tag); })) {
        columns.push_back(tag);
      }
    }
  }
  TableContextBuilder recipientTable(format, columns);
  for (const PropertyBag& recipient : recipients_) {
    const std::vector<SPropValue> row = recipient.values();
    recipientTable.setRow(recipient.find(prop::PR_ROWID)->Value.ul, row.data(), row.size());
  }

  // Declared ahead of the values because it owns the marked subject they point to until the
  // property context is built.
  prop::MapiBuffer<SPropValue> subject;
  const std::vector<SPropValue> values = valuesForFile(properties_.values(), subject);
  NodeContent content = buildPropertyContext(values.data(), values.size(), format, subnodes);
  {
    // A table's own subnodes lie one level below the message, so each table can number them with a
    // fresh allocator.
    SubnodeNidAllocator tableSubnodes;
    content.subnodes.push_back({ndb::kNidRecipientTable, recipientTable.build(tableSubnodes)});
  }
  // The recipient table is written even when it has no rows; the attachment table is written only
  // if some attachment was saved.
  if (!objects.empty()) {
    SubnodeNidAllocator tableSubnodes;
    content.subnodes.push_back({ndb::kNidAttachmentTable, attachmentTable.build(tableSubnodes)});
  }
  for (Subnode& object : objects) content.subnodes.push_back(std::move(object));
  return content;
}

bool PstMessage::inLiveFolder() const {
  // The pointers are compared as well, so a different folder object found under the same NID does
  // not count as this one.
  return folder_ != nullptr && store_.findFolder(folder_->nid()) == folder_;
}

prop::HRESULT PstMessage::save() {
  if (store_.closed()) return prop::MAPI_E_OBJECT_DELETED;
  try {
    if (embedded()) {
      computeProperties();
      saved_ = true;
      return prop::S_OK;
    }
    if (!inLiveFolder()) return prop::MAPI_E_OBJECT_DELETED;
    computeProperties();
    const prop::HRESULT written = writeNode();
    if (prop::failed(written)) return written;
  } catch (const std::bad_alloc&) {
    return prop::MAPI_E_NOT_ENOUGH_MEMORY;
  }
  saved_ = true;
  const bool unread = (properties_.find(prop::PR_MESSAGE_FLAGS)->Value.ul & prop::MSGFLAG_READ) == 0;
  prop::MapiBuffer<SPropValue> subject;
  try {
    folder_->messageSaved(nid_, associated_, unread, contentsRow(subject));
  } catch (const base::SpillFileError& failure) {
    store_.spillFailed(failure);
    return prop::MAPI_E_DISK_ERROR;
  }
  return prop::S_OK;
}

prop::HRESULT PstMessage::writeNode() {
  prop::HRESULT result = prop::S_OK;
  try {
    const NodeContent content = buildContent();
    // Room is tested before putNode(), so a refused save writes nothing. The first save also needs
    // room for the contents row written at close: content counted as 10,000 bytes needs 10,512
    // then, and 10,000 on later saves.
    if (!store_.hasRoomFor(fileBytes(content) + (written_ ? 0 : kContentsRowCloseBytes))) {
      store_.setLastError("saving the message would take the store past its size limit");
      result = prop::MAPI_E_DISK_ERROR;
    } else {
      store_.writer().putNode(nid_, folder_->nid(), content);
    }
  } catch (const PstWriteError& failure) {
    store_.setLastError(failure.what());
    result = prop::MAPI_E_DISK_ERROR;
  } catch (const std::bad_alloc&) {
    result = prop::MAPI_E_NOT_ENOUGH_MEMORY;
  }
  if (prop::failed(result)) return result;
  // The row's bytes are reserved once, after the first successful write. Later saves find written_
  // set and do not reserve them again.
  if (!written_) store_.addCloseBytes(kContentsRowCloseBytes);
  written_ = true;
  return prop::S_OK;
}

}  // namespace veltra::pst
