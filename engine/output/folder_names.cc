#include "engine/output/folder_names.h"

#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>

#include "engine/base/string_table.h"
#include "engine/output/folder_operations.h"

namespace veltra::output {
namespace {

// The prefix a lost-folder name shares with its format, up to the number.
constexpr size_t kLostPrefixLength = 16;  // "Recovered_Folder"

}  // namespace

std::string FolderNumbers::next() const {
  char text[128];
  std::snprintf(text, sizeof text, base::loadString(formatId_), next_);
  return text;
}

void FolderNumbers::taken(uint32_t nid, const std::string& name) {
  if (name != next()) return;
  holders_.push_back(nid);
  ++next_;
}

void FolderNumbers::released(uint32_t nid) {
  if (holders_.empty() || holders_.back() != nid) return;
  holders_.pop_back();
  --next_;
}

bool isLostFolderText(const std::string& name) {
  const char* pattern = base::loadString(base::kStringLostFolderName);
  if (name.size() < kLostPrefixLength || std::strlen(pattern) < kLostPrefixLength) return false;
  if (name.compare(0, kLostPrefixLength, pattern, kLostPrefixLength) != 0) return false;
  const std::string digits = name.substr(kLostPrefixLength);
  if (digits.empty()) return false;
  for (char c : digits) {
    if (c < '0' || c > '9') return false;
  }
  errno = 0;
  std::strtoul(digits.c_str(), nullptr, 10);
  return errno != ERANGE;
}

bool isLostFolderName(const pst::PstFolder* folder) {
  return folder != nullptr && isLostFolderText(folderDisplayName(folder));
}

}  // namespace veltra::output
