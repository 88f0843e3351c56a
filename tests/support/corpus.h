// Helpers shared by the test programs: the sample stores beside the checkout,
// the project's own tools, files read whole, the inputs kept from fuzzing,
// and scratch directories that clean up after themselves.
#pragma once

#include <cstdint>
#include <filesystem>
#include <string>
#include <utility>
#include <vector>

#include <gtest/gtest.h>

#include "tests/support/corpus_dir.h"

namespace pelorin::test {

// True when running under CI (CI=true), where a missing sample store is a
// failure instead of a skip.
bool underCi();

// Full path of a sample store in the corpus (corpusDir), or an empty path
// when the corpus (or that file) is not there; corpusAbsence says why.
std::filesystem::path corpusFile(const std::string& name);

// A sample store's file name as a test name: every character that is not a
// letter or digit becomes '_' ("mixed-items.pst" -> "mixed_items_pst").
std::string corpusTestName(std::string fileName);

// Full path of a checked-in test fixture under tests/data.
std::filesystem::path testDataFile(const std::string& name);

// The whole content of a file, empty when it cannot be read.
std::string fileBytes(const std::filesystem::path& path);
std::vector<uint8_t> fileData(const std::filesystem::path& path);

// Every input kept from fuzzing under tests/data/fuzz/FOLDER: file name and
// content. Empty when the folder is missing.
std::vector<std::pair<std::string, std::vector<uint8_t>>> keptFuzzInputs(const std::string& folder);

// Full path of a program built from tools/NAME.cc.
std::filesystem::path toolPath(const std::string& name);

// True when an external program (for example pffexport) is on PATH.
bool haveProgram(const std::string& name);

// A fresh directory under $TMPDIR (or /tmp), removed with its contents on
// destruction.
class ScratchDir {
 public:
  ScratchDir();
  ~ScratchDir();
  ScratchDir(const ScratchDir&) = delete;
  ScratchDir& operator=(const ScratchDir&) = delete;

  const std::filesystem::path& path() const { return path_; }
  std::filesystem::path operator/(const std::string& name) const { return path_ / name; }

 private:
  std::filesystem::path path_;
};

}  // namespace pelorin::test

// Declares `var` as the path of corpus file `name`; skips the test with a
// visible message when the corpus is missing, or fails it under CI.
#define PELORIN_CORPUS_FILE(var, name)                                 \
  const std::filesystem::path var = ::pelorin::test::corpusFile(name); \
  if (var.empty()) {                                                  \
    if (::pelorin::test::underCi()) {                                 \
      FAIL() << ::pelorin::test::corpusAbsence(name);                 \
    }                                                                 \
    GTEST_SKIP() << ::pelorin::test::corpusAbsence(name);             \
  }

// Skips the test (or fails it under CI) when an independent reader is missing.
#define PELORIN_REQUIRE_PROGRAM(name)                                               \
  if (!::pelorin::test::haveProgram(name)) {                                       \
    if (::pelorin::test::underCi()) {                                              \
      FAIL() << (name) << " is not installed";                                     \
    }                                                                              \
    GTEST_SKIP() << (name) << " is not installed";                                 \
  }
