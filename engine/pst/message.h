// PstMessage is one message being written: its properties, its recipients
// (rows of the recipient table, each with a PR_ROWID) and its attachments.
// save() writes the message node with its subnodes (recipient table,
// attachment table, attachment objects and their embedded messages) through
// the node database writer at once, so the file grows as messages are saved,
// and enters the message in its folder's contents table. The message stays
// open: it may be changed and saved again, which replaces the stored node.
//
// An embedded message (the PR_ATTACH_DATA_OBJ of an attachment with
// ATTACH_EMBEDDED_MSG) is a PstMessage too; its save() commits it to the
// attachment, and it is written with the message that holds the attachment.
#pragma once

#include <cstddef>
#include <cstdint>
#include <memory>
#include <vector>

#include "engine/prop/mapi_memory.h"
#include "engine/prop/property_value.h"
#include "engine/pst/node_content.h"
#include "engine/pst/property_bag.h"

namespace veltra::pst {

class PstStore;
class PstFolder;
class PstAttachment;

class PstMessage {
 public:
  // Used by PstFolder::createMessage and PstAttachment.
  PstMessage(PstStore& store, PstFolder* folder, uint32_t nid, bool associated,
             PstAttachment* container);
  ~PstMessage();
  PstMessage(const PstMessage&) = delete;
  PstMessage& operator=(const PstMessage&) = delete;

  uint32_t nid() const { return nid_; }
  bool associated() const { return associated_; }
  PstFolder* folder() const { return folder_; }
  bool embedded() const { return container_ != nullptr; }

  // Message properties. PR_ENTRYID, PR_PARENT_ENTRYID, PR_RECORD_KEY,
  // PR_STORE_RECORD_KEY, PR_MESSAGE_SIZE, PR_HASATTACH and the like are
  // computed (setting them answers MAPI_E_NO_ACCESS); PR_MESSAGE_FLAGS may be
  // set, its MSGFLAG_HASATTACH and MSGFLAG_ASSOCIATED bits are computed.
  const mapi::SPropValue* property(mapi::ULONG tag) const;
  std::vector<mapi::ULONG> propertyTags() const;
  mapi::HRESULT setProperty(const mapi::SPropValue& value);
  mapi::HRESULT deleteProperty(mapi::ULONG tag);

  // Recipients (IMessage::ModifyRecipients with MODRECIP_ADD): each row gets
  // the next PR_ROWID; the display name, address type, e-mail address,
  // recipient type, entry ID and search key columns are filled where missing.
  void addRecipient(const mapi::SPropValue* props, size_t count);
  void removeAllRecipients() { recipients_.clear(); }
  size_t recipientCount() const { return recipients_.size(); }
  const PropertyBag& recipient(size_t index) const { return recipients_[index]; }

  // A new attachment with the next PR_ATTACH_NUM; the message owns it. It is
  // written with the message once its own save() was called.
  PstAttachment& createAttachment();
  mapi::HRESULT deleteAttachment(uint32_t attachNum);
  size_t attachmentCount() const { return attachments_.size(); }
  PstAttachment& attachment(size_t index) { return *attachments_[index]; }

  // Writes the message (see above); an embedded message is only committed to
  // its attachment. MAPI_E_DISK_ERROR when the writer fails (the store's
  // lastError() says why; the message is then not in the file, or an older
  // saved version of it stays).
  mapi::HRESULT save();
  bool saved() const { return saved_; }

  // For save() and for the attachment holding an embedded message: the node
  // content of this message (property context plus its subnodes).
  NodeContent buildContent();
  // The size the message counts as (PR_MESSAGE_SIZE), valid after save().
  uint32_t size() const;

 private:
  void computeProperties();
  // The values of the message's contents-table row; `owned` keeps values
  // made for the row alive.
  std::vector<mapi::SPropValue> contentsRow(mapi::MapiBuffer<mapi::SPropValue>& owned) const;

  PstStore& store_;
  PstFolder* folder_;
  uint32_t nid_;
  bool associated_;
  PstAttachment* container_;
  PropertyBag properties_;
  PropertyBag computed_;
  std::vector<PropertyBag> recipients_;
  uint32_t nextRowId_ = 0;
  std::vector<std::unique_ptr<PstAttachment>> attachments_;
  uint32_t nextAttachNum_ = 0;
  bool saved_ = false;
};

}  // namespace veltra::pst
