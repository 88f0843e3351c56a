// The messaging layer's operations and their results: profiles, services,
// sessions, the stores table, IPM-subtree validation, folders, property
// semantics, named properties and log-off.
#include <cstring>
#include <filesystem>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "engine/mapi/mapi.h"
#include "engine/mapi/new_pst_store.h"
#include "engine/prop/property_list.h"
#include "engine/mapi/ref_counted.h"
#include "engine/prop/mapi_memory.h"
#include "engine/prop/property_tags.h"
#include "tests/support/corpus.h"

namespace veltra::mapi {
using prop::PropertyList;
namespace {

namespace fs = std::filesystem;

// Each test gets its own started library and an empty-handed profile administration. Tests build
// on it in a fixed order: profile, service, configuration, then logon or deletion of the profile,
// since each step needs what the one before it made.
class Initialised : public ::testing::Test {
 protected:
  void SetUp() override {
    ASSERT_EQ(MAPIInitialize(nullptr), S_OK);
    ASSERT_EQ(MAPIAdminProfiles(0, profiles_.out()), S_OK);
  }
  void TearDown() override {
    // The interface goes before MAPIUninitialize. Left to the fixture's destructor, it would be
    // released after the library had been shut down.
    profiles_.reset();
    MAPIUninitialize();
  }

  // A configured profile `name` with one service; answers its UID.
  MAPIUID configure(const std::string& name, const char* service, const SPropValue* values, ULONG count,
                    HRESULT expected = S_OK) {
    MAPIUID uid{};
    // EXPECT rather than ASSERT throughout: a fatal assertion leaves the function without a value,
    // which GoogleTest allows only in void functions. A failed step is recorded and the later ones
    // still run.
    EXPECT_EQ(profiles_->CreateProfile(name.c_str(), "", 0, 0), S_OK);
    ComPtr<IMsgServiceAdmin> admin;
    EXPECT_EQ(profiles_->AdminServices(name.c_str(), "", 0, 0, admin.out()), S_OK);
    EXPECT_EQ(admin->CreateMsgService(service, "", 0, 0), S_OK);
    ComPtr<IMAPITable> table;
    EXPECT_EQ(admin->GetMsgServiceTable(0, table.out()), S_OK);
    SRowSet* rows = nullptr;
    // One row is enough, because the profile was created above and holds the one service just
    // added.
    EXPECT_EQ(table->QueryRows(1, 0, &rows), S_OK);
    EXPECT_EQ(rows->cRows, 1u);
    // The UID is looked up by its tag, so the column order does not matter here. Its 16 bytes are
    // copied out because lpb points into memory that FreeProws releases.
    for (ULONG i = 0; i < rows->aRow[0].cValues; ++i) {
      if (rows->aRow[0].lpProps[i].ulPropTag == PR_SERVICE_UID) {
        std::memcpy(uid.ab, rows->aRow[0].lpProps[i].Value.bin.lpb, 16);
      }
    }
    FreeProws(rows);
    // The service is addressed by its UID, not by its name. The result is compared with
    // `expected`, so a caller can also ask for a refused configuration.
    EXPECT_EQ(admin->ConfigureMsgService(&uid, 0, 0, count, values), expected);
    return uid;
  }

