#include "tests/support/corpus.h"

#include <unistd.h>

#include <cctype>
#include <cstdlib>
#include <fstream>
#include <iterator>
#include <system_error>

namespace pelorin::test {

bool underCi() {
  const char* ci = std::getenv("CI");
  return ci != nullptr && std::string(ci) == "true";
}

std::filesystem::path corpusFile(const std::string& name) {
  std::filesystem::path path = corpusDir() / name;
  std::error_code error;
  return std::filesystem::is_regular_file(path, error) ? path : std::filesystem::path();
}

std::filesystem::path testDataFile(const std::string& name) {
  return std::filesystem::path(PELORIN_TEST_DATA_DIR) / name;
}

std::string fileBytes(const std::filesystem::path& path) {
  std::ifstream file(path, std::ios::binary);
  return std::string(std::istreambuf_iterator<char>(file), {});
}

std::vector<uint8_t> fileData(const std::filesystem::path& path) {
  const std::string bytes = fileBytes(path);
  return std::vector<uint8_t>(bytes.begin(), bytes.end());
}

std::vector<std::pair<std::string, std::vector<uint8_t>>> keptFuzzInputs(const std::string& folder) {
  std::vector<std::pair<std::string, std::vector<uint8_t>>> inputs;
  std::error_code error;
  // With the error code, a missing folder gives an end iterator, so the loop does not run. The
  // order of entries is unspecified.
  for (const auto& entry : std::filesystem::directory_iterator(testDataFile("fuzz/" + folder), error)) {
    inputs.emplace_back(entry.path().filename().string(), fileData(entry.path()));
  }
  return inputs;
}

std::filesystem::path toolPath(const std::string& name) {
  return std::filesystem::path(PELORIN_BINARY_DIR) / "tools" / name;
}

bool haveProgram(const std::string& name) {
  const char* path = std::getenv("PATH");
  if (path == nullptr) return false;
  std::string dirs(path);
  size_t start = 0;
  // An empty last entry still gets its turn because of <=. For "/bin:/opt", start goes 0, 5, 10
  // and passes the size of 9.
  while (start <= dirs.size()) {
    size_t end = dirs.find(':', start);
    if (end == std::string::npos) end = dirs.size();
    std::filesystem::path candidate = std::filesystem::path(dirs.substr(start, end - start)) / name;
    if (::access(candidate.c_str(), X_OK) == 0) return true;
    start = end + 1;
  }
  return false;
}

std::string corpusTestName(std::string fileName) {
  for (char& c : fileName) {
    // The cast matters because isalnum is undefined for negative char values, such as UTF-8 bytes
    // where char is signed.
    if (!std::isalnum(static_cast<unsigned char>(c))) c = '_';
  }
  return fileName;
}

ScratchDir::ScratchDir() {
  const char* tmp = std::getenv("TMPDIR");
  std::string pattern = std::string(tmp != nullptr && *tmp != '\0' ? tmp : "/tmp") + "/pelorin-test-XXXXXX";
  // mkdtemp replaces the X's in place, so the pattern holds the real path only afterwards.
  if (::mkdtemp(pattern.data()) == nullptr) {
    throw std::system_error(errno, std::generic_category(), "mkdtemp");
  }
  path_ = pattern;
}

ScratchDir::~ScratchDir() {
  std::error_code ignored;
  // The error code keeps a failed removal from throwing out of the destructor.
  std::filesystem::remove_all(path_, ignored);
}

}  // namespace pelorin::test
