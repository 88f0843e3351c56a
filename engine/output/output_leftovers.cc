#include "engine/output/output_leftovers.h"

#include <dirent.h>

#include "engine/output/volume_path.h"
#include "engine/pst/staged_file.h"

namespace veltra::output {

std::vector<std::string> removeLeftovers(const std::string& outputPath, const OutputLock& lock) {
  std::vector<std::string> removed;
  if (lock.removedAbandonedFile()) removed.push_back(lock.path());
  const size_t slash = outputPath.rfind('/');
  const std::string folder = slash == std::string::npos ? std::string() : outputPath.substr(0, slash + 1);
  DIR* directory = ::opendir(folder.empty() ? "." : folder.c_str());
  if (directory == nullptr) return removed;
  std::vector<std::string> hidden;
  while (const dirent* entry = ::readdir(directory)) {
    const std::string target = pst::stagedFileTarget(entry->d_name);
    if (!target.empty() && namesVolume(outputPath, target)) hidden.push_back(folder + entry->d_name);
  }
  ::closedir(directory);
  for (const std::string& path : hidden) {
    if (pst::removeAbandonedStagedFile(path)) removed.push_back(path);
  }
  return removed;
}

}  // namespace veltra::output
