// PstAttachment is one attachment of a message being written: its
// properties, with the data of any size as PR_ATTACH_DATA_BIN (by value), an
// embedded message (ATTACH_EMBEDDED_MSG) or the bytes of a compound file
// (ATTACH_OLE, PR_ATTACH_DATA_OBJ). It is written as a subnode of its
// message when the message is saved.
#pragma once

#include <cstdint>
#include <memory>
#include <vector>

#include "engine/prop/property_value.h"
#include "engine/pst/message.h"
#include "engine/pst/node_content.h"
#include "engine/pst/property_bag.h"

namespace veltra::pst {

class PstStore;

class PstAttachment {
 public:
  PstAttachment(PstStore& store, PstMessage& message, uint32_t attachNum);
  ~PstAttachment();
  PstAttachment(const PstAttachment&) = delete;
  PstAttachment& operator=(const PstAttachment&) = delete;

  uint32_t attachNum() const { return attachNum_; }
  PstMessage& message() const { return message_; }

  // Attachment properties; PR_ATTACH_NUM, PR_RECORD_KEY and PR_ATTACH_SIZE are
  // computed. A PT_OBJECT PR_ATTACH_DATA_OBJ cannot be set this way.
  const prop::SPropValue* property(prop::ULONG tag) const;
  prop::HRESULT setProperty(const prop::SPropValue& value);

  // The embedded message, created on first request with `create` (which sets
  // PR_ATTACH_METHOD to ATTACH_EMBEDDED_MSG); null when there is none.
  PstMessage* embeddedMessage(bool create);
  // The bytes of a compound file, stored as PR_ATTACH_DATA_OBJ (PT_OBJECT);
  // sets PR_ATTACH_METHOD to ATTACH_OLE when no method is set.
  void setStorageData(std::vector<uint8_t> compoundFile);
  const std::vector<uint8_t>& storageData() const { return storageData_; }

  // Commits the attachment to its message.
  prop::HRESULT save();
  bool saved() const { return saved_; }

  // For PstMessage: the attachment's node content (property context and the
  // subnode of an embedded message or a compound file).
  NodeContent buildContent(LayoutKind format);
  // The values of this attachment's row in the attachment table.
  std::vector<prop::SPropValue> tableRow() const { return properties_.values(); }
  // PR_ATTACH_SIZE: the attachment's properties and data.
  uint32_t size() const;

 private:
  void updateSize();

  PstStore& store_;
  PstMessage& message_;
  uint32_t attachNum_;
  PropertyBag properties_;
  PropertyBag computed_;
  std::unique_ptr<PstMessage> embedded_;
  std::vector<uint8_t> storageData_;
  bool saved_ = false;
};

}  // namespace veltra::pst
