// The node set a store writes: folders, tables, store properties, the
// name-to-ID map, messages with their subnodes, as they reach the node
// database writer.
#include <gtest/gtest.h>

#include <algorithm>
#include <cstring>
#include <map>
#include <set>

#include "engine/prop/property_constants.h"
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

// Each test runs once per layout against a fresh store whose nodes land in nodes_. Tests first
// work through the store's own objects, then mostly close it and parse the recorded nodes, so both
// the live answers and the written bytes are checked.
class StoreStructureTest : public ::testing::TestWithParam<LayoutKind> {
 protected:
  void SetUp() override { open(~0ull); }

  // SetUp opens a store with no practical limit; a test that needs a small one calls this again,
  // which replaces the store and starts from an empty node map.
  void open(uint64_t limit) {
    nodes_.clear();
    std::string error;
    store_ = PstStore::create(std::make_unique<RecordingWriter>(format(), &nodes_, limit), 0, "Test store", &error);
    ASSERT_TRUE(store_) << error;
  }

  LayoutKind format() const { return GetParam(); }
  // The layout decides the type half of a text tag, so the display name is 0x3001001E in an ANSI
  // store and 0x3001001F in a Unicode one.
  uint16_t textType() const { return format() == LayoutKind::Unicode ? prop::PT_UNICODE : prop::PT_STRING8; }

  // A missing node is recorded as a failure and answered with an empty one, so the function can
  // return a reference without touching end().
  const RecordedNode& node(uint32_t nid) {
    static const RecordedNode missing;
    const auto it = nodes_.find(nid);
    if (it == nodes_.end()) {
      ADD_FAILURE() << "node 0x" << std::hex << nid << " missing";
      return missing;
    }
    return it->second;
  }
  std::map<uint32_t, std::vector<uint8_t>> properties(uint32_t nid) {
    return readProperties(node(nid).content, format());
  }
  // Sorted, so that expectations do not depend on the order of the index records.
  std::vector<uint32_t> rows(uint32_t nid) {
    std::vector<uint32_t> ids = readTable(node(nid).content, format()).rowIds;
    std::sort(ids.begin(), ids.end());
    return ids;
  }
  uint32_t nidOfEntryId(const std::vector<uint8_t>& id) { return store_->nidFromEntryId(id.data(), id.size()); }

  prop::SPropValue longValue(prop::ULONG tag, uint32_t value) {
    prop::SPropValue v{};
    v.ulPropTag = tag;
    v.Value.ul = value;
    return v;
  }

  // Declared before store_ and so destroyed after it: the writer inside the store holds a pointer
  // to this map.
  std::map<uint32_t, RecordedNode> nodes_;
  std::unique_ptr<PstStore> store_;
};

