// A message saved while it is still being filled in reaches the file as its
// last save left it, whether it is then saved again, released without
// another save or still open when the store closes; changes after that save
// which no save took are not in the file. With a size limit, a later save
// the limit refuses leaves the earlier save in the file, and a message whose
// only save is refused is not listed in its folder.
#include <gtest/gtest.h>

#include <map>
#include <memory>
#include <string>

#include "engine/prop/property_tags.h"
#include "engine/pst/attachment.h"
#include "engine/pst/folder.h"
#include "engine/pst/message.h"
#include "engine/pst/store.h"
#include "tests/pst/store_recording_writer.h"

namespace veltra::pst {
namespace {

using testing::readProperties;
using testing::readTable;
using testing::RecordedNode;
using testing::RecordingWriter;
using testing::utf16Text;

// Each test runs messages through one or more saves in a store whose writer records the nodes in
// nodes_, closes the store and then reads the recorded nodes instead of a file. The fixture's
// helpers fall into two groups: some fill a message through the store API, the others decode a
// recorded node and its subnodes. A test takes the message's nid while the message is alive,
// because that number is the key for finding the node after the close.
constexpr uint32_t kNidRecipientTable = 0x692;
constexpr uint32_t kNidAttachmentTable = 0x671;
// These tags carry the Unicode text type because open() always creates the store in the Unicode
// layout; textValue() gets only the property id when the text is written.
constexpr uint32_t kSubjectTag = prop::makeTag(0x0037, prop::PT_UNICODE);
constexpr uint32_t kBodyTag = prop::makeTag(0x1000, prop::PT_UNICODE);
constexpr uint32_t kFileNameTag = prop::makeTag(0x3707, prop::PT_UNICODE);

class RepeatedSaveTest : public ::testing::Test {
 protected:
  // SetUp passes 0 for the tests that run without a limit. The size-limit test calls this again,
  // before it creates a message, and so replaces the store that SetUp made.
  void open(uint64_t maxFileSize) {
    std::string error;
    store_ = PstStore::create(std::make_unique<RecordingWriter>(LayoutKind::Unicode, &nodes_), maxFileSize, "Test",
                              &error);
    ASSERT_TRUE(store_) << error;
  }
  void SetUp() override { open(0); }

  // Returns void because ASSERT_EQ leaves the function with a plain return. The temporary that
  // textValue() returns lives until the end of the statement, so the pointer stays valid during
  // the call.
  void setText(PstMessage& message, prop::ULONG tag, const std::string& text) {
    ASSERT_EQ(message.setProperty(*store_->textValue(prop::propId(tag), text).get()), prop::S_OK);
  }
  void addRecipient(PstMessage& message, const std::string& name) {
    // The row consists of the display name alone, hence the count of 1.
    message.addRecipient(store_->textValue(prop::propId(prop::PR_DISPLAY_NAME), name).get(), 1);
  }
  // Saves the attachment but not the message, so the attachment reaches the file only with a later
  // save of the message. EXPECT is used since ASSERT cannot return from a function with a result.
  // The tests use the reference only while the message is alive.
  PstAttachment& addAttachment(PstMessage& message, const std::string& fileName) {
    PstAttachment& attachment = message.createAttachment();
    EXPECT_EQ(attachment.setProperty(*store_->textValue(prop::propId(prop::PR_ATTACH_LONG_FILENAME), fileName).get()),
              prop::S_OK);
    EXPECT_EQ(attachment.save(), prop::S_OK);
    return attachment;
  }

  const NodeContent& content(uint32_t nid) {
    // Static, because a reference to it is returned. A missing node thus fails the test, yet the
    // caller can go on with an empty node.
    static const RecordedNode missing;
    const auto it = nodes_.find(nid);
    if (it == nodes_.end()) ADD_FAILURE() << "node 0x" << std::hex << nid << " missing";
    return it == nodes_.end() ? missing.content : it->second.content;
  }
  // The pointer leads into the given node and is valid only as long as that node; null means that
  // no subnode has this nid.
  static const NodeContent* subnode(const NodeContent& node, uint32_t nid) {
    for (const Subnode& sub : node.subnodes) {
      if (sub.nid == nid) return &sub.content;
    }
    return nullptr;
  }
  std::string text(const NodeContent& node, uint32_t tag) { return utf16Text(readProperties(node, LayoutKind::Unicode)[tag]); }
  size_t recipientRows(const NodeContent& message) {
    const NodeContent* table = subnode(message, kNidRecipientTable);
    // A message without a recipient table counts as zero rows, the same as one with an empty
    // table.
    return table == nullptr ? 0 : readTable(*table, LayoutKind::Unicode).rowIds.size();
  }
  std::vector<std::string> attachmentNames(const NodeContent& message) {
    std::vector<std::string> names;
    for (const Subnode& sub : message.subnodes) {
      // The low five bits of a nid are its type, and 5 marks an attachment. The attachment table
      // 0x671 gives 0x11 and the recipient table 0x692 gives 0x12, so both are passed over.
      if ((sub.nid & 0x1F) == 0x05) names.push_back(text(sub.content, kFileNameTag));
    }
    return names;
  }

