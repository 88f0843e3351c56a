// What the pelorin-cli tests check on a run's results: its JSON summaries and
// outputs read back by pffexport (files byte for byte through fileBytes of
// tests/support/corpus.h).
#pragma once

#include <filesystem>
#include <string>
#include <vector>

#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

#include "tests/support/corpus.h"

namespace pelorin::test {

// Every line of stdout parsed as one JSON object; a line that is not valid
// JSON fails the calling test (and is left out).
std::vector<nlohmann::json> jsonLines(const std::string& out);

// A writable copy of corpus store `name` in `directory` under `copyName`.
std::filesystem::path copyCorpusStore(const std::filesystem::path& store, const std::filesystem::path& directory,
                                      const std::string& copyName);

// pffexport's export of the store into `exportBase`.export; empty when
// pffexport failed. The text lists every exported file, one path a line.
std::string pffexportListing(const std::filesystem::path& store, const std::filesystem::path& exportBase);

// How many lines of a listing end with "/" + `fileName`.
size_t countFiles(const std::string& listing, const std::string& fileName);

// The first byte of the text that is a control character other than a line
// break, or npos: what a pipe or file must never receive.
size_t firstControlCharacter(const std::string& text);

// Names the instances of a table of cases after each case's `name` field.
struct CaseName {
  template <class Case>
  std::string operator()(const ::testing::TestParamInfo<Case>& param) const {
    return param.param.name;
  }
};

}  // namespace pelorin::test