TEST_P(StoreStructureTest, NewStoreHasTheFoldersAndNodesOfTheMailClient) {
  // Once closed, the writer accepts no more nodes, so what is read below is the final set.
  ASSERT_TRUE(store_->close()) << store_->lastError();
  // Parents as the client records them: the root is its own parent.
  const std::map<uint32_t, uint32_t> folders = {
      {0x122, 0x122}, {0x8022, 0x122}, {0x8042, 0x122}, {0x8062, 0x8022}, {0x8082, 0x122}, {0x2223, 0x122}};
  for (const auto& [nid, parent] : folders) {
    EXPECT_EQ(node(nid).parentNid, parent) << std::hex << nid;
  }
  // The low five bits of a node ID are its type and the rest is an index. 0x12D, 0x12E and 0x12F
  // share index 9 with the root folder 0x122, and 0x2226, 0x2227 and 0x2230 share index 0x111 with
  // 0x2223.
  for (uint32_t nid : {0x12Du, 0x12Eu, 0x12Fu, 0x802Du, 0x802Eu, 0x802Fu, 0x2226u, 0x2227u, 0x2230u}) {
    EXPECT_TRUE(nodes_.count(nid)) << std::hex << nid;
  }
  // The root is its own parent but gets no row in its own table, and 0x8062 appears only under
  // 0x8022.
  EXPECT_EQ(rows(0x12D), (std::vector<uint32_t>{0x2223, 0x8022, 0x8042, 0x8082}));
  EXPECT_EQ(rows(0x802D), std::vector<uint32_t>{0x8062});
  EXPECT_TRUE(rows(0x8062 | 0xD).empty());

  auto store = properties(0x21);
  // 0xC9 is 0x01 + 0x08 + 0x40 + 0x80, one bit for each of the four folders whose entry IDs are
  // checked next. The other standard folders do not exist yet in a new store.
  EXPECT_EQ(ltp::loadU32(store[prop::PR_VALID_FOLDER_MASK].data()), 0xC9u);
  EXPECT_EQ(nidOfEntryId(store[prop::PR_IPM_SUBTREE_ENTRYID]), 0x8022u);
  EXPECT_EQ(nidOfEntryId(store[prop::PR_IPM_WASTEBASKET_ENTRYID]), 0x8062u);
  EXPECT_EQ(nidOfEntryId(store[prop::PR_COMMON_VIEWS_ENTRYID]), 0x8082u);
  EXPECT_EQ(nidOfEntryId(store[prop::PR_FINDER_ENTRYID]), 0x8042u);
  EXPECT_EQ(store[prop::PR_RECORD_KEY].size(), 16u);
  EXPECT_TRUE(store.count(prop::makeTag(0x3001, textType())));

  auto deleted = properties(0x8062);
  const std::vector<uint8_t> name = deleted[prop::makeTag(0x3001, textType())];
  // The Unicode layout stores two bytes per character and the ANSI layout one, so the bytes need
  // different readers.
  EXPECT_EQ(format() == LayoutKind::Unicode ? testing::utf16Text(name) : std::string(name.begin(), name.end()),
            "Deleted Items");
}

TEST_P(StoreStructureTest, NameToIdMapHashesNamesIntoTheClientsBuckets) {
  prop::GUID publicStrings = {0x00020329, 0, 0, {0xC0, 0, 0, 0, 0, 0, 0, 0x46}};
  PropertyName keywords{publicStrings, true, 0, u"Keywords"};
  const uint16_t existing = store_->namedPropertyId(keywords, false);
  EXPECT_EQ(existing, 0x8000 + 19);  // among the names every new store holds
  PropertyName fresh{publicStrings, true, 0, u"x-pelorin-test"};
  // Without the create flag an unknown name yields 0 and is not added, which is why the creation
  // below still gets the next free ID.
  EXPECT_EQ(store_->namedPropertyId(fresh, false), 0);
  const uint16_t created = store_->namedPropertyId(fresh, true);
  // Names are numbered without gaps from 0x8000, so offset 35 means that a new store already holds
  // 35 names, at offsets 0 to 34.
  EXPECT_EQ(created, 0x8000 + 35);
  EXPECT_EQ(store_->namedPropertyId(fresh, true), created);
  ASSERT_TRUE(store_->propertyName(created).has_value());
  EXPECT_TRUE(*store_->propertyName(created) == fresh);
  prop::GUID psMapi = {0x00020328, 0, 0, {0xC0, 0, 0, 0, 0, 0, 0, 0x46}};
  // A numeric name of this set maps to its own number instead of an ID from 0x8000 up, and it
  // takes no entry in the map even when creation is asked for.
  EXPECT_EQ(store_->namedPropertyId(PropertyName{psMapi, false, 0x0037, {}}, true), 0x0037);
  ASSERT_TRUE(store_->close());

  auto map = properties(0x61);
  // The number of hash buckets. Bucket properties are numbered from 0x1000, so 0x10CE is bucket
  // 206 and 0x1097 is bucket 151, both below 251.
  EXPECT_EQ(ltp::loadU32(map[0x00010003].data()), 251u);
  // Bucket contents as the mail client writes them for the same names:
  // string names hash by the CRC of their UTF-16 text.
  const std::vector<uint8_t> contentClass = {0x65, 0x8F, 0x00, 0xE6, 0x09, 0x00, 0x09, 0x00};
  EXPECT_EQ(map[0x10CE0102], contentClass);
  const std::vector<uint8_t> appointment = {0x05, 0x82, 0x00, 0x00, 0x06, 0x00, 0x00, 0x00};
  EXPECT_EQ(map[0x10970102], appointment);
  // Eight bytes per name: the 35 from the start plus the one created here. The numeric name above
  // added nothing, or there would be 37.
  EXPECT_EQ(map[0x00030102].size(), 36u * 8);
}

