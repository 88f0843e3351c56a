// recovery_rate_count: for one corpus store, recovers the intact store and
// damaged copies of it with the desktop program's first-start options and
// counts, against pffexport's export of the intact store, the items that come
// back whole (same kind, subject, bodies, attachments and attached messages)
// and of those the ones that lost recipients or other properties, the
// items that survived the damage (their node's NBT leaf entry and every block
// of their data and subnode trees intact somewhere in the copy), and what
// pffexport -m all and readpst get out of the same damaged copy.
//
//   recovery_rate_count STORE WORKDIR [--details FILE] [NAME=PSTDAMAGE_OPTIONS]...
//
// Prints one table row per case, the intact store first. With --details,
// appends every surviving item that did not come back whole, with what
// differs, to FILE.
#include <chrono>
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <set>
#include <string>
#include <vector>

#include "tests/support/corpus.h"
#include "tests/support/damage_log.h"
#include "tests/support/exported_store.h"
#include "tests/support/intact_store.h"
#include "tests/support/item_match.h"
#include "tests/support/readpst_run.h"
#include "tests/support/shell_command.h"

namespace {

namespace fs = std::filesystem;
using namespace pelorin::test;

constexpr uint32_t kNameToIdMapNid = 0x61;

struct Case {
  std::string name, damageOptions;  // no options: the intact store itself
};

struct Row {
  size_t items = 0, surviving = 0;
  size_t whole = 0, partial = 0, wholeNotSurviving = 0;  // ours, among the surviving / the others
  size_t propertiesLost = 0;  // whole surviving items that lost recipients or other properties
  size_t readerWhole = 0;                                // pffexport -m all on the damaged copy
  size_t readpstItems = 0;
  bool readpstClean = false, recovered = false;
  bool nameMapSurvives = true;
  bool outputValid = false;  // pstcheck finds nothing wrong with the recovered store  // the name-to-ID map node, without which named properties are lost
  double seconds = 0;
};

std::string joined(const std::vector<std::string>& parts) {
  std::string text;
  for (const std::string& part : parts) text += (text.empty() ? "" : ", ") + part;
  return text;
}

// An expected item's pair, and whether the pair kept all its properties.
struct Pairing {
  ItemMatch match;
  bool allProperties = false;
};

// Pairs items that agree in everything but the folder first, then, among
// what is left, items with the same content, so that an item counts as
// having lost properties only when no copy of it kept them.
std::vector<Pairing> pairItems(const std::vector<ExportedItem>& expected, const std::vector<ExportedItem>& found) {
  std::vector<Pairing> pairings(expected.size());
  const std::vector<ItemMatch> full = matchItems(expected, found, Comparison::Item);
  std::set<const ExportedItem*> taken;
  std::vector<ExportedItem> restExpected;
  std::vector<size_t> restIndex;
  for (size_t k = 0; k < expected.size(); ++k) {
    if (full[k].outcome == ItemMatch::Whole) {
      pairings[k] = {full[k], true};
      taken.insert(full[k].found);
    } else {
      restExpected.push_back(expected[k]);
      restIndex.push_back(k);
    }
  }
  std::vector<ExportedItem> restFound;
  std::vector<const ExportedItem*> restOrigin;
  for (const ExportedItem& item : found) {
    if (taken.count(&item) != 0) continue;
    restFound.push_back(item);
    restOrigin.push_back(&item);
  }
  const std::vector<ItemMatch> content = matchItems(restExpected, restFound, Comparison::Content);
  for (size_t j = 0; j < content.size(); ++j) {
    Pairing& pairing = pairings[restIndex[j]];
    pairing.match = content[j];
    if (content[j].found != nullptr) pairing.match.found = restOrigin[size_t(content[j].found - restFound.data())];
  }
  return pairings;
}

size_t wholeCount(const std::vector<ItemMatch>& matches) {
  size_t count = 0;
  for (const ItemMatch& match : matches) count += match.outcome == ItemMatch::Whole;
  return count;
}

class StoreBench {
 public:
  StoreBench(fs::path store, fs::path work, std::ofstream* details)
      : store_(std::move(store)), work_(std::move(work)), details_(details) {
    intact_ = readIntactStore(store_);
    source_ = exportStore(store_, work_ / "intact-export");
  }

  bool usable() const { return intact_.opened && source_.opened; }

