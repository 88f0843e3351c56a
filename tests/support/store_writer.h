// Writes source stores for tests through the messaging layer, the way a
// mail client fills a store: folders, messages with subject and body,
// recipients, attachments by value, compound files and attached messages.
// Every call checks its results with GoogleTest expectations.
#pragma once

#include <filesystem>
#include <fstream>
#include <memory>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "engine/mapi/mapi.h"
#include "engine/prop/property_list.h"
#include "engine/mapi/ref_counted.h"
#include "engine/prop/mapi_memory.h"
#include "engine/prop/property_tags.h"

namespace pelorin::test {

using namespace veltra::mapi;
using veltra::prop::PropertyList;

inline std::u16string widen(const std::string& ascii) { return std::u16string(ascii.begin(), ascii.end()); }

// Sets every value of `list`, failing the test on a refused one.
inline void setAll(IMAPIProp* object, const PropertyList& list) {
  SPropProblemArray* problems = nullptr;
  ASSERT_EQ(object->SetProps(list.size(), list.data(), &problems), S_OK);
  if (problems != nullptr) {
    ADD_FAILURE() << "refused 0x" << std::hex << problems->aProblem[0].ulPropTag << " with "
                  << problems->aProblem[0].scode;
    MAPIFreeBuffer(problems);
  }
}

struct Attachment {
  std::string name;
  std::vector<uint8_t> bytes;
};

class StoreWriter {
 public:
  StoreWriter(bool unicode, std::filesystem::path scratch) : unicode_(unicode), scratch_(std::move(scratch)) {}

  ComPtr<IMAPIFolder> folder(IMAPIFolder* parent, const char* name) {
    ComPtr<IMAPIFolder> created;
    EXPECT_EQ(parent->CreateFolder(FOLDER_GENERIC, name, nullptr, nullptr, OPEN_IF_EXISTS | MAPI_DEFERRED_ERRORS,
                                   created.out()),
              S_OK);
    return created;
  }

  // A message with subject, body and read flag, saved once.
  ComPtr<IMessage> message(IMAPIFolder* target, const std::u16string& subject, const std::string& body,
                           PropertyList* more = nullptr) {
    ComPtr<IMessage> created;
    EXPECT_EQ(target->CreateMessage(nullptr, MAPI_DEFERRED_ERRORS, created.out()), S_OK);
    PropertyList list(unicode_);
    list.text(propId(PR_MESSAGE_CLASS), u"IPM.Note");
    list.text(propId(PR_SUBJECT), subject);
    list.text(propId(PR_BODY), widen(body));
    list.i4(PR_MESSAGE_FLAGS, MSGFLAG_READ);
    setAll(created.get(), list);
    if (more != nullptr) setAll(created.get(), *more);
    EXPECT_EQ(created->SaveChanges(KEEP_OPEN_READWRITE | MAPI_DEFERRED_ERRORS), S_OK);
    return created;
  }

  void recipients(IMessage* target, const std::vector<std::string>& names) {
    std::vector<std::unique_ptr<PropertyList>> rows;
    std::vector<uint8_t> block(sizeof(ADRLIST) + names.size() * sizeof(ADRENTRY));
    auto* list = reinterpret_cast<ADRLIST*>(block.data());
    list->cEntries = static_cast<ULONG>(names.size());
    for (size_t i = 0; i < names.size(); ++i) {
      auto row = std::make_unique<PropertyList>(unicode_);
      row->text(propId(PR_DISPLAY_NAME), widen(names[i]));
      row->text(propId(PR_EMAIL_ADDRESS), widen(names[i]) + u"@example.com");
      row->text(propId(PR_ADDRTYPE), u"SMTP");
      row->i4(PR_RECIPIENT_TYPE, i == 0 ? MAPI_TO : MAPI_CC);
      list->aEntries[i] = {0, row->size(), const_cast<SPropValue*>(row->data())};
      rows.push_back(std::move(row));
    }
    EXPECT_EQ(target->ModifyRecipients(MODRECIP_ADD, list), S_OK);
  }

