// The output store: temporary profiles and their names, replacing the file at
// the output path (and refusing anything that is not a regular file), the
// service configuration of both providers, the standard folders, the
// process-wide folder numbering, and empty volumes that the independent
// readers and tools/pstcheck accept.
#include "engine/output/output_store.h"

#include <gtest/gtest.h>
#include <sys/resource.h>
#include <sys/stat.h>
#include <unistd.h>

#include <csignal>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <string>
#include <vector>

#include "engine/mapi/mapi.h"
#include "engine/mapi/new_pst_store.h"
#include "engine/output/folder_names.h"
#include "engine/output/folder_operations.h"
#include "engine/output/standard_folders.h"
#include "engine/output/temporary_profile.h"
#include "engine/prop/mapi_memory.h"
#include "engine/prop/property_tags.h"
#include "tests/support/corpus.h"

namespace veltra::output {
namespace {

namespace fs = std::filesystem;
using mapi::ComPtr;
using prop::HRESULT;
using prop::ULONG;
using pelorin::test::ScratchDir;

constexpr uint8_t kAnsi = 0x20;
constexpr uint8_t kUnicode = 0x40;

std::string profileName(int number) {
  std::string digits = std::to_string(number);
  return "PstLoadTmp" + std::string(digits.size() < 3 ? 3 - digits.size() : 0, '0') + digits;
}

// Keeps the messaging layer initialised for the whole test, so profiles the
// test makes outlive the output store's own shutdown; the last
// uninitialisation forgets them all.
class OutputStoreTest : public ::testing::Test {
 protected:
  void SetUp() override {
    ASSERT_EQ(mapi::MAPIInitialize(nullptr), prop::S_OK);
    ASSERT_EQ(mapi::MAPIAdminProfiles(0, profiles_.out()), prop::S_OK);
    ASSERT_TRUE(store_.initialiseMapi());
  }
  void TearDown() override {
    store_.shutdown();
    profiles_.reset();
    mapi::MAPIUninitialize();
  }

  void takeProfiles(int first, int last) {
    for (int i = first; i <= last; ++i) ASSERT_EQ(profiles_->CreateProfile(profileName(i).c_str(), "", 0, 0), prop::S_OK);
  }
  // Probes by trying to create the profile, which is removed again.
  bool profileExists(const std::string& name) {
    HRESULT result = profiles_->CreateProfile(name.c_str(), "", 0, 0);
    if (result == prop::S_OK) profiles_->DeleteProfile(name.c_str(), 0);
    return result == prop::MAPI_E_NO_ACCESS;
  }
  bool openVolume(const fs::path& path, uint8_t format = kUnicode, const std::string& password = "") {
    return store_.open(path.string(), prop::PSTF_NO_ENCRYPTION, "Recovered Personal Folder", password, format);
  }
  mapi::IMAPIFolder* folder(ULONG tag) {
    mapi::IMAPIFolder* found = nullptr;
    return store_.findFolder(tag, &found) ? found : nullptr;
  }

