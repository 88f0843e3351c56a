#include "frontend/common/output_volumes.h"

#include <algorithm>
#include <filesystem>
#include <system_error>

#include "engine/output/volume_path.h"

namespace pelorin::frontend::common {

namespace {

namespace fs = std::filesystem;

bool IsDecimalVolumeNumber(std::string_view digits) {
  if (digits.empty() || digits[0] == '0') return false;
  for (const char c : digits) {
    if (c < '0' || c > '9') return false;
  }
  return true;
}

bool StatusOf(const std::string& path, struct stat& status) { return ::stat(path.c_str(), &status) == 0; }

bool SameFileUnchanged(const struct stat& a, const struct stat& b) {
  return a.st_dev == b.st_dev && a.st_ino == b.st_ino && a.st_size == b.st_size &&
         a.st_mtim.tv_sec == b.st_mtim.tv_sec && a.st_mtim.tv_nsec == b.st_mtim.tv_nsec &&
         a.st_ctim.tv_sec == b.st_ctim.tv_sec && a.st_ctim.tv_nsec == b.st_ctim.tv_nsec;
}

}  // namespace

std::vector<std::string> ExistingVolumes(const std::string& outputPath, bool split) {
  std::vector<std::string> existing;
  std::error_code error;
  if (fs::exists(fs::symlink_status(outputPath, error))) existing.push_back(outputPath);
  if (!split) return existing;

  // Volume n is the output path with "_n" put in before its extension, so
  // the path of volume 1 parts from the output path just where that goes.
  const std::string firstVolume = veltra::output::volumePath(outputPath, 1);
  const size_t stemEnd = size_t(std::mismatch(outputPath.begin(), outputPath.end(), firstVolume.begin()).first -
                                outputPath.begin());
  const std::string base = outputPath.substr(0, stemEnd) + "_";
  const std::string extension = outputPath.substr(stemEnd);
  const fs::path directory = fs::path(outputPath).parent_path();
  const std::string prefix = fs::path(base).filename().string();
  for (const auto& entry : fs::directory_iterator(directory.empty() ? fs::path(".") : directory, error)) {
    const std::string name = entry.path().filename().string();
    if (name.size() <= prefix.size() + extension.size() || !name.starts_with(prefix) || !name.ends_with(extension))
      continue;
    const std::string_view number =
        std::string_view(name).substr(prefix.size(), name.size() - prefix.size() - extension.size());
    if (IsDecimalVolumeNumber(number)) existing.push_back((directory / name).string());
  }
  return existing;
}

VolumeSnapshot::VolumeSnapshot(const std::string& outputPath) : outputPath_(outputPath) {
  // Every file named like a volume, split or not: a file the run leaves alone
  // must not be taken for one it wrote.
  for (const std::string& path : ExistingVolumes(outputPath, true)) {
    struct stat status {};
    if (StatusOf(path, status)) before_[path] = status;
  }
}

std::vector<std::string> VolumeSnapshot::WrittenVolumes() const {
  std::vector<std::string> written;
  for (uint64_t index = 0;; ++index) {
    const std::string path = veltra::output::volumePath(outputPath_, uint32_t(index));
    struct stat status {};
    if (!StatusOf(path, status)) break;
    const auto old = before_.find(path);
    if (old != before_.end() && SameFileUnchanged(old->second, status)) break;
    written.push_back(path);
  }
  return written;
}

}  // namespace pelorin::frontend::common
