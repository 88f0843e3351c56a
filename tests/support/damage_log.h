// Damaged copies made by tools/pstdamage, and what the damage spared:
// runDamage copies a store and damages the copy, DamageLog reads back the
// changes the tool printed and answers whether a byte range of the intact
// file is still there, unchanged, in the damaged copy.
#pragma once

#include <cstdint>
#include <cstdio>
#include <filesystem>
#include <sstream>
#include <string>
#include <utility>
#include <vector>

#include <gtest/gtest.h>

#include "tests/support/corpus.h"

namespace pelorin::test {

struct DamageLog {
  std::vector<std::pair<uint64_t, uint64_t>> zeroed;  // offset, length (intact coordinates)
  std::vector<uint64_t> flipped;                      // offsets of bytes with a flipped bit
  uint64_t insertAt = UINT64_MAX, inserted = 0;
  uint64_t truncatedTo = UINT64_MAX;

  static DamageLog parse(const std::string& text) {
    DamageLog log;
    std::istringstream in(text);
    std::string what;
    while (in >> what) {
      uint64_t a = 0, b = 0;
      if (what == "zero" && in >> a >> b) log.zeroed.emplace_back(a, b);
      if (what == "flip" && in >> a >> b) log.flipped.push_back(a);
      if (what == "insert" && in >> a >> b) log.insertAt = a, log.inserted = b;
      if (what == "truncate" && in >> a) log.truncatedTo = a;
    }
    return log;
  }

  // True when the intact bytes [offset, offset + length) are all in the
  // damaged copy, unchanged (possibly moved by the insertion).
  bool survives(uint64_t offset, uint64_t length) const {
    for (const auto& [at, count] : zeroed) {
      if (offset < at + count && at < offset + length) return false;
    }
    for (uint64_t at : flipped) {
      if (offset <= at && at < offset + length) return false;
    }
    if (offset < insertAt && insertAt < offset + length) return false;
    const uint64_t moved = offset >= insertAt ? offset + inserted : offset;
    return moved + length <= truncatedTo;
  }
};

// Runs `pstdamage source dest options` and answers the changes it printed.
inline DamageLog runDamage(const std::filesystem::path& source, const std::filesystem::path& dest,
                           const std::string& options) {
  const std::string command = toolPath("pstdamage").string() + " '" + source.string() + "' '" + dest.string() + "' " + options;
  std::string output;
  if (FILE* pipe = popen(command.c_str(), "r")) {
    char chunk[256];
    while (fgets(chunk, sizeof chunk, pipe)) output += chunk;
    EXPECT_EQ(pclose(pipe), 0) << command;
  } else {
    ADD_FAILURE() << "cannot run " << command;
  }
  return DamageLog::parse(output);
}

// The damages both corpus recovery tests apply, by name and pstdamage options.
struct Damage {
  const char* name;
  const char* options;
};

inline constexpr Damage kDamages[] = {
    {"header", "--zero-header"},
    {"roots", "--zero-btree-roots"},
    {"half-pages", "--zero-half-btree-pages --seed 3"},
    {"inserted", "--insert 13 --seed 4"},
    {"sectors", "--zero-sectors 6 --seed 5"},
    {"truncated", "--truncate 30"},
    {"all", "--zero-header --zero-btree-roots --insert 5 --zero-sectors 3 --seed 6"},
};

}  // namespace pelorin::test
