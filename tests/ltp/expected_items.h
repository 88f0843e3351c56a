// The lists of folders, messages and attachments the independent reader
// pffexport exports from each sample store (tests/data/expected, made by
// tests/data/make_expected.sh), and matching what our reader finds against
// them. Lists are multimaps kind -> name, kind being "folder", "message" or
// "attachment".
#pragma once

#include <algorithm>
#include <cstring>
#include <fstream>
#include <map>
#include <string>

#include <gtest/gtest.h>

#include "tests/support/corpus.h"

namespace veltra::ltp::test {

using ItemList = std::multimap<std::string, std::string>;

// The list of store `store` (its file name without the extension).
inline ItemList expectedItems(const std::string& store) {
  ItemList expected;
  std::ifstream in(pelorin::test::testDataFile("expected/" + store + ".txt"));
  std::string line;
  while (std::getline(in, line)) {
    const size_t tab = line.find('\t');
    if (tab != std::string::npos) expected.emplace(line.substr(0, tab), line.substr(tab + 1));
  }
  return expected;
}

// pffexport writes folders and attachments as files: it replaces characters
// that file names cannot or should not hold by '_' and names an attachment
// without a file name "Attachment.txt". Names are compared in that form.
inline std::string asExported(const std::string& kind, std::string name) {
  if (kind == "message") return name;
  if (kind == "attachment" && name.empty()) return "Attachment.txt";
  for (char& c : name) {
    if (static_cast<unsigned char>(c) < 0x20 || std::strchr("/\\!&~*?\"<>|:;", c) != nullptr) c = '_';
  }
  return name;
}

// Takes out of `from` one entry of kind with the exported name `exported`;
// false when there is none.
inline bool takeMatch(ItemList& from, const std::string& kind, const std::string& exported) {
  auto range = from.equal_range(kind);
  for (auto match = range.first; match != range.second; ++match) {
    if (asExported(kind, match->second) == exported) {
      from.erase(match);
      return true;
    }
  }
  return false;
}

// Every expected entry must be matched by a found one of its kind and name;
// an expected message without a subject only needs a message.
inline void expectAllFound(const ItemList& expected, const ItemList& reader) {
  ItemList found = reader;
  size_t anyMessage = 0;
  for (const auto& [kind, name] : expected) {
    if (kind == "message" && name.empty()) {
      ++anyMessage;
    } else if (!takeMatch(found, kind, asExported(kind, name))) {
      ADD_FAILURE() << kind << " \"" << name << "\" not found";
    }
  }
  EXPECT_GE(found.count("message"), anyMessage) << "messages without a subject";
}

// The part of `expected` that `kept` (things the reader found in the intact
// store that a damaged copy still holds whole) accounts for, matched the way
// expectAllFound matches: the entries a reader of the damaged copy must find.
inline ItemList expectedAmong(const ItemList& expected, const ItemList& kept) {
  ItemList left = kept, result;
  size_t anyMessage = 0;
  for (const auto& [kind, name] : expected) {
    if (kind == "message" && name.empty()) {
      ++anyMessage;
    } else if (takeMatch(left, kind, asExported(kind, name))) {
      result.emplace(kind, name);
    }
  }
  for (size_t k = std::min(anyMessage, left.count("message")); k > 0; --k) result.emplace("message", "");
  return result;
}

}  // namespace veltra::ltp::test