  ComPtr<IAttach> attach(IMessage* target, ULONG method, const std::string& name) {
    ComPtr<IAttach> created;
    ULONG number = 0;
    EXPECT_EQ(target->CreateAttach(nullptr, MAPI_DEFERRED_ERRORS, &number, created.out()), S_OK);
    PropertyList list(unicode_);
    list.i4(PR_ATTACH_METHOD, static_cast<int32_t>(method));
    list.text(propId(PR_ATTACH_FILENAME), widen(name));
    list.text(propId(PR_ATTACH_LONG_FILENAME), widen(name));
    list.text(propId(PR_DISPLAY_NAME), widen(name));
    list.i4(PR_RENDERING_POSITION, -1);
    setAll(created.get(), list);
    return created;
  }

  void attachBytes(IMessage* target, const Attachment& attachment) {
    ComPtr<IAttach> created = attach(target, ATTACH_BY_VALUE, attachment.name);
    PropertyList data(unicode_);
    data.binary(PR_ATTACH_DATA_BIN, attachment.bytes);
    setAll(created.get(), data);
    EXPECT_EQ(created->SaveChanges(KEEP_OPEN_READWRITE | MAPI_DEFERRED_ERRORS), S_OK);
    EXPECT_EQ(created->SaveChanges(MAPI_DEFERRED_ERRORS), S_OK);
  }

  // A compound file copied in as the engine does: from a file opened with
  // StgOpenStorage into the attachment's storage.
  void attachStorage(IMessage* target, const Attachment& attachment) {
    ComPtr<IAttach> created = attach(target, ATTACH_OLE, attachment.name);
    std::filesystem::path file = scratch_ / ("object" + std::to_string(++files_));
    std::ofstream(file, std::ios::binary)
        .write(reinterpret_cast<const char*>(attachment.bytes.data()),
               static_cast<std::streamsize>(attachment.bytes.size()));
    ComPtr<IUnknown> object;
    ASSERT_EQ(created->OpenProperty(PR_ATTACH_DATA_OBJ, &IID_IStorage, 0,
                                    MAPI_MODIFY | MAPI_CREATE | MAPI_DEFERRED_ERRORS, object.out()),
              S_OK);
    auto* storage = static_cast<IStorage*>(object.get());
    ComPtr<IStorage> source;
    ASSERT_EQ(StgOpenStorage(file.c_str(), nullptr, STGM_TRANSACTED | STGM_SHARE_EXCLUSIVE | STGM_READ, nullptr, 0,
                             source.out()),
              S_OK);
    EXPECT_EQ(source->CopyTo(0, nullptr, nullptr, storage), S_OK);
    EXPECT_EQ(storage->Commit(0), S_OK);
    EXPECT_EQ(created->SaveChanges(MAPI_DEFERRED_ERRORS), S_OK);
  }

  void attachMessage(IMessage* target, const std::string& subject, const Attachment& inner) {
    ComPtr<IAttach> carrier = attach(target, ATTACH_EMBEDDED_MSG, subject);
    ComPtr<IUnknown> object;
    ASSERT_EQ(carrier->OpenProperty(PR_ATTACH_DATA_OBJ, &IID_IMessage, 0, MAPI_MODIFY | MAPI_CREATE, object.out()),
              S_OK);
    auto* message = static_cast<IMessage*>(object.get());
    PropertyList props(unicode_);
    props.text(propId(PR_MESSAGE_CLASS), u"IPM.Note");
    props.text(propId(PR_SUBJECT), widen(subject));
    props.text(propId(PR_BODY), u"The attached message's own body.");
    setAll(message, props);
    attachBytes(message, inner);
    EXPECT_EQ(message->SaveChanges(KEEP_OPEN_READWRITE), S_OK);
    EXPECT_EQ(carrier->SaveChanges(MAPI_DEFERRED_ERRORS), S_OK);
  }

 private:
  bool unicode_;
  std::filesystem::path scratch_;
  int files_ = 0;
};

}  // namespace pelorin::test