  Row run(const Case& c) {
    const fs::path dir = work_ / c.name;
    fs::remove_all(dir);
    fs::create_directories(dir);
    fs::path damaged = store_;
    DamageLog log;
    if (!c.damageOptions.empty()) {
      damaged = dir / ("damaged" + store_.extension().string());
      const CommandResult made = runCommand(shellQuoted(toolPath("pstdamage")) + " " + shellQuoted(store_) + " " +
                                            shellQuoted(damaged) + " " + c.damageOptions);
      log = DamageLog::parse(made.output);
    }

    Row row;
    row.items = source_.items.size();
    std::vector<bool> surviving(source_.items.size(), false);
    for (size_t k = 0; k < source_.items.size(); ++k) {
      const auto placement = intact_.placements.find(source_.items[k].identifier);
      surviving[k] = c.damageOptions.empty() ||
                     (placement != intact_.placements.end() && placement->second.survives(log));
      row.surviving += surviving[k];
    }
    const auto nameMap = intact_.placements.find(kNameToIdMapNid);
    row.nameMapSurvives =
        c.damageOptions.empty() || (nameMap != intact_.placements.end() && nameMap->second.survives(log));

    const fs::path output = dir / "recovered.pst";
    const auto start = std::chrono::steady_clock::now();
    // pelorin-cli's defaults are the first-start options.
    const fs::path cli = fs::path(PELORIN_BINARY_DIR) / "cli" / "pelorin-cli";
    const CommandResult recovery = runCommand(shellQuoted(cli) + " " + shellQuoted(damaged) + " -o " +
                                              shellQuoted(output) + " 2> " + shellQuoted(dir / "recover.log"));
    row.seconds = std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
    row.recovered = recovery.status == 0;
    if (recovery.status != 0 && recovery.status != 1) note(c, "recover ended with status " + std::to_string(recovery.status));

    // The surviving items are paired first, so that an item the damage hit
    // cannot take the one recovered copy of a surviving item of the same
    // content.
    std::vector<size_t> order;
    for (int pass = 0; pass < 2; ++pass) {
      for (size_t k = 0; k < source_.items.size(); ++k) {
        if (surviving[k] == (pass == 0)) order.push_back(k);
      }
    }
    std::vector<ExportedItem> expected;
    for (size_t k : order) expected.push_back(source_.items[k]);

    row.outputValid = runCommand(shellQuoted(toolPath("pstcheck")) + " " + shellQuoted(output)).status == 0;
    if (!row.outputValid) note(c, "pstcheck finds problems in " + output.string());
    const ExportedStore ours = exportStore(output, dir / "output-export");
    const std::vector<Pairing> pairings = pairItems(expected, ours.items);
    for (size_t m = 0; m < pairings.size(); ++m) {
      const ExportedItem& item = expected[m];
      const ItemMatch& match = pairings[m].match;
      const bool whole = match.outcome == ItemMatch::Whole;
      if (!surviving[order[m]]) {
        row.wholeNotSurviving += whole;
        continue;
      }
      row.whole += whole;
      row.partial += match.outcome == ItemMatch::Partial;
      if (whole && !pairings[m].allProperties) {
        ++row.propertiesLost;
        note(c, "properties lost: " + describe(item) + " differs in " +
                    joined(differences(item, *match.found, Comparison::Item)) + " (found as " + describe(*match.found) + ")");
      } else if (match.outcome == ItemMatch::Partial) {
        note(c, "partial: " + describe(item) + " differs in " + joined(match.differing) + " (found as " +
                    describe(*match.found) + ")");
      } else if (!whole) {
        note(c, "missing: " + describe(item) + " (node " + std::to_string(item.identifier) + ")");
      }
    }

    const ExportedStore reader = exportStore(damaged, dir / "reader-export", ExportMode::All);
    row.readerWhole = wholeCount(matchItems(expected, reader.items, Comparison::Content));
    const ReadpstRun readpst = runReadpst(damaged, dir / "readpst");
    row.readpstItems = readpst.items;
    row.readpstClean = readpst.clean();
    if (!c.damageOptions.empty()) fs::remove(damaged);
    return row;
  }

 private:
  void note(const Case& c, const std::string& text) {
    if (details_ != nullptr) *details_ << store_.filename().string() << "\t" << c.name << "\t" << text << "\n";
  }

  fs::path store_, work_;
  std::ofstream* details_;
  IntactStore intact_;
  ExportedStore source_;
};

std::string percent(size_t part, size_t whole) {
  if (whole == 0) return "-";
  char text[16];
  std::snprintf(text, sizeof text, "%.1f%%", 100.0 * double(part) / double(whole));
  return text;
}

void printRow(const std::string& store, const std::string& damage, const Row& row) {
  const std::string readpst = std::to_string(row.readpstItems) + (row.readpstClean ? "" : " (errors)");
  std::printf("%-20s %-11s %6zu %9zu %6zu %7s %7zu %6zu %5s %6zu %5s %9zu %14s %6.1fs\n", store.c_str(),
              damage.c_str(), row.items, row.surviving, row.whole, percent(row.whole, row.surviving).c_str(),
              row.partial, row.propertiesLost, row.nameMapSurvives ? "kept" : "lost", row.wholeNotSurviving,
              row.outputValid ? "ok" : "bad", row.readerWhole, readpst.c_str(), row.seconds);
  std::fflush(stdout);
}

}  // namespace

int main(int argc, char** argv) {
  if (argc < 3) {
    std::fprintf(stderr, "usage: recovery_rate_count STORE WORKDIR [--details FILE] [NAME=PSTDAMAGE_OPTIONS]...\n");
    return 2;
  }
  const fs::path store = argv[1], work = argv[2];
  std::ofstream details;
  std::vector<Case> cases{{"intact", ""}};
  for (int a = 3; a < argc; ++a) {
    const std::string arg = argv[a];
    if (arg == "--details" && a + 1 < argc) {
      details.open(argv[++a], std::ios::app);
      continue;
    }
    const size_t equals = arg.find('=');
    if (equals == std::string::npos) {
      std::fprintf(stderr, "recovery_rate_count: damage \"%s\" is not NAME=OPTIONS\n", arg.c_str());
      return 2;
    }
    cases.push_back({arg.substr(0, equals), arg.substr(equals + 1)});
  }

  fs::create_directories(work);
  StoreBench bench(store, work, details.is_open() ? &details : nullptr);
  if (!bench.usable()) {
    std::printf("%-20s (skipped: the reader or pffexport cannot read the intact store)\n", store.filename().c_str());
    return 0;
  }
  for (const Case& c : cases) printRow(store.filename().string(), c.name, bench.run(c));
  return 0;
}
