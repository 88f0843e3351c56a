// Where the sample stores are, and why one is not there. The folder is the
// environment's PELORIN_CORPUS when set (a relative path is taken from the
// repository's top), else the one the build was configured with
// (../shared/corpus beside the repository); it is read when the program
// runs, so that ctest hands it on to every test. Header-only for the
// programs that do without the rest of tests/support; the including target
// defines PELORIN_CORPUS_DIR and PELORIN_SOURCE_DIR.
#pragma once

#include <cstdlib>
#include <filesystem>
#include <string>
#include <system_error>

namespace pelorin::test {

inline std::filesystem::path corpusDir() {
  const char* named = std::getenv("PELORIN_CORPUS");
  std::filesystem::path dir = named != nullptr && *named != '\0' ? named : PELORIN_CORPUS_DIR;
  if (dir.is_relative()) dir = std::filesystem::path(PELORIN_SOURCE_DIR) / dir;
  return dir.lexically_normal();
}

// Why the sample store `name` is not at corpusDir() / name, as a skipped
// test says it: the folder is missing, or the store is not in it.
inline std::string corpusAbsence(const std::string& name) {
  const std::filesystem::path dir = corpusDir();
  std::error_code error;
  if (!std::filesystem::is_directory(dir, error)) {
    return "the sample stores folder " + dir.string() + " is missing (set PELORIN_CORPUS)";
  }
  return "sample store " + name + " is not in " + dir.string();
}

}  // namespace pelorin::test