  ScratchDir scratch_;
  ComPtr<mapi::IProfAdmin> profiles_;
  OutputStore store_;
};

bool isPstFile(const fs::path& path) {
  std::ifstream in(path, std::ios::binary);
  char magic[4] = {};
  in.read(magic, 4);
  return in && std::memcmp(magic, "!BDN", 4) == 0;
}

TEST_F(OutputStoreTest, TakesTheFirstFreeProfileNameAndRemovesItOnClose) {
  struct Case {
    int taken;     // PstLoadTmp000 up to this one exist beforehand (-1: none)
    int expected;  // the name the volume's profile gets
  };
  for (const Case& c : {Case{-1, 0}, Case{4, 5}, Case{998, 999}}) {
    SCOPED_TRACE(c.taken);
    takeProfiles(0, c.taken);
    const fs::path path = scratch_ / ("volume" + std::to_string(c.expected) + ".pst");
    ASSERT_TRUE(openVolume(path));
    EXPECT_TRUE(profileExists(profileName(c.expected)));
    if (c.expected < 999) {
      EXPECT_FALSE(profileExists(profileName(c.expected + 1)));
    }
    store_.close();
    EXPECT_FALSE(profileExists(profileName(c.expected)));
    EXPECT_TRUE(isPstFile(path));
    for (int i = 0; i <= c.taken; ++i) ASSERT_EQ(profiles_->DeleteProfile(profileName(i).c_str(), 0), prop::S_OK);
  }
}

TEST_F(OutputStoreTest, AllProfileNamesTakenFailsOpenWithoutLeakingTheProfileState) {
  takeProfiles(0, 999);
  const fs::path path = scratch_ / "none.pst";
  EXPECT_FALSE(openVolume(path));
  EXPECT_FALSE(fs::exists(path));
  char* name = nullptr;
  char* password = nullptr;
  EXPECT_EQ(createTemporaryProfile(path.string(), 0, "x", "", true, &name, &password), prop::MAPI_E_NO_ACCESS);
  EXPECT_EQ(name, nullptr);
  EXPECT_EQ(password, nullptr);
  store_.close();  // nothing left to release

  // The failed attempts left no profile administration behind: with one name
  // free again the next volume opens.
  ASSERT_EQ(profiles_->DeleteProfile(profileName(500).c_str(), 0), prop::S_OK);
  ASSERT_TRUE(openVolume(path));
  EXPECT_TRUE(profileExists(profileName(500)));
}

TEST_F(OutputStoreTest, ReplacesAnExistingFileWhenCompleteButNeverTheTargetOfALink) {
  const fs::path path = scratch_ / "old.pst";
  std::ofstream(path) << std::string(300000, 'x');
  ASSERT_TRUE(openVolume(path));
  // The size is the new file's, while the old one stays until the close.
  EXPECT_LT(store_.fileSize(), 300000u);
  EXPECT_EQ(fs::file_size(path), 300000u);
  store_.close();
  EXPECT_TRUE(isPstFile(path));
  EXPECT_EQ(store_.fileSize(), 0u);  // nothing open

  // A link to a regular file is replaced by the new file; the file it points
  // to keeps its content.
  const fs::path kept = scratch_ / "kept.txt";
  std::ofstream(kept) << "keep me";
  const fs::path link = scratch_ / "link.pst";
  fs::create_symlink(kept, link);
  ASSERT_TRUE(openVolume(link));
  store_.close();
  EXPECT_FALSE(fs::is_symlink(link));
  EXPECT_TRUE(isPstFile(link));
  std::ifstream in(kept);
  std::string text;
  std::getline(in, text);
  EXPECT_EQ(text, "keep me");
}

TEST_F(OutputStoreTest, AnythingButARegularFileAtThePathFailsAndIsLeftAlone) {
  const fs::path directory = scratch_ / "dir.pst";
  fs::create_directory(directory);
  std::ofstream(directory / "inside") << "x";
  const fs::path linkToDirectory = scratch_ / "dirlink.pst";
  fs::create_symlink(directory, linkToDirectory);
  const fs::path linkToDevice = scratch_ / "devlink.pst";
  fs::create_symlink("/dev/null", linkToDevice);
  struct Case {
    fs::path path;
    std::string reason;
  };
  const Case cases[] = {
      {directory, std::strerror(EISDIR)},
      {linkToDirectory, std::strerror(EISDIR)},
      {"/dev/null", "Not a regular file"},
      {linkToDevice, "Not a regular file"},
      {scratch_ / "missing" / "out.pst", std::strerror(ENOENT)},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.path);
    EXPECT_FALSE(openVolume(c.path));
    EXPECT_EQ(store_.lastError(), c.reason);
  }
  EXPECT_TRUE(fs::is_regular_file(directory / "inside"));
  EXPECT_TRUE(fs::is_symlink(linkToDirectory));
  EXPECT_TRUE(fs::is_character_file("/dev/null"));
  EXPECT_TRUE(fs::is_symlink(linkToDevice));

