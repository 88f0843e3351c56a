// The output store: replacing the file at the output path (and refusing
// anything that is not a regular file), the standard folders, the folder
// numbering of each recovery, and empty volumes that the independent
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

#include "engine/output/folder_names.h"
#include "engine/output/folder_operations.h"
#include "engine/prop/property_tags.h"
#include "engine/pst/folder.h"
#include "engine/pst/message.h"
#include "engine/pst/store.h"
#include "tests/support/corpus.h"

namespace veltra::output {
namespace {

namespace fs = std::filesystem;
using prop::ULONG;
using pelorin::test::ScratchDir;

constexpr OutputKind kAnsi = OutputKind::Ansi;
constexpr OutputKind kUnicode = OutputKind::Unicode;

class OutputStoreTest : public ::testing::Test {
 protected:
  bool openVolume(const fs::path& path, OutputKind kind = kUnicode) {
    return store_.open(path.string(), "Recovered Personal Folder", kind);
  }

  ScratchDir scratch_;
  OutputStore store_;
};

bool isPstFile(const fs::path& path) {
  std::ifstream in(path, std::ios::binary);
  char magic[4] = {};
  in.read(magic, 4);
  return in && std::memcmp(magic, "!BDN", 4) == 0;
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

// Each OutputStore numbers its folders from 1, across its volumes; a number
// is used only by a folder that keeps it and is free again when that folder
// goes, so the names left run without gaps.
TEST_F(OutputStoreTest, FolderNumbersStartAtOneForEachStoreAndLeaveNoGaps) {
  for (int recovery = 0; recovery < 2; ++recovery) {
    SCOPED_TRACE(recovery);
    OutputStore store;
    ASSERT_TRUE(store.open((scratch_ / "one.pst").string(), "Recovered Personal Folder", kUnicode));
    pst::PstFolder* subtree = store.folder(prop::PR_IPM_SUBTREE_ENTRYID);
    ASSERT_NE(subtree, nullptr);
    // A lost folder that takes a name of its own uses no number.
    pst::PstFolder* named = store.createLostFolder(subtree);
    ASSERT_NE(named, nullptr);
    EXPECT_EQ(folderDisplayName(named), "Recovered_Folder1");
    prop::SPropValue name{};
    name.ulPropTag = prop::PR_DISPLAY_NAME_A;
    name.Value.lpszA = const_cast<char*>("Projects");
    ASSERT_EQ(named->setProperty(name), prop::S_OK);
    store.lostFolderNamed(named);
    pst::PstFolder* lost = store.createLostFolder(subtree);
    ASSERT_NE(lost, nullptr);
    EXPECT_EQ(folderDisplayName(lost), "Recovered_Folder1");
    store.lostFolderNamed(lost);
    // A folder below it takes the next number, and gives it back when it goes.
    pst::PstFolder* inner = store.createLostFolder(lost);
    store.lostFolderNamed(inner);
    EXPECT_EQ(folderDisplayName(inner), "Recovered_Folder2");
    EXPECT_TRUE(store.removeEmptyFolder(inner));
    pst::PstFolder* second = store.createLostFolder(subtree);
    EXPECT_EQ(folderDisplayName(second), "Recovered_Folder2");
    store.lostFolderNamed(second);

    pst::PstFolder* group = store.createGroupFolder();
    ASSERT_NE(group, nullptr);
    EXPECT_EQ(folderDisplayName(group), "Recovered_Group1");
    EXPECT_TRUE(store.removeEmptyFolder(group));
    group = store.createGroupFolder();
    ASSERT_NE(group, nullptr);
    EXPECT_EQ(folderDisplayName(group), "Recovered_Group1");

    // The next volume of the same recovery goes on from there: the folders
    // of the first keep their numbers.
    ASSERT_TRUE(store.open((scratch_ / "two.pst").string(), "Recovered Personal Folder", kUnicode));
    subtree = store.folder(prop::PR_IPM_SUBTREE_ENTRYID);
    EXPECT_EQ(folderDisplayName(store.createLostFolder(subtree)), "Recovered_Folder3");
    group = store.createGroupFolder();
    ASSERT_NE(group, nullptr);
    EXPECT_EQ(folderDisplayName(group), "Recovered_Group2");
    EXPECT_TRUE(store.removeEmptyFolder(group));
    EXPECT_EQ(folderDisplayName(store.createGroupFolder()), "Recovered_Group2");
  }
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
  for (OutputKind kind : {kAnsi, kUnicode}) {
    SCOPED_TRACE(int(kind));
    ASSERT_TRUE(openVolume(scratch_ / "groups.pst", kind));
    pst::PstFolder* subtree = store_.folder(prop::PR_IPM_SUBTREE_ENTRYID);
    ASSERT_NE(subtree, nullptr);
    pst::PstFolder* lost = store_.createLostFolder(subtree);
    ASSERT_NE(lost, nullptr);
    EXPECT_TRUE(isLostFolderName(lost));
    EXPECT_FALSE(isLostFolderName(store_.folder(prop::PR_IPM_INBOX_ENTRYID)));

    // A group folder goes only while it is empty.
    pst::PstFolder* group = store_.createGroupFolder();
    ASSERT_NE(group, nullptr);
    EXPECT_FALSE(isLostFolderName(group));
    ASSERT_NE(group->createFolder("inner", false), nullptr);
    EXPECT_FALSE(deleteEmptyFolder(group));
    ASSERT_EQ(group->deleteFolder(group->subfolders().front()->nid()), prop::S_OK);
    const uint32_t groupNid = group->nid();
    EXPECT_TRUE(deleteEmptyFolder(group));
    EXPECT_EQ(store_.pstStore()->findFolder(groupNid), nullptr);
    EXPECT_FALSE(deleteEmptyFolder(nullptr));
    EXPECT_FALSE(deleteEmptyFolder(&store_.pstStore()->rootFolder()));  // it has no parent
  }
  store_.close();
  EXPECT_EQ(store_.createGroupFolder(), nullptr);
}

TEST_F(OutputStoreTest, FileSizeFollowsSavedMessages) {
  ASSERT_TRUE(openVolume(scratch_ / "size.pst", kAnsi));
  const uint64_t before = store_.fileSize();
  pst::PstFolder* inbox = store_.folder(prop::PR_IPM_INBOX_ENTRYID);
  ASSERT_NE(inbox, nullptr);
  const std::string body(200000, 'b');
  for (int i = 0; i < 3; ++i) {
    std::unique_ptr<pst::PstMessage> message = inbox->createMessage(false);
    prop::SPropValue value{};
    value.ulPropTag = prop::PR_BODY_A;
    value.Value.lpszA = const_cast<char*>(body.c_str());
    ASSERT_EQ(message->setProperty(value), prop::S_OK);
    ASSERT_EQ(message->save(), prop::S_OK);
  }
  EXPECT_GT(store_.fileSize(), before + 3 * 100000);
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
  for (OutputKind format : {kAnsi, kUnicode}) {
    SCOPED_TRACE(int(format));
    const fs::path path = scratch_ / (format == kUnicode ? "unicode.pst" : "ansi.pst");
    ASSERT_TRUE(store_.open(path.string(), "Recovered Offline Folder", format));
    EXPECT_EQ(store_.unicode(), format == kUnicode);
    EXPECT_EQ(store_.inboxName(), "Inbox");
    for (ULONG tag : {prop::PR_IPM_SUBTREE_ENTRYID, prop::PR_IPM_INBOX_ENTRYID, prop::PR_IPM_OUTBOX_ENTRYID,
                      prop::PR_IPM_WASTEBASKET_ENTRYID, prop::PR_IPM_SENTMAIL_ENTRYID, prop::PR_VIEWS_ENTRYID,
                      prop::PR_COMMON_VIEWS_ENTRYID, prop::PR_FINDER_ENTRYID}) {
      EXPECT_NE(store_.folder(tag), nullptr) << std::hex << tag;
    }
    store_.close();

    // A Unicode volume takes the mail client's default block encoding
    // (permutation, 1), an ANSI volume none (0).
    const std::string header = readAll(path).substr(0, 520);
    const unsigned version = uint8_t(header[10]) | uint8_t(header[11]) << 8;
    if (format == kUnicode) {
      EXPECT_GE(version, 23u);
      EXPECT_EQ(header[513], 1);
    } else {
      EXPECT_LE(version, 15u);
      EXPECT_EQ(header[461], 0);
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