// Names of any property set, numeric or string, get IDs of their own from
// 0x8000 up, and only when created.
TEST_P(StoreStructureTest, NamedPropertiesGetTheirOwnIdsOnlyWhenCreated) {
  const PropertyName byName{prop::PS_PUBLIC_STRINGS, true, 0, u"NoSuchNameYet"};
  // The number in a name is not the property ID, even where it lies above 0x8000; the ID is handed
  // out when the name is created.
  const PropertyName byNumber{prop::PS_PUBLIC_STRINGS, false, 0x8501, {}};
  EXPECT_EQ(store_->namedPropertyId(byName, false), 0);
  EXPECT_EQ(store_->namedPropertyId(byNumber, false), 0);
  const uint16_t nameId = store_->namedPropertyId(byName, true);
  const uint16_t numberId = store_->namedPropertyId(byNumber, true);
  EXPECT_GE(nameId, 0x8000);
  EXPECT_GE(numberId, 0x8000);
  EXPECT_NE(nameId, numberId);
  // With the create flag off, a nonzero answer proves that the earlier calls registered the names.
  EXPECT_EQ(store_->namedPropertyId(byName, false), nameId);
  EXPECT_EQ(store_->namedPropertyId(byNumber, false), numberId);
  ASSERT_TRUE(store_->propertyName(numberId).has_value());
  EXPECT_TRUE(*store_->propertyName(numberId) == byNumber);
}

TEST_P(StoreStructureTest, ValidatingTheIpmSubtreeCreatesTheStandardFolders) {
  uint32_t mask = 0;
  const auto entries = store_->validateIpmSubtree(&mask);
  EXPECT_EQ(mask, 0xFFu);
  // The entries come in the order of the mask bits, from 0x01 for the subtree to 0x80 for the
  // finder, and the loop compares them by position.
  const std::vector<prop::ULONG> tags = {prop::PR_IPM_SUBTREE_ENTRYID,   prop::PR_IPM_INBOX_ENTRYID,
                                         prop::PR_IPM_OUTBOX_ENTRYID,    prop::PR_IPM_WASTEBASKET_ENTRYID,
                                         prop::PR_IPM_SENTMAIL_ENTRYID,  prop::PR_VIEWS_ENTRYID,
                                         prop::PR_COMMON_VIEWS_ENTRYID, prop::PR_FINDER_ENTRYID};
  ASSERT_EQ(entries.size(), tags.size());
  for (size_t i = 0; i < entries.size(); ++i) {
    EXPECT_EQ(entries[i].tag, tags[i]) << i;
    PstFolder* folder = store_->findFolder(nidOfEntryId(entries[i].entryId));
    ASSERT_NE(folder, nullptr);
    // Pointer equality: looking a folder up by entry ID and by its standard role must lead to the
    // same object, not to two copies.
    EXPECT_EQ(folder, store_->standardFolder(entries[i].folder, false));
  }
  // An entry ID of another store names no folder of this one.
  std::vector<uint8_t> foreign = entries[1].entryId;
  // Byte 10 lies in the part that identifies the store, bytes 4 to 19. The node ID in the last
  // four bytes stays valid, so only the store check can turn this entry ID down.
  foreign[10] ^= 1;
  EXPECT_EQ(nidOfEntryId(foreign), 0u);
  // The length is right for an entry ID, so it is the content that gets refused.
  EXPECT_EQ(nidOfEntryId(std::vector<uint8_t>(24, 0x55)), 0u);
  PstFolder* inbox = store_->standardFolder(StandardFolder::Inbox, false);
  EXPECT_EQ(inbox->parent(), &store_->ipmSubtree());
  // Asking again creates nothing new.
  const size_t before = store_->ipmSubtree().subfolders().size();
  store_->validateIpmSubtree(&mask);
  EXPECT_EQ(store_->ipmSubtree().subfolders().size(), before);
  ASSERT_TRUE(store_->close());
  // The new folders add 0x02, 0x04, 0x10 and 0x20 to the 0xC9 of a new store, and the written mask
  // must follow the live one.
  EXPECT_EQ(ltp::loadU32(properties(0x21)[prop::PR_VALID_FOLDER_MASK].data()), 0xFFu);
  // Messages of every class are received in the Inbox.
  EXPECT_EQ(rows(0x62B), std::vector<uint32_t>{1});
}