  ComPtr<IProfAdmin> profiles_;
  pelorin::test::ScratchDir dir_;
};

TEST_F(Initialised, ProfilesAndServices) {
  EXPECT_EQ(profiles_->CreateProfile("PstLoadTmp000", "", 0, 0), S_OK);
  // A profile name can be taken once. The second creation is refused and the first profile stays
  // usable, as the AdminServices call on it below shows.
  EXPECT_EQ(profiles_->CreateProfile("PstLoadTmp000", "", 0, 0), MAPI_E_NO_ACCESS);
  ComPtr<IMsgServiceAdmin> admin;
  EXPECT_EQ(profiles_->AdminServices("missing", "", 0, 0, admin.out()), MAPI_E_NOT_FOUND);
  ASSERT_EQ(profiles_->AdminServices("PstLoadTmp000", "", 0, 0, admin.out()), S_OK);
  EXPECT_EQ(admin->CreateMsgService("MSEMS", "", 0, 0), MAPI_E_NOT_FOUND);
  ASSERT_EQ(admin->CreateMsgService("MSPST MS", "", 0, 0), S_OK);
  ASSERT_EQ(admin->CreateMsgService("MSUPST MS", "", 0, 0), S_OK);

  // The newest service comes first.
  ComPtr<IMAPITable> table;
  ASSERT_EQ(admin->GetMsgServiceTable(0, table.out()), S_OK);
  ULONG count = 0;
  ASSERT_EQ(table->GetRowCount(0, &count), S_OK);
  // The refused "MSEMS" leaves no row behind, so the count is the two services that were accepted.
  EXPECT_EQ(count, 2u);
  SRowSet* rows = nullptr;
  ASSERT_EQ(table->QueryRows(2, 0, &rows), S_OK);
  ASSERT_EQ(rows->cRows, 2u);
  // Unlike configure(), these checks rely on the table's own column order: the UID at 0 and the
  // service name at 1.
  EXPECT_STREQ(rows->aRow[0].lpProps[1].Value.lpszA, "MSUPST MS");
  EXPECT_EQ(rows->aRow[0].lpProps[0].ulPropTag, PR_SERVICE_UID);
  // Two services of one profile need different UIDs, since ConfigureMsgService has nothing else to
  // tell them apart by.
  EXPECT_NE(std::memcmp(rows->aRow[0].lpProps[0].Value.bin.lpb, rows->aRow[1].lpProps[0].Value.bin.lpb, 16), 0);
  MAPIUID uid{};
  std::memcpy(uid.ab, rows->aRow[0].lpProps[0].Value.bin.lpb, 16);
  FreeProws(rows);

  // A service needs a path.
  PropertyList noPath(false);
  noPath.string8(PR_DISPLAY_NAME, "Nameless");
  // `uid` is that of row 0, the "MSUPST MS" service, so the service is found and the refusal comes
  // from the values alone.
  EXPECT_EQ(admin->ConfigureMsgService(&uid, 0, 0, noPath.size(), noPath.data()), MAPI_E_UNCONFIGURED);
  MAPIUID unknown{};
  // The same incomplete values now give a different error: an unknown service is reported ahead of
  // a missing path.
  EXPECT_EQ(admin->ConfigureMsgService(&unknown, 0, 0, noPath.size(), noPath.data()), MAPI_E_NOT_FOUND);

  // Deleting the profile frees the name; logging on to it fails afterwards.
  EXPECT_EQ(profiles_->DeleteProfile("PstLoadTmp000", 0), S_OK);
  ComPtr<IMAPISession> session;
  EXPECT_EQ(MAPILogonEx(0, "PstLoadTmp000", "", 0x32, session.out()), MAPI_E_LOGON_FAILED);
  // The administration object was obtained before the deletion. It can still be called, but it
  // finds its profile gone instead of working on a stale copy.
  EXPECT_EQ(admin->CreateMsgService("MSPST MS", "", 0, 0), MAPI_E_NOT_FOUND);
  EXPECT_EQ(profiles_->CreateProfile("PstLoadTmp000", "", 0, 0), S_OK);
}

// The way the output store sets up an ANSI volume: six configuration values,
// logon, the default store from the stores table, the IPM subtree.
TEST_F(Initialised, AnsiStoreFromSixConfigurationValues) {
  const std::string path = (dir_ / "ansi.pst").string();
  PropertyList config(false);
  config.string8(PR_DISPLAY_NAME, "Recovered Personal Folder");
  config.string8(PR_PST_PATH, path);
  config.boolean(PR_PST_REMEMBER_PW, true);
  config.i4(PR_PST_ENCRYPTION, static_cast<int32_t>(PSTF_NO_ENCRYPTION));
  config.string8(PR_PST_PW_SZ_NEW, "");
  config.string8(PR_PST_PW_SZ_OLD, "");
  configure("PstLoadTmp001", "MSPST MS", config.data(), config.size());
  // The store takes its name only once it is complete.
  EXPECT_FALSE(fs::exists(path));

  ComPtr<IMAPISession> session;
  ASSERT_EQ(MAPILogonEx(0, "PstLoadTmp001", "", MAPI_EXTENDED | MAPI_EXPLICIT_PROFILE | MAPI_NEW_SESSION,
                        session.out()),
            S_OK);
  ComPtr<IMAPITable> stores;
  ASSERT_EQ(session->GetMsgStoresTable(0, stores.out()), S_OK);
  ULONG count = 0;
  ASSERT_EQ(stores->GetRowCount(0, &count), S_OK);
  ASSERT_EQ(count, 1u);
  // Has the layout of SPropTagArray, a count followed by the tags, with room for two of them,
  // hence the cast below. The order of the tags becomes the order of lpProps: 0 is the
  // default-store flag, 1 the entry ID.
  struct {
    ULONG cValues;
    ULONG aulPropTag[2];
  } columns = {2, {PR_DEFAULT_STORE, PR_ENTRYID}};
  ASSERT_EQ(stores->SetColumns(reinterpret_cast<SPropTagArray*>(&columns), 0), S_OK);
  // Puts the cursor on the first row, so that the query below returns the whole table whatever was
  // done with it before.
  ASSERT_EQ(stores->SeekRow(BOOKMARK_BEGINNING, 0, nullptr), S_OK);
  SRowSet* rows = nullptr;
  ASSERT_EQ(stores->QueryRows(static_cast<LONG>(count), 0, &rows), S_OK);
  ASSERT_EQ(rows->cRows, 1u);
  EXPECT_EQ(rows->aRow[0].lpProps[0].Value.b, 1);
  // A copy of the entry ID, because the row's memory is gone after FreeProws while the ID is
  // needed for OpenMsgStore.
  std::vector<uint8_t> entryId(rows->aRow[0].lpProps[1].Value.bin.lpb,
                               rows->aRow[0].lpProps[1].Value.bin.lpb + rows->aRow[0].lpProps[1].Value.bin.cb);
  FreeProws(rows);

  ComPtr<IMsgStore> store;
  std::vector<uint8_t> bad = entryId;
  // One flipped bit in an otherwise genuine ID of the right length. The session has to compare the
  // content and not just the size.
  bad[10] ^= 1;
  EXPECT_EQ(session->OpenMsgStore(0, static_cast<ULONG>(bad.size()), reinterpret_cast<ENTRYID*>(bad.data()), nullptr,
                                  0x14, store.out()),
            MAPI_E_INVALID_ENTRYID);
  ASSERT_EQ(session->OpenMsgStore(0, static_cast<ULONG>(entryId.size()), reinterpret_cast<ENTRYID*>(entryId.data()),
                                  nullptr, 0x14, store.out()),
            S_OK);

  ULONG valueCount = 0;
  SPropValue* values = nullptr;
  ASSERT_EQ(HrValidateIPMSubtree(store.get(), 3, &valueCount, &values, nullptr), S_OK);
  // Takes over the returned array, so it is freed even when a later ASSERT leaves the test early.
  // The entry IDs read in the loop live as long as this owner.
  MapiBuffer<SPropValue> owned(values);
  std::vector<ULONG> tags;
  ULONG mask = 0;
  for (ULONG i = 0; i < valueCount; ++i) {
    tags.push_back(values[i].ulPropTag);
    // The mask is a number among entry IDs. It has to be skipped before the code below reads
    // Value.bin, which is another member of the same union.
    if (values[i].ulPropTag == PR_VALID_FOLDER_MASK) {
      mask = values[i].Value.ul;
      continue;
    }
    ComPtr<IUnknown> folder;
    ULONG type = 0;
    EXPECT_EQ(store->OpenEntry(values[i].Value.bin.cb, reinterpret_cast<ENTRYID*>(values[i].Value.bin.lpb),
                               &IID_IMAPIFolder, 0x19, &type, folder.out()),
              S_OK)
        << std::hex << values[i].ulPropTag;
    EXPECT_EQ(type, MAPI_FOLDER);
  }
  // Eight bits are set, one for each of the eight folders whose entry IDs are looked for below.
  EXPECT_EQ(mask, 0xFFu);
  for (ULONG tag : {PR_IPM_SUBTREE_ENTRYID, PR_IPM_INBOX_ENTRYID, PR_IPM_OUTBOX_ENTRYID, PR_IPM_WASTEBASKET_ENTRYID,
                    PR_IPM_SENTMAIL_ENTRYID, PR_VIEWS_ENTRYID, PR_COMMON_VIEWS_ENTRYID, PR_FINDER_ENTRYID}) {
    EXPECT_NE(std::find(tags.begin(), tags.end(), tag), tags.end()) << std::hex << tag;
  }
  ComPtr<IUnknown> root;
  // No entry ID at all, length 0 and a null pointer, stands for the root folder of the store.
  EXPECT_EQ(store->OpenEntry(0, nullptr, &IID_IMAPIFolder, 0x19, nullptr, root.out()), S_OK);
  std::vector<uint8_t> junk(24, 0x55);
  EXPECT_EQ(store->OpenEntry(24, reinterpret_cast<ENTRYID*>(junk.data()), &IID_IMAPIFolder, 0x19, nullptr, root.out()),
            MAPI_E_INVALID_ENTRYID);

  ULONG flags = LOGOFF_NO_WAIT;
  EXPECT_EQ(store->StoreLogoff(&flags), S_OK);
  // A logged-off store and its objects take no more work.
  ComPtr<IMAPIFolder> late;
  // The same request for the root folder succeeded above with the store logged on, so the error
  // comes from the log-off.
  EXPECT_EQ(store->OpenEntry(0, nullptr, nullptr, 0, nullptr, root.out()), MAPI_E_END_OF_SESSION);
  EXPECT_EQ(session->Logoff(0, 0, 0), S_OK);
  EXPECT_EQ(profiles_->DeleteProfile("PstLoadTmp001", 0), S_OK);
  // The file is looked at last, after the log-off and the deletion of the profile. file_size
  // throws when there is no file, so this also checks that the path now exists, which it did not
  // after configure().
  EXPECT_GT(fs::file_size(path), 1024u);
}

// The other layout, chosen by the service name "MSUPST MS", with the name and the path as its
// whole configuration. No session is opened here, which leaves the deletion of the profile as the
// step that produces the file.
TEST_F(Initialised, UnicodeStoreFromTwoConfigurationValues) {
  const std::string path = (dir_ / "unicode.pst").string();
  PropertyList config(false);
  config.string8(PR_DISPLAY_NAME, "Recovered Offline Folder");
  config.string8(PR_PST_PATH, path);
  configure("PstLoadTmp002", "MSUPST MS", config.data(), config.size());
  EXPECT_FALSE(fs::exists(path));
  // Deleting the profile completes the file even without a logon.
  EXPECT_EQ(profiles_->DeleteProfile("PstLoadTmp002", 0), S_OK);
  EXPECT_GT(fs::file_size(path), 1024u);
}

// Works on a store created directly, without profile, service or session. The parameter selects
// the layout, false for ANSI and true for Unicode, and each test below runs once with either.
class OpenStore : public ::testing::TestWithParam<bool> {
 protected:
  void SetUp() override {
    std::string error;
    store_ = NewPstStore::create((dir_ / "store.pst").string(), GetParam(), "Test", &error);
    ASSERT_TRUE(store_) << error;
  }
  void TearDown() override {
    // TearDown runs even when the assertion in SetUp has failed and the test body was skipped, so
    // the store may be null. Interfaces held in locals of a test are already released by the time
    // the store is closed.
    if (store_) {
      EXPECT_EQ(store_->close(), S_OK);
    }
  }

