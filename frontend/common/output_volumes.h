// The files one recovery writes: the output path for the first volume and,
// when the output is split, NAME_1.EXT, NAME_2.EXT and so on beside it, named
// as the engine names them (engine/output/volume_path.h). The front ends find
// which of them exist before a run, so that nothing is replaced unasked, and
// which the run wrote.
#ifndef PELORIN_FRONTEND_COMMON_OUTPUT_VOLUMES_H
#define PELORIN_FRONTEND_COMMON_OUTPUT_VOLUMES_H

#include <cstdint>
#include <map>
#include <string>
#include <sys/stat.h>
#include <vector>

namespace pelorin::frontend::common {

// Every existing file that a run with this output could replace: the output
// path and, with splitting, every file beside it that a volume number would
// name (decimal, from 1, without leading zeros).
std::vector<std::string> ExistingVolumes(const std::string& outputPath, bool split);

// What a run finds at its volume paths beforehand, to tell afterwards which
// files it wrote.
class VolumeSnapshot {
 public:
  explicit VolumeSnapshot(const std::string& outputPath);

  // The volumes written since the snapshot, in order: volume 0, 1, ... as
  // long as each exists and is new or changed.
  std::vector<std::string> WrittenVolumes() const;

 private:
  std::string outputPath_;
  std::map<std::string, struct stat> before_;
};

}  // namespace pelorin::frontend::common

#endif  // PELORIN_FRONTEND_COMMON_OUTPUT_VOLUMES_H