TEST_P(StoreStructureTest, FoldersAreCreatedOpenedAndDeletedWithTheirSubtree) {
  PstFolder& top = store_->ipmSubtree();
  prop::HRESULT result = prop::S_OK;
  PstFolder* projects = top.createFolder("Projects", false, &result);
  ASSERT_NE(projects, nullptr);
  EXPECT_EQ(result, prop::S_OK);
  // The second argument asks for an existing folder of that name to be opened. With false, the
  // same name is a collision and no folder is returned.
  EXPECT_EQ(top.createFolder("Projects", true, &result), projects);
  EXPECT_EQ(top.createFolder("Projects", false, &result), nullptr);
  EXPECT_EQ(result, prop::MAPI_E_COLLISION);

  PstFolder* alpha = projects->createFolder("Alpha", false);
  PstFolder* beta = alpha->createFolder("Beta", false);
  ASSERT_NE(beta, nullptr);
  EXPECT_EQ(projects->property(prop::PR_SUBFOLDERS)->Value.b, 1);
  std::unique_ptr<PstMessage> message = beta->createMessage(false);
  ASSERT_EQ(message->save(), prop::S_OK);
  const uint32_t messageNid = message->nid();
  // A saved message reaches the writer at once; the store need not be closed first.
  EXPECT_TRUE(nodes_.count(messageNid));
  EXPECT_EQ(node(messageNid).parentNid, beta->nid());

  // The IDs are taken before the deletion, because afterwards the folders can only be asked for by
  // number.
  const uint32_t alphaNid = alpha->nid();
  const uint32_t betaNid = beta->nid();
  // Only a direct child can be deleted. Beta lies two levels below Projects, so it is not found,
  // although the store knows it.
  EXPECT_EQ(projects->deleteFolder(betaNid), prop::MAPI_E_NOT_FOUND);
  EXPECT_EQ(projects->deleteFolder(alphaNid), prop::S_OK);
  // Deleting Alpha takes Beta and the message inside Beta along, and the message node leaves the
  // database right away.
  EXPECT_FALSE(nodes_.count(messageNid));
  EXPECT_EQ(store_->findFolder(alphaNid), nullptr);
  EXPECT_EQ(store_->findFolder(betaNid), nullptr);
  EXPECT_EQ(projects->property(prop::PR_SUBFOLDERS)->Value.b, 0);
  ASSERT_TRUE(store_->close());
  EXPECT_FALSE(nodes_.count(alphaNid));
  EXPECT_TRUE(rows(projects->nid() | 0xD).empty());
  // A boolean fills only the low byte, while the reader returns all four bytes of the record
  // field, so the rest is masked off.
  EXPECT_EQ(ltp::loadU32(properties(projects->nid())[prop::PR_SUBFOLDERS].data()) & 0xFF, 0u);
}

