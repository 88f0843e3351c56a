// PstMessage is one message being written: its properties, its recipients and
// its attachments. save() writes the message node with all its subnodes and
// enters the message in its folder's contents table; the message stays open,
// and a later save replaces the stored node. Changes no save took are not
// written. An embedded message (PR_ATTACH_DATA_OBJ of an ATTACH_EMBEDDED_MSG
// attachment) is only committed to its attachment by save(), and is written
// with the message that holds the attachment.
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
  const prop::SPropValue* property(prop::ULONG tag) const;
  prop::HRESULT setProperty(const prop::SPropValue& value);

  // Recipients, added in turn: each row gets the next PR_ROWID; the display
  // name, address type, e-mail address, recipient type, entry ID and search
  // key columns are filled where missing.
  void addRecipient(const prop::SPropValue* props, size_t count);
  const PropertyBag& recipient(size_t index) const { return recipients_[index]; }

  // A new attachment with the next PR_ATTACH_NUM; the message owns it. It is
  // written with the message once its own save() was called.
  PstAttachment& createAttachment();

  // Writes the message (see above); an embedded message is only committed
  // to its attachment. MAPI_E_DISK_ERROR when the writer fails (the store's
  // lastError() says why; the message is then not in the file, or an older
  // saved version of it stays).
  prop::HRESULT save();
  bool saved() const { return saved_; }

  // For save() and for the attachment holding an embedded message: the node
  // content of this message (property context plus its subnodes).
  NodeContent buildContent();
  // The size the message counts as (PR_MESSAGE_SIZE), valid after save().
  uint32_t size() const;

 private:
  void computeProperties();
  prop::HRESULT writeNode();
  bool inLiveFolder() const;
  // The values of the message's contents-table row; `owned` keeps values
  // made for the row alive.
  std::vector<prop::SPropValue> contentsRow(prop::MapiBuffer<prop::SPropValue>& owned) const;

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
  bool written_ = false;  // the node is in the file
};

}  // namespace veltra::pst
