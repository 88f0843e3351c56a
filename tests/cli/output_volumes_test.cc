// The files a pelorin-cli run may replace and the files it reports as
// written: the output and, when split, NAME_N.EXT beside it.
#include "frontend/common/output_volumes.h"

#include <filesystem>
#include <algorithm>
#include <fstream>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "tests/support/corpus.h"

namespace pelorin::frontend::common {
namespace {

namespace fs = std::filesystem;

void touch(const fs::path& path) { std::ofstream(path) << "x"; }

std::vector<std::string> names(std::vector<std::string> paths) {
  for (std::string& path : paths) path = fs::path(path).filename();
  std::sort(paths.begin(), paths.end());
  return paths;
}

TEST(OutputVolumes, ExistingVolumesAreTheOnesARunCouldReplace) {
  pelorin::test::ScratchDir scratch;
  for (const char* name : {"out.pst", "out_1.pst", "out_12.pst", "out_0.pst", "out_01.pst", "out_x.pst",
                           "out_3.ost", "other_1.pst", "out_4.pst.bak"})
    touch(scratch / name);
  const std::string output = (scratch / "out.pst").string();
  EXPECT_EQ(names(ExistingVolumes(output, false)), std::vector<std::string>{"out.pst"});
  EXPECT_EQ(names(ExistingVolumes(output, true)), (std::vector<std::string>{"out.pst", "out_1.pst", "out_12.pst"}));
  fs::remove(scratch / "out.pst");
  EXPECT_EQ(names(ExistingVolumes(output, false)), std::vector<std::string>{});
}

TEST(OutputVolumes, WrittenVolumesAreTheNewOrChangedOnesInOrder) {
  pelorin::test::ScratchDir scratch;
  const std::string output = (scratch / "out.pst").string();
  touch(scratch / "out_1.pst");  // the user's, replaced by the run below
  touch(scratch / "out_3.pst");  // the user's, left alone
  const VolumeSnapshot snapshot(output);
  touch(scratch / "out.pst");
  fs::remove(scratch / "out_1.pst");
  touch(scratch / "out_1.pst");
  EXPECT_EQ(names(snapshot.WrittenVolumes()), (std::vector<std::string>{"out.pst", "out_1.pst"}));
}

}  // namespace
}  // namespace pelorin::frontend::common
