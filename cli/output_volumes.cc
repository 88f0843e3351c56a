#include "cli/output_volumes.h"

#include <filesystem>
#include <system_error>

#include "frontend/common/recovered_name.h"

namespace pelorin::cli {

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

std::string VolumePath(const std::string& outputPath, uint64_t index) {
  if (index == 0) return outputPath;
  return frontend::common::RemoveFileExt(outputPath) + "_" + std::to_string(index) +
         frontend::common::ExtractFileExt(outputPath);
}

std::vector<std::string> ExistingVolumes(const std::string& outputPath, bool split) {
  std::vector<std::string> existing;
  std::error_code error;
  if (fs::exists(fs::symlink_status(outputPath, error))) existing.push_back(outputPath);
  if (!split) return existing;

  // Volume names differ from the output path only in "_N" before the extension.
  const std::string base = frontend::common::RemoveFileExt(outputPath) + "_";
  const std::string extension = frontend::common::ExtractFileExt(outputPath);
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

TVolumeSnapshot::TVolumeSnapshot(const std::string& outputPath, bool split) : outputPath_(outputPath) {
  for (const std::string& path : ExistingVolumes(outputPath, split)) {
    struct stat status {};
    if (StatusOf(path, status)) before_[path] = status;
  }
}

std::vector<std::string> TVolumeSnapshot::WrittenVolumes() const {
  std::vector<std::string> written;
  for (uint64_t index = 0;; ++index) {
    const std::string path = VolumePath(outputPath_, index);
    struct stat status {};
    if (!StatusOf(path, status)) break;
    const auto old = before_.find(path);
    if (old != before_.end() && SameFileUnchanged(old->second, status)) break;
    written.push_back(path);
  }
  return written;
}

}  // namespace pelorin::cli