// Finding a subfolder by name follows renames and deletions, and stays
// cheap under a folder of tens of thousands of subfolders created under
// placeholder names and renamed at once, as the recovery's lost-and-found
// folders are.
TEST_P(StoreStructureTest, SubfoldersAreFoundByTheirCurrentNameAmongMany) {
  PstFolder& top = store_->ipmSubtree();
  PstFolder* group = top.createFolder("Group", false);
  ASSERT_NE(group, nullptr);
  // Large enough to expose a linear search: scanning the siblings on each creation would compare
  // about 40,000 * 40,000 / 2 = 800 million names.
  constexpr int kSubfolders = 40'000;
  std::vector<PstFolder*> created;
  for (int i = 0; i < kSubfolders; ++i) {
    PstFolder* folder = group->createFolder("Placeholder " + std::to_string(i), false);
    ASSERT_NE(folder, nullptr);
    // Renaming is just setting the display name, so any lookup by name has to be kept up to date
    // by setProperty.
    ASSERT_EQ(folder->setProperty(*store_->textValue(0x3001, "Found " + std::to_string(i)).get()), prop::S_OK);
    created.push_back(folder);
  }
  EXPECT_EQ(group->findSubfolder("Found 12345"), created[12345]);
  // The old name must stop answering as soon as the folder is renamed.
  EXPECT_EQ(group->findSubfolder("Placeholder 12345"), nullptr);
  EXPECT_EQ(group->createFolder("Found 0", true), created[0]);

  // A renamed folder takes its new name; of two equally named, the first
  // created answers.
  ASSERT_EQ(created[7]->setProperty(*store_->textValue(0x3001, "Found 3").get()), prop::S_OK);
  EXPECT_EQ(group->findSubfolder("Found 3"), created[3]);
  EXPECT_EQ(group->findSubfolder("Found 7"), nullptr);
  ASSERT_EQ(group->deleteFolder(created[3]->nid()), prop::S_OK);
  // The lookup has to remember every holder of a name: once the first is deleted, the next one
  // answers.
  EXPECT_EQ(group->findSubfolder("Found 3"), created[7]);
  // Only the tag of this value is used. A folder that loses its display name must drop out of the
  // lookup as well.
  ASSERT_EQ(created[7]->deleteProperty(store_->textValue(0x3001, "")->ulPropTag), prop::S_OK);
  EXPECT_EQ(group->findSubfolder("Found 3"), nullptr);
  // No folder holds the name any more, so creation with the open flag off makes a new one instead
  // of reporting a collision.
  EXPECT_EQ(group->createFolder("Found 3", false)->parent(), group);
}

TEST_P(StoreStructureTest, SavedMessagesFillTheContentsTablesAndCounts) {
  PstFolder* inbox = store_->standardFolder(StandardFolder::Inbox, true);
  std::vector<uint32_t> saved;
  for (int i = 0; i < 3; ++i) {
    std::unique_ptr<PstMessage> message = inbox->createMessage(false);
    message->setProperty(*store_->textValue(0x0037, "Subject " + std::to_string(i)).get());
    // Only the first message is marked read, which gives 2 unread out of 3 below.
    message->setProperty(longValue(prop::PR_MESSAGE_FLAGS, i == 0 ? prop::MSGFLAG_READ : 0));
    ASSERT_EQ(message->save(), prop::S_OK);
    saved.push_back(message->nid());
  }
  // Hidden messages have a node type, a count and a table of their own, and they do not change the
  // normal or the unread count.
  std::unique_ptr<PstMessage> hidden = inbox->createMessage(true);
  ASSERT_EQ(hidden->save(), prop::S_OK);
  EXPECT_EQ(hidden->nid() & 0x1F, 0x08u);
  EXPECT_EQ(inbox->property(prop::PR_CONTENT_COUNT)->Value.ul, 3u);
  EXPECT_EQ(inbox->property(prop::PR_CONTENT_UNREAD)->Value.ul, 2u);
  EXPECT_EQ(inbox->property(prop::PR_ASSOC_CONTENT_COUNT)->Value.ul, 1u);
  ASSERT_TRUE(store_->close());

  // The IDs were collected in the order of saving, which is already ascending because the writer
  // counts up, so they compare directly with the sorted rows. A folder ID ends in type 2, and 2 |
  // 0xE gives 0xE.
  EXPECT_EQ(rows(inbox->nid() | 0xE), saved);
  EXPECT_EQ(rows(inbox->nid() | 0xF), std::vector<uint32_t>{hidden->nid()});
  auto folder = properties(inbox->nid());
  EXPECT_EQ(ltp::loadU32(folder[prop::PR_CONTENT_COUNT].data()), 3u);
  EXPECT_EQ(ltp::loadU32(folder[prop::PR_CONTENT_UNREAD].data()), 2u);
  auto message = properties(saved[1]);
  EXPECT_EQ(ltp::loadU32(message[prop::PR_MESSAGE_FLAGS].data()), 0u);
  EXPECT_TRUE(message.count(prop::PR_MESSAGE_SIZE));
  EXPECT_TRUE(message.count(prop::PR_SEARCH_KEY));
  // The entry ID is worked out when asked for and never stored with the message, while the size
  // and the search key are.
  EXPECT_FALSE(message.count(prop::PR_ENTRYID));
}

