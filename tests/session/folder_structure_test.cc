// Structures that damage or a hostile writer made deep or circular: a chain
// of folders far deeper than the folder walk goes, parent relations that run
// in circles (pairs of folders that are each other's parents, folders that
// are their own parents), and attached messages nested past the depth the
// recovery follows. The recovery must end and write every message of the
// folders, the deep ones through the lost-and-found pass, and the attached
// messages down to its depth.
#include <algorithm>
#include <map>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "engine/session/item_recovery.h"
#include "tests/support/corpus.h"
#include "tests/support/crafted_store.h"
#include "tests/support/exported_store.h"
#include "tests/support/recovery_harness.h"

namespace pelorin::test {
namespace {

// The names RunRecovery logged as recovered with `prefix` (the subjects of
// messages by default), sorted.
std::vector<std::string> recoveredSubjects(const RecoveryHarness& harness,
                                           const std::string& prefix = "Recover message '") {
  std::vector<std::string> subjects;
  const std::string suffix = "' ...";
  for (const std::string& line : harness.texts(VELTRA_CB_LOG_LINE)) {
    if (line.rfind(prefix, 0) == 0 && line.size() >= prefix.size() + suffix.size()) {
      subjects.push_back(line.substr(prefix.size(), line.size() - prefix.size() - suffix.size()));
    }
  }
  std::sort(subjects.begin(), subjects.end());
  return subjects;
}

std::vector<std::string> levelSubjects(uint32_t count) {
  std::vector<std::string> subjects;
  for (uint32_t level = 1; level <= count; ++level) subjects.push_back("Level " + std::to_string(level));
  std::sort(subjects.begin(), subjects.end());
  return subjects;
}

class FolderStructure : public ::testing::Test {
 protected:
  void recover(const std::filesystem::path& source) {
    RecoveryRequest request;
    request.source = source.string();
    request.output = (scratch / "out.pst").string();
    request.optionWord = kFirstStartOptions;
    harness.run(request);
  }

  ScratchDir scratch;
  RecoveryHarness harness;
};

TEST_F(FolderStructure, ChainFarDeeperThanTheWalkKeepsEveryMessage) {
  constexpr uint32_t kDepth = 3 * veltra::session::kMaxFolderDepth + 50;
  const std::filesystem::path source = scratch / "chain.pst";
  ASSERT_TRUE(crafted::writeFolderChain(source.string(), kDepth, true));
  recover(source);
  EXPECT_TRUE(harness.texts(VELTRA_CB_ERROR_TEXT).empty());
  EXPECT_EQ(recoveredSubjects(harness), levelSubjects(kDepth));
  // Every folder holds its message, so every folder is written too.
  std::vector<std::string> folders = recoveredSubjects(harness, "Recover folder '");
  folders.erase(std::remove_if(folders.begin(), folders.end(),
                               [](const std::string& name) { return name.rfind("Level ", 0) != 0; }),
                folders.end());
  EXPECT_EQ(folders, levelSubjects(kDepth));
}

TEST_F(FolderStructure, ParentsInCirclesEndAndKeepEveryMessage) {
  constexpr uint32_t kFolders = 12;
  const std::filesystem::path source = scratch / "loops.pst";
  std::vector<uint32_t> nids;
  ASSERT_TRUE(crafted::writeFolderChain(source.string(), kFolders, true, &nids));
  ASSERT_EQ(nids.size(), kFolders);
  std::map<uint32_t, uint32_t> parents;
  for (size_t i = 0; i + 1 < nids.size(); i += 2) {
    parents[nids[i]] = nids[i + 1];
    parents[nids[i + 1]] = nids[i];
  }
  for (size_t i = 0; i < nids.size(); i += 3) parents[nids[i]] = nids[i];
  crafted::StoreImage image(source.string());
  image.setParents(parents);
  ASSERT_TRUE(image.save(source.string()));
  recover(source);
  EXPECT_TRUE(harness.texts(VELTRA_CB_ERROR_TEXT).empty());
  EXPECT_EQ(recoveredSubjects(harness), levelSubjects(kFolders));
}

// The nest is followed down to the bound; the messages below it are written
// by the lost-and-found pass as messages of their own.
TEST_F(FolderStructure, AttachedMessagesNestedPastTheBoundEndAtItAndKeepTheRest) {
  constexpr uint32_t kFollowed = veltra::session::kMaxEmbeddedMessageDepth + 1;
  constexpr uint32_t kLevels = kFollowed + 7;
  const std::filesystem::path source = scratch / "nest.pst";
  ASSERT_TRUE(crafted::writeNestedMessages(source.string(), kLevels));
  recover(source);
  EXPECT_TRUE(harness.texts(VELTRA_CB_ERROR_TEXT).empty());
  std::vector<std::string> ownMessages = recoveredSubjects(harness);
  ownMessages.erase(std::remove(ownMessages.begin(), ownMessages.end(), ""), ownMessages.end());
  std::vector<std::string> expected{"Nested 1"};
  for (uint32_t level = kFollowed + 1; level <= kLevels; ++level) expected.push_back("Nested " + std::to_string(level));
  std::sort(expected.begin(), expected.end());
  EXPECT_EQ(ownMessages, expected);

  PELORIN_REQUIRE_PROGRAM("pffexport");
  const ExportedStore output = exportStore(scratch / "out.pst", scratch / "export");
  ASSERT_TRUE(output.opened);
  const auto top = std::find_if(output.items.begin(), output.items.end(),
                                [](const ExportedItem& item) { return item.subject == "Nested 1"; });
  ASSERT_NE(top, output.items.end());
  uint32_t levels = 1;
  for (const ExportedItem* item = &*top; item->attachedMessages.size() == 1; item = &item->attachedMessages[0]) {
    ++levels;
    EXPECT_EQ(item->attachedMessages[0].subject, "Nested " + std::to_string(levels));
  }
  EXPECT_EQ(levels, kFollowed);
}

}  // namespace
}  // namespace pelorin::test
