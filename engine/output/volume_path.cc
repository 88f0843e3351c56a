/*
 * Builds the path of an output volume from the output path and a number, and recognizes such names
 * when looking for a collision with the source. Making and matching names share one split at the
 * extension, so a change to the form written by volumePath must be matched in isVolumeName. The
 * source check scans the output folder once instead of trying every number, and its answer
 * describes the folder only at that moment.
 */
#include "engine/output/volume_path.h"

#include <dirent.h>
#include <sys/stat.h>

#include <string_view>

namespace veltra::output {
namespace {

struct SplitPath {
  std::string base;       // everything before the extension
  std::string extension;  // the last dot of the file name and what follows, or empty
};

SplitPath splitExtension(const std::string& path) {
  const size_t dot = path.rfind('.');
  // A slash after the last dot means the dot belongs to a folder: "/out.d/mail" has no extension,
  // so its volume 1 is "/out.d/mail_1".
  if (dot == std::string::npos || path.find('/', dot) != std::string::npos) return {path, {}};
  return {path.substr(0, dot), path.substr(dot)};
}

// An inode number is unique only within its device, so both must match.
bool sameFile(const struct stat& a, const struct stat& b) { return a.st_dev == b.st_dev && a.st_ino == b.st_ino; }

// True when `name` is `stem` + "_" + a volume number + `extension`, the
// number in the form volumePath writes it (decimal, no leading zero).
bool isVolumeName(std::string_view name, std::string_view stem, std::string_view extension) {
  // Demands room for at least one digit and keeps the indexing below in range: "mail" and ".pst"
  // need 10 characters, as in "mail_1.pst".
  if (name.size() <= stem.size() + 1 + extension.size()) return false;
  if (name.substr(0, stem.size()) != stem || name[stem.size()] != '_') return false;
  if (name.substr(name.size() - extension.size()) != extension) return false;
  const std::string_view number = name.substr(stem.size() + 1, name.size() - stem.size() - 1 - extension.size());
  // Ten digits hold the largest uint32_t, 4294967295.
  if (number.empty() || number.size() > 10 || number[0] == '0') return false;
  for (char c : number) {
    if (c < '0' || c > '9') return false;
  }
  return true;
}

}  // namespace

std::string volumePath(const std::string& outputPath, uint32_t volumeIndex) {
  if (volumeIndex == 0) return outputPath;
  const SplitPath split = splitExtension(outputPath);
  return split.base + "_" + std::to_string(volumeIndex) + split.extension;
}

bool namesVolume(const std::string& outputPath, const std::string& fileName) {
  const SplitPath split = splitExtension(outputPath);
  const size_t slash = split.base.rfind('/');
  const std::string stem = slash == std::string::npos ? split.base : split.base.substr(slash + 1);
  return fileName == stem + split.extension || isVolumeName(fileName, stem, split.extension);
}

bool volumeWouldReplaceSource(const std::string& outputPath, const std::string& sourcePath) {
  struct stat source {};
  if (::stat(sourcePath.c_str(), &source) != 0) return false;
  struct stat output {};
  if (::stat(outputPath.c_str(), &output) == 0 && sameFile(source, output)) return true;

  // Further volumes: every existing entry of the output's folder that a
  // volume number would name.
  const SplitPath split = splitExtension(outputPath);
  const size_t slash = split.base.rfind('/');
  // The slash stays on the folder, so "/mail.pst" gives "/" and not an empty name.
  const std::string folder = slash == std::string::npos ? "." : split.base.substr(0, slash + 1);
  const std::string stem = slash == std::string::npos ? split.base : split.base.substr(slash + 1);
  DIR* directory = ::opendir(folder.c_str());
  if (directory == nullptr) return false;
  bool replaces = false;
  while (const dirent* entry = ::readdir(directory)) {
    if (!isVolumeName(entry->d_name, stem, split.extension)) continue;
    struct stat candidate {};
    // readdir gives bare names, which stat would look up in the working directory without the
    // folder in front.
    const std::string path = (slash == std::string::npos ? std::string() : folder) + entry->d_name;
    if (::stat(path.c_str(), &candidate) == 0 && sameFile(source, candidate)) {
      replaces = true;
      break;
    }
  }
  ::closedir(directory);
  return replaces;
}

}  // namespace veltra::output