TEST_P(StoreStructureTest, MessageNodesHoldRecipientsAttachmentsAndEmbeddedMessages) {
  PstFolder* inbox = store_->standardFolder(StandardFolder::Inbox, true);
  std::unique_ptr<PstMessage> message = inbox->createMessage(false);
  for (const char* name : {"Ann", "Bob"}) {
    prop::MapiBuffer<prop::SPropValue> display = store_->textValue(0x3001, name);
    prop::SPropValue props[2] = {*display.get(), longValue(prop::PR_RECIPIENT_TYPE, prop::MAPI_CC)};
    message->addRecipient(props, 2);
  }
  // Recipients are numbered from 0 in the order they were added, and these numbers become the row
  // IDs of the recipient table.
  EXPECT_EQ(message->recipient(1).find(prop::PR_ROWID)->Value.ul, 1u);

  PstAttachment& file = message->createAttachment();
  // 100 KiB is too much for a single heap item, so the value has to be stored outside the heap and
  // put together again when read.
  std::vector<uint8_t> bytes(100 * 1024);
  for (size_t i = 0; i < bytes.size(); ++i) bytes[i] = static_cast<uint8_t>(i * 7);
  prop::SPropValue data{};
  data.ulPropTag = prop::PR_ATTACH_DATA_BIN;
  data.Value.bin = {static_cast<prop::ULONG>(bytes.size()), bytes.data()};
  ASSERT_EQ(file.setProperty(data), prop::S_OK);
  ASSERT_EQ(file.save(), prop::S_OK);

  PstAttachment& attached = message->createAttachment();
  PstMessage* inner = attached.embeddedMessage(true);
  ASSERT_NE(inner, nullptr);
  PstAttachment& innerFile = inner->createAttachment();
  innerFile.setStorageData(std::vector<uint8_t>(600, 0xD0));
  // Saving goes from the inside out: the inner file, the inner message, the attachment around it
  // and at last the outer message. Each save hands its content to the object that holds it, so one
  // left out would be missing from the node.
  ASSERT_EQ(innerFile.save(), prop::S_OK);
  ASSERT_EQ(inner->save(), prop::S_OK);
  ASSERT_EQ(attached.save(), prop::S_OK);
  // The method was not set by the test; creating the embedded message sets it.
  EXPECT_EQ(attached.property(prop::PR_ATTACH_METHOD)->Value.ul, prop::ATTACH_EMBEDDED_MSG);
  message->createAttachment();  // never saved: not written

  ASSERT_EQ(message->save(), prop::S_OK);
  EXPECT_EQ(message->property(prop::PR_HASATTACH)->Value.b, 1);
  const NodeContent& content = node(message->nid()).content;
  std::map<uint32_t, const NodeContent*> subnodes;
  // The pointers refer to content inside nodes_, so nothing may rewrite this message node while
  // they are in use.
  for (const Subnode& s : content.subnodes) subnodes[s.nid] = &s.content;
  ASSERT_TRUE(subnodes.count(0x692));
  ASSERT_TRUE(subnodes.count(0x671));
  EXPECT_EQ(readTable(*subnodes[0x692], format()).rowIds, (std::vector<uint32_t>{0, 1}));
  const std::vector<uint32_t> attachmentRows = readTable(*subnodes[0x671], format()).rowIds;
  // Three attachments were created but only two saved, and the table must list just those two.
  ASSERT_EQ(attachmentRows.size(), 2u);
  for (uint32_t nid : attachmentRows) {
    // A row ID in the attachment table is also the ID of the subnode that holds the attachment,
    // with type 0x05.
    EXPECT_EQ(nid & 0x1F, 0x05u);
    EXPECT_TRUE(subnodes.count(nid));
  }
  // Rows follow the order of creation, so the first is the file and the second the embedded
  // message.
  const NodeContent& fileNode = *subnodes[attachmentRows[0]];
  EXPECT_EQ(readProperties(fileNode, format())[prop::PR_ATTACH_DATA_BIN], bytes);
  const NodeContent& embeddedNode = *subnodes[attachmentRows[1]];
  auto attachedProps = readProperties(embeddedNode, format());
  ASSERT_TRUE(attachedProps.count(prop::PR_ATTACH_DATA_OBJ));
  // The object value starts with the ID of a subnode of the attachment, and that subnode holds the
  // inner message.
  const uint32_t objectNid = ltp::loadU32(attachedProps[prop::PR_ATTACH_DATA_OBJ].data());
  const NodeContent* innerNode = nullptr;
  for (const Subnode& s : embeddedNode.subnodes) {
    if (s.nid == objectNid) innerNode = &s.content;
  }
  ASSERT_NE(innerNode, nullptr);
  EXPECT_EQ(ltp::loadU32(readProperties(*innerNode, format())[prop::PR_MESSAGE_FLAGS].data()) &
                prop::MSGFLAG_HASATTACH,
            prop::MSGFLAG_HASATTACH);
  bool innerHasAttachmentTable = false;
  // Subnode IDs only count within their own node, so the inner message can use 0x671 for its table
  // just as the outer one does.
  for (const Subnode& s : innerNode->subnodes) innerHasAttachmentTable |= s.nid == 0x671;
  EXPECT_TRUE(innerHasAttachmentTable);
}