  // A later volume on a sound path opens and clears the reason.
  ASSERT_TRUE(openVolume(scratch_ / "fine.pst"));
  EXPECT_EQ(store_.lastError(), "");
}

TEST_F(OutputStoreTest, UnwritableDirectoryGivesTheSystemsReason) {
  if (::geteuid() == 0) GTEST_SKIP() << "permissions do not bind the superuser";
  const fs::path locked = scratch_ / "locked";
  fs::create_directory(locked);
  fs::permissions(locked, fs::perms::owner_read | fs::perms::owner_exec);
  EXPECT_FALSE(openVolume(locked / "out.pst"));
  EXPECT_EQ(store_.lastError(), std::strerror(EACCES));
  fs::permissions(locked, fs::perms::owner_all);
}

TEST_F(OutputStoreTest, FileThatCannotBeWrittenGivesTheSystemsReason) {
  // A file-size limit below the trial write refuses it for every user.
  struct rlimit old {};
  ASSERT_EQ(::getrlimit(RLIMIT_FSIZE, &old), 0);
  void (*oldHandler)(int) = std::signal(SIGXFSZ, SIG_IGN);
  struct rlimit tiny = old;
  tiny.rlim_cur = 1000;
  ASSERT_EQ(::setrlimit(RLIMIT_FSIZE, &tiny), 0);
  const fs::path path = scratch_ / "limited.pst";
  const bool opened = openVolume(path);
  ::setrlimit(RLIMIT_FSIZE, &old);
  std::signal(SIGXFSZ, oldHandler);
  EXPECT_FALSE(opened);
  EXPECT_EQ(store_.lastError(), std::strerror(EFBIG));
  EXPECT_FALSE(fs::exists(path));
}

// Reads back a value block from serviceConfiguration.
struct Configuration {
  ULONG count = 0;
  prop::MapiBuffer<prop::SPropValue> values;
};

TEST(ServiceConfiguration, UnicodeProviderGetsNameAndPathOnlyAnsiProviderAllSix) {
  Configuration unicode;
  ASSERT_EQ(serviceConfiguration("/out/a.pst", prop::PSTF_NO_ENCRYPTION, "Store", "new", "", true, &unicode.count,
                                 unicode.values.out()),
            prop::S_OK);
  ASSERT_EQ(unicode.count, 2u);
  EXPECT_EQ(unicode.values[0].ulPropTag, 0x3001001Eu);
  EXPECT_STREQ(unicode.values[0].Value.lpszA, "Store");
  EXPECT_EQ(unicode.values[1].ulPropTag, 0x6700001Eu);
  EXPECT_STREQ(unicode.values[1].Value.lpszA, "/out/a.pst");

  Configuration ansi;
  ASSERT_EQ(serviceConfiguration("/out/b.pst", prop::PSTF_NO_ENCRYPTION, "Store", "new", "", false, &ansi.count,
                                 ansi.values.out()),
            prop::S_OK);
  ASSERT_EQ(ansi.count, 6u);
  const ULONG tags[] = {0x3001001E, 0x6700001E, 0x6701000B, 0x67020003, 0x6704001E, 0x6703001E};
  for (ULONG i = 0; i < 6; ++i) EXPECT_EQ(ansi.values[i].ulPropTag, tags[i]) << i;
  EXPECT_STREQ(ansi.values[1].Value.lpszA, "/out/b.pst");
  EXPECT_EQ(ansi.values[2].Value.b, 1);
  EXPECT_EQ(ansi.values[3].Value.ul, prop::PSTF_NO_ENCRYPTION);
  EXPECT_STREQ(ansi.values[4].Value.lpszA, "new");
  EXPECT_STREQ(ansi.values[5].Value.lpszA, "");
}

TEST_F(OutputStoreTest, OnlyTheAnsiProviderIsGivenTheNewPassword) {
  // The provider offers no password protection, so only the store whose
  // configuration carries the password refuses it.
  EXPECT_TRUE(openVolume(scratch_ / "u.pst", kUnicode, "secret"));
  EXPECT_FALSE(openVolume(scratch_ / "a.pst", kAnsi, "secret"));
  EXPECT_TRUE(openVolume(scratch_ / "a.pst", kAnsi, ""));
}

unsigned long numberAfter(const std::string& name, const std::string& prefix) {
  EXPECT_EQ(name.rfind(prefix, 0), 0u) << name;
  return std::stoul(name.substr(prefix.size()));
}

TEST_F(OutputStoreTest, FolderNumberingContinuesAcrossVolumes) {
  ASSERT_TRUE(openVolume(scratch_ / "one.pst"));
  const unsigned long lost = numberAfter(nextLostFolderName(), "Recovered_Folder");
  ComPtr<mapi::IMAPIFolder> group(store_.createGroupFolder());
  ASSERT_TRUE(group);
  const unsigned long groupNumber = numberAfter(mapiStringProperty(group.get(), 0x3001), "Recovered_Group");
  group.reset();

  ASSERT_TRUE(openVolume(scratch_ / "two.pst"));
  EXPECT_EQ(nextLostFolderName(), "Recovered_Folder" + std::to_string(lost + 1));
  group = ComPtr<mapi::IMAPIFolder>(store_.createGroupFolder());
  ASSERT_TRUE(group);
  EXPECT_EQ(mapiStringProperty(group.get(), 0x3001), "Recovered_Group" + std::to_string(groupNumber + 1));
  EXPECT_EQ(nextGroupFolderName(), "Recovered_Group" + std::to_string(groupNumber + 2));
}

TEST(LostFolderName, RecognisesThePrefixFollowedByADecimalNumber) {
  const struct {
    const char* name;
    bool lost;
  } cases[] = {
      {"Recovered_Folder", false},     {"Recovered_Folder12a", false},  {"recovered_folder3", false},
      {"Recovered_Folder007", true},   {"Recovered_Folder1", true},     {"Recovered_Folder 1", false},
      {"Recovered_Folder-1", false},   {"Recovered_Folder+1", false},   {"Recovered_Group1", false},
      {"Recovered_Folde", false},      {"", false},                     {"Recovered_Folder18446744073709551615", true},
      {"Recovered_Folder18446744073709551616", false},
  };
  for (const auto& c : cases) EXPECT_EQ(isLostFolderText(c.name), c.lost) << c.name;
  EXPECT_FALSE(isLostFolderName(nullptr));
}

TEST_F(OutputStoreTest, GroupAndLostFoldersInTheStore) {
  for (uint8_t format : {kAnsi, kUnicode}) {
    SCOPED_TRACE(int(format));
    ASSERT_TRUE(openVolume(scratch_ / "groups.pst", format));
    mapi::IMAPIFolder* subtree = folder(prop::PR_IPM_SUBTREE_ENTRYID);
    ASSERT_NE(subtree, nullptr);
    ComPtr<mapi::IMAPIFolder> lost;
    ASSERT_EQ(subtree->CreateFolder(mapi::FOLDER_GENERIC, nextLostFolderName().c_str(), nullptr, nullptr, 0,
                                    lost.out()),
              prop::S_OK);
    EXPECT_TRUE(isLostFolderName(lost.get()));
    EXPECT_FALSE(isLostFolderName(folder(prop::PR_IPM_INBOX_ENTRYID)));

    ComPtr<mapi::IMAPIFolder> group(store_.createGroupFolder());
    ASSERT_TRUE(group);
    EXPECT_FALSE(isLostFolderName(group.get()));
    EXPECT_TRUE(store_.deleteGroupFolder(group.get()));
    EXPECT_FALSE(store_.deleteGroupFolder(group.get()));  // already gone
    EXPECT_FALSE(store_.deleteGroupFolder(nullptr));
  }
  store_.close();
  EXPECT_EQ(store_.createGroupFolder(), nullptr);
}

TEST_F(OutputStoreTest, FileSizeFollowsSavedMessages) {
  ASSERT_TRUE(openVolume(scratch_ / "size.pst", kAnsi));
  const uint64_t before = store_.fileSize();
  mapi::IMAPIFolder* inbox = folder(prop::PR_IPM_INBOX_ENTRYID);
  ASSERT_NE(inbox, nullptr);
  const std::string body(200000, 'b');
  for (int i = 0; i < 3; ++i) {
    ComPtr<mapi::IMessage> message;
    ASSERT_EQ(inbox->CreateMessage(nullptr, mapi::MAPI_DEFERRED_ERRORS, message.out()), prop::S_OK);
    prop::SPropValue value{};
    value.ulPropTag = prop::PR_BODY_A;
    value.Value.lpszA = const_cast<char*>(body.c_str());
    ASSERT_EQ(message->SetProps(1, &value, nullptr), prop::S_OK);
    ASSERT_EQ(message->SaveChanges(0), prop::S_OK);
  }
  EXPECT_GT(store_.fileSize(), before + 3 * 100000);
}

TEST_F(OutputStoreTest, DefaultStoreOfASession) {
  // A profile without a configured service has no message store.
  ASSERT_EQ(profiles_->CreateProfile("Empty", "", 0, 0), prop::S_OK);
  ComPtr<mapi::IMAPISession> session;
  ASSERT_EQ(mapi::MAPILogonEx(0, "Empty", "", 0x32, session.out()), prop::S_OK);
  ULONG size = 0;
  mapi::ENTRYID* entryId = nullptr;
  EXPECT_EQ(findDefaultStore(session.get(), &size, &entryId), static_cast<HRESULT>(0x800B0001));
  EXPECT_EQ(entryId, nullptr);
  EXPECT_EQ(findDefaultStore(nullptr, &size, &entryId), mapi::E_FAIL);

  ASSERT_TRUE(openVolume(scratch_ / "default.pst"));
  ComPtr<mapi::IMAPISession> volume;
  ASSERT_EQ(mapi::MAPILogonEx(0, profileName(0).c_str(), "", 0x32, volume.out()), prop::S_OK);
  ASSERT_EQ(findDefaultStore(volume.get(), &size, &entryId), prop::S_OK);
  prop::MapiBuffer<mapi::ENTRYID> owned(entryId);
  ComPtr<mapi::IMsgStore> store;
  EXPECT_EQ(volume->OpenMsgStore(0, size, entryId, nullptr, mapi::MDB_WRITE, store.out()), prop::S_OK);
}

// The standard folders kept from what HrValidateIPMSubtree answers, with its
// PR_VALID_FOLDER_MASK changed or removed.
TEST(StandardFolders, FoldersMarkedInvalidAreDropped) {
  ScratchDir scratch;
  std::string error;
  auto pst = mapi::NewPstStore::create((scratch / "s.pst").string(), true, "S", &error);
  ASSERT_TRUE(pst) << error;
  ULONG count = 0;
  prop::MapiBuffer<prop::SPropValue> values;
  ASSERT_EQ(mapi::HrValidateIPMSubtree(pst->store(), 3, &count, values.out(), nullptr), prop::S_OK);
  prop::SPropValue* mask = nullptr;
  for (ULONG i = 0; i < count; ++i) {
    if (values[i].ulPropTag == prop::PR_VALID_FOLDER_MASK) mask = &values[i];
  }
  ASSERT_NE(mask, nullptr);
  EXPECT_EQ(openStandardFolders(pst->store(), count, values.get()).size(), 8u);

  mask->Value.ul &= ~prop::FOLDER_VIEWS_VALID;
  FolderMap withoutViews = openStandardFolders(pst->store(), count, values.get());
  EXPECT_EQ(withoutViews.size(), 7u);
  EXPECT_EQ(withoutViews.count(prop::PR_VIEWS_ENTRYID), 0u);
  EXPECT_EQ(withoutViews.count(prop::PR_IPM_SUBTREE_ENTRYID), 1u);
  EXPECT_EQ(withoutViews.count(prop::PR_IPM_INBOX_ENTRYID), 1u);

  // Without a mask every folder that opens is kept; an entry ID that does
  // not open is skipped.
  mask->ulPropTag = prop::PR_DISPLAY_NAME;
  values[count - 1].Value.bin.cb = 3;
  FolderMap unmasked = openStandardFolders(pst->store(), count, values.get());
  EXPECT_EQ(unmasked.size(), 7u);
  EXPECT_EQ(unmasked.count(values[count - 1].ulPropTag), 0u);
}

int run(const std::string& command) { return std::system((command + " > /dev/null 2>&1").c_str()); }

std::string quoted(const fs::path& path) { return "'" + path.string() + "'"; }

std::string readAll(const fs::path& path) {
  std::ifstream in(path, std::ios::binary);
  return std::string(std::istreambuf_iterator<char>(in), {});
}

// Every path below `root`, as text.
std::string listing(const fs::path& root) {
  std::string all;
  for (const auto& entry : fs::recursive_directory_iterator(root)) all += entry.path().string() + "\n";
  return all;
}

TEST_F(OutputStoreTest, EmptyVolumeIsAValidStoreInBothLayouts) {
  PELORIN_REQUIRE_PROGRAM("pffexport");
  PELORIN_REQUIRE_PROGRAM("readpst");
  const fs::path checker = pelorin::test::toolPath("pstcheck");
  ASSERT_TRUE(fs::exists(checker)) << checker;
  for (uint8_t format : {kAnsi, kUnicode}) {
    SCOPED_TRACE(int(format));
    const fs::path path = scratch_ / (format == kUnicode ? "unicode.pst" : "ansi.pst");
    ASSERT_TRUE(store_.open(path.string(), prop::PSTF_NO_ENCRYPTION, "Recovered Offline Folder", "", format));
    EXPECT_EQ(store_.unicode(), format == kUnicode);
    EXPECT_EQ(store_.inboxName(), "Inbox");
    for (ULONG tag : {prop::PR_IPM_SUBTREE_ENTRYID, prop::PR_IPM_INBOX_ENTRYID, prop::PR_IPM_OUTBOX_ENTRYID,
                      prop::PR_IPM_WASTEBASKET_ENTRYID, prop::PR_IPM_SENTMAIL_ENTRYID, prop::PR_VIEWS_ENTRYID,
                      prop::PR_COMMON_VIEWS_ENTRYID, prop::PR_FINDER_ENTRYID}) {
      EXPECT_NE(folder(tag), nullptr) << std::hex << tag;
    }
    store_.close();

    const std::string header = readAll(path).substr(0, 16);
    const unsigned version = uint8_t(header[10]) | uint8_t(header[11]) << 8;
    if (format == kUnicode) {
      EXPECT_GE(version, 23u);
    } else {
      EXPECT_LE(version, 15u);
    }

    EXPECT_EQ(run(quoted(checker) + " " + quoted(path)), 0) << "pstcheck";

    const fs::path exported = scratch_ / (path.stem().string() + "-pff");
    ASSERT_EQ(run("pffexport -q -t " + quoted(exported) + " " + quoted(path)), 0);
    const std::string exportedTree = listing(exported.string() + ".export");
    for (const char* name : {"Inbox", "Outbox", "Sent Items", "Deleted Items"}) {
      EXPECT_NE(exportedTree.find(std::string("/") + name + "\n"), std::string::npos) << name << "\n" << exportedTree;
    }

    const fs::path readpstOut = scratch_ / (path.stem().string() + "-readpst");
    fs::create_directory(readpstOut);
    ASSERT_EQ(run("readpst -j 0 -D -S -o " + quoted(readpstOut) + " " + quoted(path)), 0);
    EXPECT_TRUE(fs::is_directory(readpstOut / "Recovered Offline Folder")) << listing(readpstOut);
  }
}

}  // namespace
}  // namespace veltra::output
