// What a recovery clears beside its output before it writes: the lock file
// and hidden volume files of a run that died, and nothing else: not the
// hidden file a live writer holds, not another output's, not a user's file.
#include <fcntl.h>
#include <sys/file.h>
#include <unistd.h>

#include <algorithm>
#include <filesystem>
#include <fstream>
#include <memory>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "engine/output/output_leftovers.h"
#include "engine/output/output_lock.h"
#include "engine/pst/staged_file.h"
#include "tests/support/corpus.h"

namespace veltra::output {
namespace {

namespace fs = std::filesystem;
using pelorin::test::ScratchDir;

TEST(OutputLeftovers, OnlyAbandonedHiddenVolumesOfThisOutputAndAnAbandonedLockAreRemoved) {
  ScratchDir scratch;
  const std::string output = (scratch / "out.pst").string();
  struct Case {
    const char* name;
    bool removed;
  };
  const Case cases[] = {
      {".out.pst.partial-Ab3xYz", true},     // the first volume's
      {".out_12.pst.partial-000000", true},  // a further volume's
      {".other.pst.partial-Ab3xYz", false},  // another output's
      {".out_01.pst.partial-Ab3xYz", false}, // no volume name
      {".out.pst.partial-Ab3x", false},      // not a staging name
      {".out.pst.partial-Ab3x-z", false},
      {"out.pst.partial-Ab3xYz", false},
      {"out.pst", false},
      {"out_1.pst", false},
  };
  for (const Case& c : cases) std::ofstream(scratch / c.name) << "x";
  std::ofstream(output + ".lock") << "";
  // A live writer's hidden file: the lock it holds keeps it.
  const fs::path live = scratch / ".out_2.pst.partial-LiveOn";
  std::ofstream(live) << "x";
  const int held = ::open(live.c_str(), O_RDONLY | O_CLOEXEC);
  ASSERT_EQ(::flock(held, LOCK_EX), 0);

  std::unique_ptr<OutputLock> lock;
  ASSERT_EQ(OutputLock::acquire(output, &lock), OutputLock::Outcome::Locked);
  EXPECT_TRUE(lock->removedAbandonedFile());
  const std::vector<std::string> removed = removeLeftovers(output, *lock);
  ASSERT_FALSE(removed.empty());
  EXPECT_EQ(removed.front(), output + ".lock");
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    const std::string path = (scratch / c.name).string();
    EXPECT_EQ(std::count(removed.begin(), removed.end(), path), c.removed ? 1 : 0);
    EXPECT_EQ(fs::exists(path), !c.removed);
  }
  EXPECT_TRUE(fs::exists(live));
  EXPECT_TRUE(fs::exists(output + ".lock")) << "the new lock file";
  ::close(held);

  // A run that finds nothing left says nothing.
  lock.reset();
  ASSERT_EQ(OutputLock::acquire(output, &lock), OutputLock::Outcome::Locked);
  EXPECT_FALSE(lock->removedAbandonedFile());
  EXPECT_EQ(removeLeftovers(output, *lock), std::vector<std::string>{live.string()});
}

TEST(StagedFile, StaysOutOfSightUntilPublishedAndLeavesNothingWhenDropped) {
  ScratchDir scratch;
  const fs::path path = scratch / "vol.pst";
  std::ofstream(path) << "earlier";
  {
    std::unique_ptr<pst::StagedFile> dropped = pst::StagedFile::create(path.string());
    ASSERT_TRUE(dropped);
    ASSERT_EQ(::pwrite(dropped->fd(), "new", 3, 0), 3);
  }
  EXPECT_EQ(pelorin::test::fileBytes(path), "earlier");
  std::unique_ptr<pst::StagedFile> kept = pst::StagedFile::create(path.string());
  ASSERT_TRUE(kept);
  ASSERT_EQ(::pwrite(kept->fd(), "new", 3, 0), 3);
  EXPECT_EQ(pelorin::test::fileBytes(path), "earlier");
  ASSERT_EQ(kept->publish(), 0);
  EXPECT_EQ(kept->close(), 0);
  kept.reset();
  EXPECT_EQ(pelorin::test::fileBytes(path), "new");
  EXPECT_EQ(std::distance(fs::directory_iterator(scratch.path()), fs::directory_iterator()), 1);
}

}  // namespace
}  // namespace veltra::output