TEST_P(StoreStructureTest, AFailedSaveLeavesTheFolderAsItWasAndTheStoreCloses) {
  // Room for the new store and one 150 KiB body, but not two: the second would bring the total to
  // more than 300 KiB.
  open(200 * 1024);
  PstFolder& top = store_->ipmSubtree();
  PstFolder* folder = top.createFolder("Full", false);
  std::vector<uint8_t> body(150 * 1024, 'x');
  prop::SPropValue value{};
  value.ulPropTag = prop::makeTag(0x1000, prop::PT_BINARY);
  value.Value.bin = {static_cast<prop::ULONG>(body.size()), body.data()};
  std::unique_ptr<PstMessage> first = folder->createMessage(false);
  first->setProperty(value);
  ASSERT_EQ(first->save(), prop::S_OK);
  std::unique_ptr<PstMessage> second = folder->createMessage(false);
  second->setProperty(value);
  // The exception thrown by the writer must not escape from save; it becomes a result code, and
  // its text is kept as the last error.
  EXPECT_EQ(second->save(), prop::MAPI_E_DISK_ERROR);
  EXPECT_EQ(store_->lastError(), "size limit");
  // The message that failed must not be counted, so the count stays at the one that was written.
  EXPECT_EQ(folder->property(prop::PR_CONTENT_COUNT)->Value.ul, 1u);
  // The message has an ID even though its save failed, but no node may exist under it.
  EXPECT_FALSE(nodes_.count(second->nid()));
}

TEST_P(StoreStructureTest, ComputedPropertiesCannotBeSet) {
  PstFolder& top = store_->ipmSubtree();
  EXPECT_EQ(top.setProperty(longValue(prop::PR_CONTENT_COUNT, 5)), prop::MAPI_E_NO_ACCESS);
  std::unique_ptr<PstMessage> message = top.createMessage(false);
  EXPECT_EQ(message->setProperty(longValue(prop::PR_MESSAGE_SIZE, 5)), prop::MAPI_E_NO_ACCESS);
  // The message was never saved, yet it already has an entry ID, so its node ID is given out on
  // creation.
  const prop::SPropValue* entryId = message->property(prop::PR_ENTRYID);
  ASSERT_NE(entryId, nullptr);
  EXPECT_EQ(store_->nidFromEntryId(entryId->Value.bin.lpb, entryId->Value.bin.cb), message->nid());
  const prop::SPropValue* parent = message->property(prop::PR_PARENT_ENTRYID);
  EXPECT_EQ(store_->nidFromEntryId(parent->Value.bin.lpb, parent->Value.bin.cb), top.nid());
  // The store's folder mask is computed as well, and even a value of the right type is turned
  // down.
  EXPECT_EQ(store_->setProperty(longValue(prop::PR_VALID_FOLDER_MASK, 0)), prop::MAPI_E_NO_ACCESS);
}

