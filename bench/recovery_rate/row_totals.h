// The totals line of a bench/recovery-rate run, summed over every row of
// every store: each store's run appends the counts of its rows to one file
// (one line a row, tab-separated), and a last call reads them all back. Of
// the items whose every block survives, the share back whole and the share
// back in their own folder, each with the row where it is lowest; and the
// items, named properties and attachments that came back where they do not
// belong.
#pragma once

#include <cstddef>
#include <cstdio>
#include <istream>
#include <ostream>
#include <sstream>
#include <string>
#include <utility>
#include <vector>

namespace pelorin::test {

struct RowSums {
  std::string store, damage;
  size_t blocksIntact = 0, blocksIntactWhole = 0;  // the ib-whole column
  size_t folderNamed = 0, ownFolder = 0;           // the ib-own-folder column, "ownFolder/folderNamed"
  size_t wrongFolder = 0, namedWrong = 0, attachWrong = 0;
};

// "12.5%" of part in whole, "-" when whole is 0.
inline std::string percent(size_t part, size_t whole) {
  if (whole == 0) return "-";
  char text[16];
  std::snprintf(text, sizeof text, "%.1f%%", 100.0 * double(part) / double(whole));
  return text;
}

inline void appendSums(std::ostream& out, const RowSums& row) {
  out << row.store << '\t' << row.damage << '\t' << row.blocksIntact << '\t' << row.blocksIntactWhole << '\t'
      << row.folderNamed << '\t' << row.ownFolder << '\t' << row.wrongFolder << '\t' << row.namedWrong << '\t'
      << row.attachWrong << '\n';
}

inline std::vector<RowSums> readSums(std::istream& in) {
  std::vector<RowSums> rows;
  std::string line;
  while (std::getline(in, line)) {
    std::istringstream fields(line);
    RowSums row;
    if (std::getline(fields, row.store, '\t') && std::getline(fields, row.damage, '\t') &&
        fields >> row.blocksIntact >> row.blocksIntactWhole >> row.folderNamed >> row.ownFolder >> row.wrongFolder >>
            row.namedWrong >> row.attachWrong) {
      rows.push_back(std::move(row));
    }
  }
  return rows;
}

// "ib-whole 950/1000 (95.0%, lowest 80.0% store damage)": the share summed
// over the rows, and the row where it is lowest among those with anything to
// count.
inline std::string shareWithLowest(const char* column, const std::vector<RowSums>& rows, size_t RowSums::*part,
                                   size_t RowSums::*whole) {
  size_t parts = 0, wholes = 0;
  const RowSums* lowest = nullptr;
  for (const RowSums& row : rows) {
    parts += row.*part;
    wholes += row.*whole;
    if (row.*whole == 0) continue;
    // part/whole below the lowest's, compared without dividing
    if (lowest == nullptr || row.*part * (*lowest).*whole < (*lowest).*part * row.*whole) lowest = &row;
  }
  std::string text = std::string(column) + " " + std::to_string(parts) + "/" + std::to_string(wholes) + " (" +
                     percent(parts, wholes);
  if (lowest != nullptr) {
    text += ", lowest " + percent((*lowest).*part, (*lowest).*whole) + " " + lowest->store + " " + lowest->damage;
  }
  return text + ")";
}

inline std::string totalsLine(const std::vector<RowSums>& rows) {
  size_t blocksIntact = 0, wrongFolder = 0, namedWrong = 0, attachWrong = 0;
  for (const RowSums& row : rows) {
    blocksIntact += row.blocksIntact;
    wrongFolder += row.wrongFolder;
    namedWrong += row.namedWrong;
    attachWrong += row.attachWrong;
  }
  return "totals over " + std::to_string(rows.size()) + " rows: intact-blocks " + std::to_string(blocksIntact) + ", " +
         shareWithLowest("ib-whole", rows, &RowSums::blocksIntactWhole, &RowSums::blocksIntact) + ", " +
         shareWithLowest("ib-own-folder", rows, &RowSums::ownFolder, &RowSums::folderNamed) + ", wrong-folder " +
         std::to_string(wrongFolder) + ", named-wrong " + std::to_string(namedWrong) + ", attach-wrong " +
         std::to_string(attachWrong);
}

}  // namespace pelorin::test
