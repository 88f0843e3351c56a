// Folder trees that damage or a hostile writer made: a chain of folders far
// deeper than the folder walk goes, and parent relations that run in
// circles (pairs of folders that are each other's parents, folders that are
// their own parents). The recovery must end and write every message, the
// deep ones through the lost-and-found pass.
#include <algorithm>
#include <map>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "engine/session/item_recovery.h"
#include "tests/support/corpus.h"
#include "tests/support/crafted_store.h"
#include "tests/support/recovery_harness.h"

namespace pelorin::test {
namespace {

// The subjects of the messages RunRecovery logged as recovered.
std::vector<std::string> recoveredSubjects(const RecoveryHarness& harness) {
  std::vector<std::string> subjects;
  const std::string prefix = "Recover message '", suffix = "' ...";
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

}  // namespace
}  // namespace pelorin::test