// What a message cannot hold is refused; a value is found by its ID with
// its own type or with PT_UNSPECIFIED, not with another type.
TEST_P(StoreStructureTest, MessagesRefuseValuesTheyCannotHold) {
  std::unique_ptr<PstMessage> message = store_->ipmSubtree().createMessage(false);
  std::vector<uint8_t> bytes(24, 1);
  prop::SPropValue entryId{};
  entryId.ulPropTag = prop::PR_ENTRYID;
  entryId.Value.bin = {static_cast<prop::ULONG>(bytes.size()), bytes.data()};
  // The first case fails because its property is computed, the others because of their type; the
  // differing result codes tell the two reasons apart.
  const struct {
    const char* what;
    prop::SPropValue value;
    prop::HRESULT expected;
  } cases[] = {
      {"computed entry ID", entryId, prop::MAPI_E_NO_ACCESS},
      {"object", longValue(prop::makeTag(prop::propId(prop::PR_ATTACH_DATA_OBJ), prop::PT_OBJECT), 0),
       prop::MAPI_E_INVALID_TYPE},
      {"error", longValue(prop::makeTag(0x6A00, prop::PT_ERROR), 0), prop::MAPI_E_INVALID_TYPE},
      {"null", longValue(prop::makeTag(0x6A02, prop::PT_NULL), 0), prop::MAPI_E_INVALID_TYPE},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(message->setProperty(c.value), c.expected) << c.what;
    // The entry ID is left out here because the message computes one of its own, so it is present
    // even after the refusal.
    if (c.value.ulPropTag != prop::PR_ENTRYID) {
      EXPECT_EQ(message->property(c.value.ulPropTag), nullptr) << c.what;
    }
  }

  int32_t longs[] = {7, 8};
  prop::SPropValue multi{};
  multi.ulPropTag = prop::makeTag(0x6A01, prop::PT_MV_LONG);
  multi.Value.MVl = {2, longs};
  ASSERT_EQ(message->setProperty(multi), prop::S_OK);
  // An unspecified type matches by ID alone, and the value comes back under its real tag, so the
  // caller can learn the type from it.
  const prop::SPropValue* found = message->property(prop::makeTag(0x6A01, prop::PT_UNSPECIFIED));
  ASSERT_NE(found, nullptr);
  EXPECT_EQ(found->ulPropTag, multi.ulPropTag);
  ASSERT_EQ(found->Value.MVl.cValues, 2u);
  EXPECT_EQ(found->Value.MVl.lpValues[1], 8);
  // The multi-value type is a type of its own: asking for a single long does not return the first
  // element.
  EXPECT_EQ(message->property(prop::makeTag(0x6A01, prop::PT_LONG)), nullptr);

  // A closed store takes no more changes.
  ASSERT_TRUE(store_->close());
  // The message object is still held here after the store has closed, so its calls must fail with
  // a result code and not reach the closed writer.
  EXPECT_EQ(message->setProperty(multi), prop::MAPI_E_OBJECT_DELETED);
  EXPECT_EQ(message->save(), prop::MAPI_E_OBJECT_DELETED);
}

// The lambda turns each layout into a readable test name. GoogleTest accepts only letters, digits
// and underscores there, and the names must differ from one another.
INSTANTIATE_TEST_SUITE_P(BothLayouts, StoreStructureTest, ::testing::Values(LayoutKind::Ansi, LayoutKind::Unicode),
                         [](const ::testing::TestParamInfo<LayoutKind>& param) { return param.param == LayoutKind::Ansi ? "Ansi" : "Unicode"; });

}  // namespace
}  // namespace veltra::pst