  static std::vector<uint8_t> entryIdOf(IMAPIProp* object) {
    SPropTagArray tags{1, {PR_ENTRYID}};
    ULONG count = 0;
    SPropValue* values = nullptr;
    EXPECT_EQ(object->GetProps(&tags, 0, &count, &values), S_OK);
    std::vector<uint8_t> id;
    // A property that cannot be read comes back with an error type in its tag, and its value is
    // then no binary. The result stays empty in that case, and the check of GetProps above has
    // already recorded the failure.
    if (values != nullptr && values[0].ulPropTag == PR_ENTRYID) {
      id.assign(values[0].Value.bin.lpb, values[0].Value.bin.lpb + values[0].Value.bin.cb);
    }
    MAPIFreeBuffer(values);
    return id;
  }

  // Declared before the store and therefore destroyed after it, so the directory object outlasts
  // the store that writes into it.
  pelorin::test::ScratchDir dir_;
  std::unique_ptr<NewPstStore> store_;
};

TEST_P(OpenStore, CreateAndDeleteFolders) {
  IMAPIFolder* top = store_->ipmSubtree();
  ASSERT_NE(top, nullptr);
  ComPtr<IMAPIFolder> first, again, clash;
  ASSERT_EQ(top->CreateFolder(FOLDER_GENERIC, "Recovered_Folder1", nullptr, nullptr, 9, first.out()), S_OK);
  // With flags 9 an existing name opens the folder that is there, which the equal entry IDs prove.
  // With flags 0 the same name is a collision.
  ASSERT_EQ(top->CreateFolder(FOLDER_GENERIC, "Recovered_Folder1", nullptr, nullptr, 9, again.out()), S_OK);
  EXPECT_EQ(entryIdOf(first.get()), entryIdOf(again.get()));
  EXPECT_EQ(top->CreateFolder(FOLDER_GENERIC, "Recovered_Folder1", nullptr, nullptr, 0, clash.out()),
            MAPI_E_COLLISION);
  EXPECT_EQ(top->CreateFolder(FOLDER_SEARCH, "Search", nullptr, nullptr, 0, clash.out()), MAPI_E_NO_SUPPORT);

  ComPtr<IMAPIFolder> child;
  ASSERT_EQ(first->CreateFolder(FOLDER_GENERIC, "Child", nullptr, nullptr, 9, child.out()), S_OK);
  std::vector<uint8_t> firstId = entryIdOf(first.get());
  std::vector<uint8_t> childId = entryIdOf(child.get());
  // Deletes the folder `id` below `parent`. The ID is taken by non-const reference because
  // DeleteFolder wants a pointer to mutable data.
  auto remove = [](IMAPIFolder* parent, std::vector<uint8_t>& id, ULONG flags) {
    return parent->DeleteFolder(static_cast<ULONG>(id.size()), reinterpret_cast<ENTRYID*>(id.data()), 0, nullptr,
                                flags);
  };
  // The first folder still holds "Child", and without flags a folder with subfolders is not
  // deleted.
  EXPECT_EQ(remove(top, firstId, 0), MAPI_E_HAS_FOLDERS);
  EXPECT_EQ(remove(top, childId, 0), MAPI_E_NOT_FOUND);  // not a direct subfolder

  ComPtr<IMessage> message;
  ASSERT_EQ(child->CreateMessage(nullptr, MAPI_DEFERRED_ERRORS, message.out()), S_OK);
  // The message is saved before the deletion is tried, so that the folder really has content to
  // report.
  ASSERT_EQ(message->SaveChanges(MAPI_DEFERRED_ERRORS), S_OK);
  message.reset();
  EXPECT_EQ(remove(first.get(), childId, 0), MAPI_E_HAS_MESSAGES);
  // The same call as before with DEL_MESSAGES added. Once the child is gone its parent is empty,
  // and the next deletion needs no flags.
  EXPECT_EQ(remove(first.get(), childId, DEL_MESSAGES), S_OK);
  EXPECT_EQ(remove(top, firstId, 0), S_OK);

  // Objects of deleted folders say so.
  SPropTagArray tags{1, {PR_DISPLAY_NAME}};
  ULONG count = 0;
  SPropValue* values = nullptr;
  EXPECT_EQ(child->GetProps(&tags, 0, &count, &values), MAPI_E_OBJECT_DELETED);
  // `again` is the second interface to the first folder, not the one used for the work above. It
  // has to notice the deletion as well.
  EXPECT_EQ(again->SaveChanges(10), MAPI_E_OBJECT_DELETED);
}

TEST_P(OpenStore, PropertySemantics) {
  ComPtr<IMessage> message;
  ASSERT_EQ(store_->ipmSubtree()->CreateMessage(nullptr, MAPI_DEFERRED_ERRORS, message.out()), S_OK);
  PropertyList list(GetParam());
  // The indexes of this list matter below: 0 subject, 1 importance, 2 object, 3 error value, 4
  // entry ID, 5 multi-valued number.
  list.text(propId(PR_SUBJECT), u"Hello");
  list.i4(PR_IMPORTANCE, 2);
  list.i4(makeTag(propId(PR_ATTACH_DATA_OBJ), PT_OBJECT), 0);
  list.i4(makeTag(0x6A00, PT_ERROR), MAPI_E_NOT_FOUND);
  list.binary(PR_ENTRYID, std::vector<uint8_t>(24, 1));
  list.multi<int32_t>(makeTag(0x6A01, PT_MV_LONG | MV_INSTANCE), {7, 8});
  SPropProblemArray* problems = nullptr;
  // The call succeeds although three values are refused. Refusals are reported one by one in
  // `problems`, and the other values are stored.
  ASSERT_EQ(message->SetProps(list.size(), list.data(), &problems), S_OK);
  ASSERT_NE(problems, nullptr);
  std::vector<ULONG> refused;
  for (ULONG i = 0; i < problems->cProblem; ++i) refused.push_back(problems->aProblem[i].ulIndex);
  // An object, an error value and the entry ID cannot be set this way. Index 5 is absent, so the
  // MV_INSTANCE flag in its tag is no reason to refuse a value.
  EXPECT_EQ(refused, (std::vector<ULONG>{2, 3, 4}));
  MAPIFreeBuffer(problems);

  struct {
    ULONG cValues;
    ULONG aulPropTag[4];
  } tags = {4, {makeTag(propId(PR_SUBJECT), PT_UNSPECIFIED), PR_IMPORTANCE, PR_BODY, makeTag(0x6A01, PT_MV_LONG)}};
  ULONG count = 0;
  SPropValue* values = nullptr;
  // A warning and not an error, because PR_BODY was never set. The array is still returned and has
  // a slot for each requested tag, in the order of the request.
  ASSERT_EQ(message->GetProps(reinterpret_cast<SPropTagArray*>(&tags), 0, &count, &values), MAPI_W_ERRORS_RETURNED);
  MapiBuffer<SPropValue> owned(values);
  ASSERT_EQ(count, 4u);
  // PT_UNSPECIFIED asks for the value in its stored type, so the answer carries the text type of
  // the layout under test.
  EXPECT_EQ(values[0].ulPropTag, list.textTag(propId(PR_SUBJECT)));
  EXPECT_EQ(values[1].Value.l, 2);
  // The missing value keeps its property ID, while its type becomes PT_ERROR and its value the
  // reason.
  EXPECT_EQ(values[2].ulPropTag, changeType(PR_BODY, PT_ERROR));
  EXPECT_EQ(values[2].Value.err, MAPI_E_NOT_FOUND);
  ASSERT_EQ(values[3].Value.MVl.cValues, 2u);
  EXPECT_EQ(values[3].Value.MVl.lpValues[1], 8);

  // After the last save the message takes no more changes.
  ASSERT_EQ(message->SaveChanges(MAPI_DEFERRED_ERRORS), S_OK);
  EXPECT_EQ(message->SetProps(list.size(), list.data(), nullptr), MAPI_E_NO_ACCESS);
}

TEST_P(OpenStore, NamedPropertyIds) {
  GUID set = PS_PUBLIC_STRINGS;
  std::u16string keywords = u"NoSuchNameYet";
  MAPINAMEID byName{&set, MNID_STRING, {}};
  byName.Kind.lpwstrName = keywords.data();
  MAPINAMEID byNumber{&set, MNID_ID, {}};
  byNumber.Kind.lID = 0x8501;
  MAPINAMEID* names[2] = {&byName, &byNumber};

  SPropTagArray* tags = nullptr;
  // Without MAPI_CREATE unknown names are not registered. The array comes back all the same, with
  // ID 0 and PT_ERROR in the place of the name, and has to be freed.
  ASSERT_EQ(store_->store()->GetIDsFromNames(2, names, 0, &tags), MAPI_W_ERRORS_RETURNED);
  EXPECT_EQ(tags->aulPropTag[0], makeTag(0, PT_ERROR));
  MAPIFreeBuffer(tags);
  ASSERT_EQ(store_->store()->GetIDsFromNames(2, names, MAPI_CREATE, &tags), S_OK);
  uint16_t nameId = propId(tags->aulPropTag[0]);
  uint16_t numberId = propId(tags->aulPropTag[1]);
  // Named properties have IDs from 0x8000 up, apart from the fixed tags below.
  EXPECT_GE(nameId, 0x8000);
  EXPECT_GE(numberId, 0x8000);
  EXPECT_NE(nameId, numberId);
  // The mapping knows no type. A caller takes the ID and combines it with the type of the value it
  // wants to store.
  EXPECT_EQ(propType(tags->aulPropTag[0]), PT_UNSPECIFIED);
  MAPIFreeBuffer(tags);
  // Any object of the store answers the same IDs.
  ASSERT_EQ(store_->ipmSubtree()->GetIDsFromNames(1, names, 0, &tags), S_OK);
  EXPECT_EQ(propId(tags->aulPropTag[0]), nameId);
  MAPIFreeBuffer(tags);
}

TEST_P(OpenStore, ObjectsOutliveTheirCreators) {
  // An attachment keeps its message alive, a storage its attachment.
  ComPtr<IAttach> attachment;
  ComPtr<IUnknown> storage;
  {
    // Released at the end of this block, while the attachment made from it is used further on.
    ComPtr<IMessage> message;
    ASSERT_EQ(store_->ipmSubtree()->CreateMessage(nullptr, 0, message.out()), S_OK);
    ASSERT_EQ(message->CreateAttach(nullptr, 0, nullptr, attachment.out()), S_OK);
  }
  // With flags 0 nothing is created, and a new attachment has no object data to open. The next
  // call, with flags 11, creates the storage.
  EXPECT_EQ(attachment->OpenProperty(PR_ATTACH_DATA_OBJ, &IID_IStorage, 0, 0, storage.out()), MAPI_E_NOT_FOUND);
  ASSERT_EQ(attachment->OpenProperty(PR_ATTACH_DATA_OBJ, &IID_IStorage, 0, 11, storage.out()), S_OK);
  EXPECT_EQ(attachment->OpenProperty(PR_ATTACH_DATA_BIN, &IID_IStorage, 0, 11, storage.out()), MAPI_E_NO_SUPPORT);
  ComPtr<IUnknown> again;
  // The property itself is fine here, as the call above showed. It is the requested table
  // interface that an attachment's data cannot supply.
  EXPECT_EQ(attachment->OpenProperty(PR_ATTACH_DATA_OBJ, &IID_IMAPITable, 0, 11, again.out()),
            MAPI_E_INTERFACE_NOT_SUPPORTED);
  // Locals are destroyed in reverse order, which would release `storage` before `attachment`. The
  // explicit reset makes the attachment go first.
  attachment.reset();
}

// The generator turns the parameter into the last part of the test name, "Ansi" or "Unicode", so a
// failure shows its layout.
INSTANTIATE_TEST_SUITE_P(Layouts, OpenStore, ::testing::Values(false, true),
                         [](const ::testing::TestParamInfo<bool>& param) { return param.param ? "Unicode" : "Ansi"; });

}  // namespace
}  // namespace veltra::mapi