  // Declared before store_ and so destroyed after it, because the store's writer holds a pointer
  // to this map.
  std::map<uint32_t, RecordedNode> nodes_;
  std::unique_ptr<PstStore> store_;
};

TEST_F(RepeatedSaveTest, TheLastSaveWritesEverythingAddedAfterAnEarlierSave) {
  std::unique_ptr<PstMessage> message = store_->ipmSubtree().createMessage(false);
  const uint32_t nid = message->nid();
  setText(*message, prop::PR_SUBJECT, "Filled in steps");
  ASSERT_EQ(message->save(), prop::S_OK);
  addRecipient(*message, "Alice");
  addAttachment(*message, "a.bin");
  ASSERT_EQ(message->save(), prop::S_OK);
  message.reset();
  ASSERT_TRUE(store_->close()) << store_->lastError();
  // The stored subject starts with two characters of value 1 that the test did not set. The
  // literal is split because the F of "Filled" is a hex digit and would otherwise become part of
  // the escape.
  EXPECT_EQ(text(content(nid), kSubjectTag), "\x01\x01" "Filled in steps");
  EXPECT_EQ(recipientRows(content(nid)), 1u);
  EXPECT_EQ(attachmentNames(content(nid)), std::vector<std::string>{"a.bin"});
  ASSERT_NE(subnode(content(nid), kNidAttachmentTable), nullptr);
  EXPECT_EQ(readTable(*subnode(content(nid), kNidAttachmentTable), LayoutKind::Unicode).rowIds.size(), 1u);
}

TEST_F(RepeatedSaveTest, AMessageReleasedWithoutAnotherSaveHoldsWhatItsLastSaveSaw) {
  std::unique_ptr<PstMessage> message = store_->ipmSubtree().createMessage(false);
  const uint32_t nid = message->nid();
  setText(*message, prop::PR_SUBJECT, "As saved");
  addRecipient(*message, "Alice");
  addAttachment(*message, "saved.bin");
  ASSERT_EQ(message->save(), prop::S_OK);
  addRecipient(*message, "Bob");
  // The attachment is saved here, but no save of the message follows, so it must be absent from
  // the file.
  addAttachment(*message, "unsaved.bin");
  setText(*message, prop::PR_SUBJECT, "Changed after the save");
  message.reset();
  ASSERT_TRUE(store_->close()) << store_->lastError();
  EXPECT_EQ(text(content(nid), kSubjectTag), "\x01\x01" "As saved");
  EXPECT_EQ(recipientRows(content(nid)), 1u);
  EXPECT_EQ(attachmentNames(content(nid)), std::vector<std::string>{"saved.bin"});
}

TEST_F(RepeatedSaveTest, AnAttachmentChangedAfterTheSaveIsWrittenAsThatSaveSawIt) {
  std::unique_ptr<PstMessage> message = store_->ipmSubtree().createMessage(false);
  const uint32_t nid = message->nid();
  PstAttachment& attachment = addAttachment(*message, "before.bin");
  ASSERT_EQ(message->save(), prop::S_OK);
  ASSERT_EQ(attachment.setProperty(*store_->textValue(prop::propId(prop::PR_ATTACH_LONG_FILENAME), "after.bin").get()),
            prop::S_OK);
  // The attachment's own save succeeds, yet only a save of the message could carry the new name
  // into the file.
  ASSERT_EQ(attachment.save(), prop::S_OK);
  message.reset();
  ASSERT_TRUE(store_->close()) << store_->lastError();
  EXPECT_EQ(attachmentNames(content(nid)), std::vector<std::string>{"before.bin"});
}

TEST_F(RepeatedSaveTest, AStoreClosedWhileAMessageIsOpenHoldsItsLastSave) {
  std::unique_ptr<PstMessage> message = store_->ipmSubtree().createMessage(false);
  const uint32_t nid = message->nid();
  setText(*message, prop::PR_SUBJECT, "Still open");
  ASSERT_EQ(message->save(), prop::S_OK);
  addRecipient(*message, "Alice");
  ASSERT_TRUE(store_->close()) << store_->lastError();
  EXPECT_EQ(text(content(nid), kSubjectTag), "\x01\x01" "Still open");
  // Alice was added after the only save, so no recipient row is expected.
  EXPECT_EQ(recipientRows(content(nid)), 0u);
  // The message object outlives the close; a save on it must report an error instead of S_OK.
  EXPECT_EQ(message->save(), prop::MAPI_E_OBJECT_DELETED);
}

TEST_F(RepeatedSaveTest, WithASizeLimitARefusedSaveLeavesTheEarlierOneInTheFile) {
  open(uint64_t(1) << 21);  // 2 MiB, of which close() keeps 1 MiB
  std::unique_ptr<PstMessage> message = store_->ipmSubtree().createMessage(false);
  const uint32_t nid = message->nid();
  setText(*message, prop::PR_BODY, "short");
  ASSERT_EQ(message->save(), prop::S_OK);
  // 1200 * 1024 is 1,228,800 characters, or 2,457,600 bytes at two bytes each, which is more than
  // the whole limit of 2,097,152.
  setText(*message, prop::PR_BODY, std::string(1200 * 1024, 'x'));
  EXPECT_EQ(message->save(), prop::MAPI_E_DISK_ERROR);
  message.reset();
  std::unique_ptr<PstMessage> tooLarge = store_->ipmSubtree().createMessage(false);
  setText(*tooLarge, prop::PR_BODY, std::string(1200 * 1024, 'y'));
  EXPECT_EQ(tooLarge->save(), prop::MAPI_E_DISK_ERROR);
  // Only the first message counts: its refused second save does not remove it, and tooLarge never
  // had a save that succeeded.
  EXPECT_EQ(store_->ipmSubtree().messageCount(false), 1u);
  ASSERT_TRUE(store_->close()) << store_->lastError();
  EXPECT_EQ(text(content(nid), kBodyTag), "short");
  EXPECT_EQ(nodes_.count(tooLarge->nid()), 0u);
}

}  // namespace
}  // namespace veltra::pst
