/*
 * Turns what a run left behind, its stdout text and its store files, into values a test can
 * compare. pffexportListing ends each path with a line break, which countFiles needs to match a
 * name at the end of a path.
 */
#include "tests/cli/cli_checks.h"

#include <fstream>
#include <sstream>

#include <gtest/gtest.h>

namespace pelorin::test {

namespace fs = std::filesystem;

std::vector<nlohmann::json> jsonLines(const std::string& out) {
  std::vector<nlohmann::json> objects;
  std::istringstream lines(out);
  for (std::string line; std::getline(lines, line);) {
    // With exceptions off, malformed text comes back as a discarded value, so a bad line is
    // reported and the lines after it are still parsed.
    nlohmann::json object = nlohmann::json::parse(line, nullptr, false);
    if (object.is_discarded() || !object.is_object()) {
      ADD_FAILURE() << "not a JSON object: " << line;
      continue;
    }
    objects.push_back(std::move(object));
  }
  return objects;
}

fs::path copyCorpusStore(const fs::path& store, const fs::path& directory, const std::string& copyName) {
  const fs::path copy = directory / copyName;
  fs::copy_file(store, copy, fs::copy_options::overwrite_existing);
  fs::permissions(copy, fs::perms::owner_read | fs::perms::owner_write);
  return copy;
}

std::string pffexportListing(const fs::path& store, const fs::path& exportBase) {
  const std::string command =
      "pffexport -q -t '" + exportBase.string() + "' '" + store.string() + "' >/dev/null 2>&1";
  if (std::system(command.c_str()) != 0) return {};
  std::string listing;
  for (const auto& entry : fs::recursive_directory_iterator(exportBase.string() + ".export"))
    listing += entry.path().string() + "\n";
  return listing;
}

size_t countFiles(const std::string& listing, const std::string& fileName) {
  size_t count = 0;
  // The slash and the line break pin both ends of the name: "a.txt" matches "/x/a.txt" but not
  // "/x/ba.txt".
  const std::string ending = "/" + fileName + "\n";
  for (size_t at = listing.find(ending); at != std::string::npos; at = listing.find(ending, at + 1)) ++count;
  return count;
}

size_t firstControlCharacter(const std::string& text) {
  for (size_t i = 0; i < text.size(); ++i) {
    // Where char is signed, a UTF-8 byte such as 0xC3 would be negative and count as below 0x20
    // without this cast.
    const unsigned char c = static_cast<unsigned char>(text[i]);
    if ((c < 0x20 && c != '\n') || c == 0x7F) return i;
  }
  return std::string::npos;
}

}  // namespace pelorin::test
