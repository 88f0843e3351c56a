// Writes source stores for tests through the PST writer, the way a mail
// client fills a store: folders, messages with subject and body, recipients,
// attachments by value, compound files and attached messages. Every call
// checks its results with GoogleTest expectations.
#pragma once

#include <memory>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "engine/prop/property_list.h"
#include "engine/prop/property_tags.h"
#include "engine/pst/attachment.h"
#include "engine/pst/compound_file.h"
#include "engine/pst/folder.h"
#include "engine/pst/message.h"
#include "engine/pst/store.h"
#include "tests/support/new_store.h"

namespace pelorin::test {

using namespace veltra::prop;
using veltra::pst::PstAttachment;
using veltra::pst::PstFolder;
using veltra::pst::PstMessage;
using veltra::pst::PstStore;
using veltra::pst::StandardFolder;

inline std::u16string widen(const std::string& ascii) { return std::u16string(ascii.begin(), ascii.end()); }

// Sets every value of `list` on a folder, message or attachment, failing the
// test on a refused one.
template <typename Object>
void setAll(Object& object, const PropertyList& list) {
  for (const SPropValue& value : list.values()) {
    EXPECT_EQ(object.setProperty(value), S_OK) << "refused 0x" << std::hex << value.ulPropTag;
  }
}

struct Attachment {
  std::string name;
  std::vector<uint8_t> bytes;
};

class StoreWriter {
 public:
  explicit StoreWriter(bool unicode) : unicode_(unicode) {}

  // The subfolder `name` of `parent`, created when missing.
  PstFolder* folder(PstFolder* parent, const char* name) {
    PstFolder* created = parent->createFolder(name, true);
    EXPECT_NE(created, nullptr) << name;
    return created;
  }

  // A message with subject, body and read flag, for the caller to fill in
  // and save.
  std::unique_ptr<PstMessage> message(PstFolder* target, const std::u16string& subject, const std::string& body,
                                      PropertyList* more = nullptr) {
    std::unique_ptr<PstMessage> created = target->createMessage(false);
    PropertyList list(unicode_);
    list.text(propId(PR_MESSAGE_CLASS), u"IPM.Note");
    list.text(propId(PR_SUBJECT), subject);
    list.text(propId(PR_BODY), widen(body));
    list.i4(PR_MESSAGE_FLAGS, MSGFLAG_READ);
    setAll(*created, list);
    if (more != nullptr) setAll(*created, *more);
    return created;
  }

  void recipients(PstMessage& target, const std::vector<std::string>& names) {
    for (size_t i = 0; i < names.size(); ++i) {
      PropertyList row(unicode_);
      row.text(propId(PR_DISPLAY_NAME), widen(names[i]));
      row.text(propId(PR_EMAIL_ADDRESS), widen(names[i]) + u"@example.com");
      row.text(propId(PR_ADDRTYPE), u"SMTP");
      row.i4(PR_RECIPIENT_TYPE, i == 0 ? MAPI_TO : MAPI_CC);
      target.addRecipient(row.data(), row.size());
    }
  }

  PstAttachment& attach(PstMessage& target, ULONG method, const std::string& name) {
    PstAttachment& created = target.createAttachment();
    PropertyList list(unicode_);
    list.i4(PR_ATTACH_METHOD, static_cast<int32_t>(method));
    list.text(propId(PR_ATTACH_FILENAME), widen(name));
    list.text(propId(PR_ATTACH_LONG_FILENAME), widen(name));
    list.text(propId(PR_DISPLAY_NAME), widen(name));
    list.i4(PR_RENDERING_POSITION, -1);
    setAll(created, list);
    return created;
  }

  void attachBytes(PstMessage& target, const Attachment& attachment) {
    PstAttachment& created = attach(target, ATTACH_BY_VALUE, attachment.name);
    PropertyList data(unicode_);
    data.binary(PR_ATTACH_DATA_BIN, attachment.bytes);
    setAll(created, data);
    EXPECT_EQ(created.save(), S_OK);
  }

  // A compound file, checked as the engine checks a recovered one before
  // storing it.
  void attachStorage(PstMessage& target, const Attachment& attachment) {
    std::string why;
    ASSERT_TRUE(veltra::pst::checkCompoundFile(attachment.bytes, &why)) << why;
    PstAttachment& created = attach(target, ATTACH_OLE, attachment.name);
    created.setStorageData(attachment.bytes);
    EXPECT_EQ(created.save(), S_OK);
  }

  void attachMessage(PstMessage& target, const std::string& subject, const Attachment& inner) {
    PstAttachment& carrier = attach(target, ATTACH_EMBEDDED_MSG, subject);
    PstMessage* message = carrier.embeddedMessage(true);
    ASSERT_NE(message, nullptr);
    PropertyList props(unicode_);
    props.text(propId(PR_MESSAGE_CLASS), u"IPM.Note");
    props.text(propId(PR_SUBJECT), widen(subject));
    props.text(propId(PR_BODY), u"The attached message's own body.");
    setAll(*message, props);
    attachBytes(*message, inner);
    EXPECT_EQ(message->save(), S_OK);
    EXPECT_EQ(carrier.save(), S_OK);
  }

 private:
  bool unicode_;
};

}  // namespace pelorin::test
