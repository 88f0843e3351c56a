// recovery_rate_count: for one corpus store, recovers the intact store and
// damaged copies of it with the desktop program's first-start options and
// counts, against pffexport's export of the intact store, the items that come
// back whole (same kind, subject, bodies, attachments and attached messages)
// and of those the ones that lost recipients or other properties, the
// items that survived the damage (their node's NBT leaf entry and every block
// of their data and subnode trees intact somewhere in the copy), the items
// whose blocks are all intact whether or not their leaf entry is, and of
// those the ones back whole and back in their own folder, the items back
// whole in another real folder of the source than their own, the named
// properties and attachments that came back under another name or on another
// message, and what pffexport -m all and readpst get out of the same damaged
// copy; and what makes the recovered store untidy: items written more often
// than the source holds them, lost-and-found items it holds elsewhere too,
// associated messages lost, added or made visible, standard folders present
// twice, and folders the source keeps outside its IPM subtree shown among
// the user's folders.
//
//   recovery_rate_count STORE WORKDIR [--details FILE] [--sums FILE] [NAME=PSTDAMAGE_OPTIONS]...
//   recovery_rate_count --totals FILE
//
// Prints one table row per case, the intact store first. With --details,
// appends to FILE every item whose blocks all survived that did not come
// back whole (with what differs), every recovered item in another folder
// than its own (for one in a wrong real folder, that folder's path and its
// own), every named property and attachment counted wrong, every
// item repeated, every lost-and-found item held elsewhere too, every folder
// whose count of associated messages differs from its source folder's, every
// associated message made visible, every standard folder present twice and
// every folder outside the source's IPM subtree shown inside the output's;
// with flipped bits, every item a flip hit that was not recovered or lost a
// value, and every value misread. With --sums, appends each row's counts
// that the totals line sums (row_totals.h); --totals prints that line for
// every row a file of them holds.
#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <map>
#include <memory>
#include <optional>
#include <set>
#include <string>
#include <vector>

#include "bench/recovery_rate/associated_contents.h"
#include "bench/recovery_rate/attachment_owners.h"
#include "bench/recovery_rate/content_repeats.h"
#include "bench/recovery_rate/folder_evidence.h"
#include "bench/recovery_rate/item_pairing.h"
#include "bench/recovery_rate/lost_and_found.h"
#include "bench/recovery_rate/outside_folders.h"
#include "bench/recovery_rate/row_totals.h"
#include "bench/recovery_rate/standard_folders_twice.h"
#include "bench/recovery_rate/value_judgement.h"
#include "engine/ltp/node_record_source.h"
#include "engine/ltp/property_context.h"
#include "engine/ndb/layout.h"
#include "tests/support/corpus.h"
#include "tests/support/damage_log.h"
#include "tests/support/exported_store.h"
#include "tests/support/intact_store.h"
#include "tests/support/item_match.h"
#include "tests/support/name_to_id_map.h"
#include "tests/support/named_property_check.h"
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
  // Items whose blocks are all intact (NBT leaf entry perhaps lost); of
  // those, the ones back whole with every property; the ones whose folder's
  // name survives, and of these the ones back in their own folder.
  size_t blocksIntact = 0, blocksIntactWhole = 0, folderNamed = 0, ownFolder = 0;
  // Items back whole in a folder of the source that is not theirs (not a
  // lost-and-found or placeholder folder of the recovery).
  size_t wrongFolder = 0;
  size_t namedWrong = 0;   // named properties of paired items under another name
  size_t attachWrong = 0;  // attachments on another message than their own
  size_t repeats = 0;  // items repeating another's content more often than the source does
  size_t lostAndFoundElsewhere = 0;
  // Associated messages: the source's that survived, the output's, and the
  // source's the output holds as normal messages.
  size_t associatedSource = 0, associatedOutput = 0, associatedVisible = 0;
  size_t standardTwice = 0;  // standard folder names present twice below the top
  size_t outsideInside = 0;  // folders outside the source's IPM subtree shown inside the output's
  size_t readerWhole = 0;  // pffexport -m all on the damaged copy
  size_t readpstItems = 0;
  bool readpstClean = false, recovered = false;
  bool nameMapSurvives = true;  // the name-to-ID map node, without which named properties are lost
  bool outputValid = false;     // pstcheck finds nothing wrong with the recovered store
  bool outputWritten = false;   // a recovery that gets nothing back leaves no file
  double seconds = 0;
  // Flipped bits: items whose blocks and entry no flip hit, of those the ones
  // back whole; items a flip hit, of those the ones back with every value
  // intact but the flipped bytes; items with a value misread.
  bool flips = false;
  size_t untouched = 0, untouchedWhole = 0, hit = 0, hitIntact = 0, misread = 0;
  // Of the hit items, those back with every value as the intact store holds
  // it; those whose every hit block copy took one flip, and of these the
  // ones back so; the blocks and pages the recovery repaired.
  size_t hitExact = 0, oneFlipEach = 0, oneFlipEachExact = 0;
  uint64_t blocksRepaired = 0;
};

// A count of the JSON summary pelorin-cli --json prints ("name": value), 0 when absent.
uint64_t summaryCount(const std::string& output, const std::string& name) {
  const std::string key = "\"" + name + "\": ";
  const size_t at = output.find(key);
  return at == std::string::npos ? 0 : std::strtoull(output.c_str() + at + key.size(), nullptr, 10);
}

std::string joined(const std::vector<std::string>& parts) {
  std::string text;
  for (const std::string& part : parts) text += (text.empty() ? "" : ", ") + part;
  return text;
}

// The characters of two UTF-8 texts that differ, place by place; more than
// either holds when their lengths in characters differ.
size_t differingCharacters(const std::string& a, const std::string& b) {
  const auto characters = [](const std::string& text) {
    std::vector<std::string> split;
    for (unsigned char c : text) {
      if ((c & 0xC0) != 0x80 || split.empty()) split.emplace_back();
      split.back() += char(c);
    }
    return split;
  };
  const std::vector<std::string> left = characters(a), right = characters(b);
  if (left.size() != right.size()) return left.size() + right.size() + 1;
  size_t differ = 0;
  for (size_t i = 0; i < left.size(); ++i) differ += left[i] != right[i];
  return differ;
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
    if (!intact_.opened) return;
    folders_.emplace(*intact_.store->reader(), intact_.placements);
    for (const std::vector<std::string>& folder : source_.folders) sourceFolders_.insert(folderBelowIpmSubtree(folder));
    intactNames_ = NameToIdMap::read(*intact_.store->reader());
    sourceAssociated_.emplace(*intact_.store->reader());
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

    // A node of the intact store survives when one of its NBT leaf entries
    // and every block of it are intact in the damaged copy.
    const auto survives = [&](uint32_t nid) {
      const auto placement = intact_.placements.find(nid);
      return c.damageOptions.empty() || (placement != intact_.placements.end() && placement->second.survives(log));
    };
    Row row;
    row.items = source_.items.size();
    std::vector<bool> surviving(source_.items.size(), false), blocksIntact(surviving), folderNamed(surviving);
    for (size_t k = 0; k < source_.items.size(); ++k) {
      const uint32_t nid = source_.items[k].identifier;
      const auto placement = intact_.placements.find(nid);
      const bool placed = placement != intact_.placements.end();
      surviving[k] = survives(nid);
      blocksIntact[k] = c.damageOptions.empty() || (placed && placement->second.blocksIntact(log));
      folderNamed[k] = blocksIntact[k] && (c.damageOptions.empty() || folders_->nameSurvives(folders_->folderOf(nid), log));
      row.surviving += surviving[k];
      row.blocksIntact += blocksIntact[k];
      row.folderNamed += folderNamed[k];
    }
    row.nameMapSurvives = survives(kNameToIdMapNid);

    const fs::path output = dir / "recovered.pst";
    const auto start = std::chrono::steady_clock::now();
    // pelorin-cli's defaults are the first-start options.
    const fs::path cli = fs::path(PELORIN_BINARY_DIR) / "cli" / "pelorin-cli";
    const CommandResult recovery = runCommand(shellQuoted(cli) + " --json " + shellQuoted(damaged) + " -o " +
                                              shellQuoted(output) + " 2> " + shellQuoted(dir / "recover.log"));
    row.blocksRepaired = summaryCount(recovery.output, "blocks_repaired");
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

    row.outputWritten = fs::exists(output);
    row.outputValid = runCommand(shellQuoted(toolPath("pstcheck")) + " " + shellQuoted(output)).status == 0;
    if (row.outputWritten && !row.outputValid) note(c, "pstcheck finds problems in " + output.string());
    const ExportedStore ours = exportStore(output, dir / "output-export");
    const std::vector<Pairing> pairings = pairItems(expected, ours.items);
    for (size_t m = 0; m < pairings.size(); ++m) {
      const size_t k = order[m];
      const ExportedItem& item = expected[m];
      const ItemMatch& match = pairings[m].match;
      const bool whole = match.outcome == ItemMatch::Whole;
      if (blocksIntact[k]) row.blocksIntactWhole += whole && pairings[m].allProperties;
      if (whole && inWrongFolder(*match.found, item)) {
        ++row.wrongFolder;
        note(c, "in a wrong folder: " + describe(item) + " (found as " + describe(*match.found) + ")");
      } else if (match.found != nullptr && !sameFolder(*match.found, item)) {
        note(c, std::string(folderNamed[k] ? "in another folder: " : "in another folder (its name lost): ") +
                    describe(item) + " (found as " + describe(*match.found) + ")");
      } else if (match.found != nullptr && std::count(ours.folders.begin(), ours.folders.end(), match.found->folder) > 1) {
        // A source folder recreated beside the output's standard folder of
        // the same name: the path agrees, but the user sees two folders.
        note(c, "in its own folder's path, which the output holds more than once: " + describe(*match.found));
      }
      row.ownFolder += folderNamed[k] && match.found != nullptr && sameFolder(*match.found, item);
      if (surviving[k]) {
        row.whole += whole;
        row.partial += match.outcome == ItemMatch::Partial;
        row.propertiesLost += whole && !pairings[m].allProperties;
      } else {
        row.wholeNotSurviving += whole;
      }
      if (!blocksIntact[k]) continue;
      const std::string lost = surviving[k] ? "" : " (node entry lost)";
      if (whole && !pairings[m].allProperties) {
        note(c, "properties lost" + lost + ": " + describe(item) + " differs in " +
                    joined(differences(item, *match.found, Comparison::Item)) + " (found as " + describe(*match.found) + ")");
      } else if (match.outcome == ItemMatch::Partial) {
        note(c, "partial" + lost + ": " + describe(item) + " differs in " + joined(match.differing) + " (found as " +
                    describe(*match.found) + ")");
      } else if (!whole) {
        note(c, "missing" + lost + ": " + describe(item) + " (node " + std::to_string(item.identifier) + ")");
      }
    }
    veltra::ltp::test::ScannedStore recovered(output);
    if (recovered.reader() != nullptr) {
      recovered.reader()->scanFile(17, 2);
      judgeFlips(c, row, log, *recovered.reader(), order, expected, pairings, ours.items, surviving);
      row.namedWrong = countNamedWrong(c, *recovered.reader(), expected, pairings, log);
      countAssociated(c, AssociatedContents(*recovered.reader()), survives, row);
    }
    row.attachWrong = countAttachWrong(c, expected, ours.items);
    row.repeats = countRepeats(c, ours.items);
    const std::vector<std::string> heldElsewhere = lostAndFoundElsewhere(ours.items, source_.items);
    for (const std::string& line : heldElsewhere) note(c, "lost and found, held elsewhere too: " + line);
    row.lostAndFoundElsewhere = heldElsewhere.size();
    for (const auto& [name, count] : standardFoldersTwice(ours.folders)) {
      note(c, "standard folder " + std::to_string(count) + " times below the top: " + name);
      ++row.standardTwice;
    }
    for (const std::string& path : outsideFoldersShownInside(source_.folders, ours.folders)) {
      note(c, "outside the IPM subtree in the source, among the user's folders in the output: " + path);
      ++row.outsideInside;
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
  // True when `found`, the recovered copy of `item`, lies in a folder the
  // source holds by that path below the IPM subtree, which is not the
  // item's own; the recovery's lost-and-found and placeholder folders
  // ("Recovered_Group<n>", "Recovered_Folder<n>") are no real folder.
  bool inWrongFolder(const ExportedItem& found, const ExportedItem& item) const {
    if (sameFolder(found, item)) return false;
    const std::vector<std::string> path = folderBelowIpmSubtree(found.folder);
    const bool madeByRecovery = std::any_of(path.begin(), path.end(), [](const std::string& name) {
      return name.rfind("Recovered_Group", 0) == 0 || name.rfind("Recovered_Folder", 0) == 0;
    });
    if (madeByRecovery || sourceFolders_.count(path) == 0) return false;
    // An item of the same kind and subject that the folder holds may have
    // come back without what set it apart from this one (an attachment,
    // recipients): then it is that folder's own item, partial.
    return std::none_of(source_.items.begin(), source_.items.end(), [&](const ExportedItem& original) {
      return original.kind == item.kind && original.subject == item.subject && sameFolder(found, original);
    });
  }

  // The flipped bytes that lie in a copy of the node's blocks.
  size_t flippedBytesOf(uint32_t nid, const DamageLog& log) const {
    const auto placement = intact_.placements.find(nid);
    if (placement == intact_.placements.end()) return 0;
    std::set<uint64_t> hit;
    for (const auto& copies : placement->second.blockCopies) {
      for (const auto& [offset, length] : copies) {
        for (uint64_t at : log.flipped) {
          if (offset <= at && at < offset + length) hit.insert(at);
        }
      }
    }
    return hit.size();
  }

  // The most flips that one copy of one of the node's blocks took.
  size_t mostFlipsInABlock(uint32_t nid, const DamageLog& log) const {
    const auto placement = intact_.placements.find(nid);
    if (placement == intact_.placements.end()) return 0;
    size_t most = 0;
    for (const auto& copies : placement->second.blockCopies) {
      for (const auto& [offset, length] : copies) {
        most = std::max<size_t>(most, size_t(std::count_if(log.flipped.begin(), log.flipped.end(), [&](uint64_t at) {
                                  return offset <= at && at < offset + length;
                                })));
      }
    }
    return most;
  }

  // Values of every paired item against the original's (reader: the
  // recovered store, scanned). The intact case
  // notes which values the recovery rewrites anyway; with flipped bits, the
  // untouched items, the hit ones and the misread ones are counted.
  void judgeFlips(const Case& c, Row& row, const DamageLog& log, veltra::ndb::NdbReader& reader,
                  const std::vector<size_t>& order, const std::vector<ExportedItem>& expected,
                  const std::vector<Pairing>& pairings, const std::vector<ExportedItem>& ours,
                  const std::vector<bool>& surviving) {
    row.flips = !log.flipped.empty();
    if (!row.flips && !c.damageOptions.empty()) return;
    const NameToIdMap names = NameToIdMap::read(reader);
    for (size_t m = 0; m < pairings.size(); ++m) {
      const size_t k = order[m];
      const ExportedItem* found = pairings[m].match.found;
      const bool whole = pairings[m].match.outcome == ItemMatch::Whole;
      if (row.flips && surviving[k]) {
        ++row.untouched;
        row.untouchedWhole += whole;
        continue;
      }
      row.hit += row.flips;
      // pffexport pairs items of one kind and subject in any order: the
      // item's pair is judged against the one of them it agrees with best
      // and against the item; its other copies against the item alone.
      std::optional<ValueJudgement> best;
      for (const ExportedItem* copy : copiesJudged(row.flips, expected[m], found, ours, log)) {
        veltra::ndb::NodeRecord* node = reader.nodeIndex().find(copy->identifier);
        if (node == nullptr) continue;
        node->prepare(veltra::ndb::NodeEncoding::Unknown);
        const auto values = valuesByKey(veltra::ltp::NodeRecordSource(*node), names);
        node->releaseSubnodes();
        std::vector<size_t> originals = copy == found ? originalsLike(*copy, expected) : std::vector<size_t>{};
        if (std::find(originals.begin(), originals.end(), m) == originals.end()) originals.push_back(m);
        for (size_t e : originals) {
          veltra::ndb::NodeRecord* original = intact_.store->reader()->nodeIndex().find(expected[e].identifier);
          if (original == nullptr) continue;
          original->prepare(veltra::ndb::NodeEncoding::Unknown);
          ValueJudgement judgement =
              judgeValues(valuesByKey(veltra::ltp::NodeRecordSource(*original), intactNames_), values,
                          flippedBytesOf(expected[e].identifier, log), rewritten_);
          original->releaseSubnodes();
          // Another copy counts only as the item come back whole: else it
          // is another message of a like subject.
          if (copy != found && (judgement.misread != 0 || judgement.missing != 0)) continue;
          if (!best ||
              std::make_pair(judgement.misread, judgement.missing) < std::make_pair(best->misread, best->missing)) {
            best = std::move(judgement);
          }
        }
      }
      if (!best && row.flips) note(c, "hit, not recovered: " + describe(expected[m]));
      // An item not recovered at all counts among those of one flip per block too.
      const bool oneFlipEach = row.flips && mostFlipsInABlock(expected[m].identifier, log) == 1;
      row.oneFlipEach += oneFlipEach;
      if (!best) continue;
      const ValueJudgement& judgement = *best;
      if (!row.flips) {
        rewritten_.insert(judgement.differing.begin(), judgement.differing.end());
        continue;
      }
      row.hitIntact += judgement.missing == 0 && judgement.misread == 0;
      const bool exact = judgement.missing == 0 && judgement.misread == 0 && judgement.changed == 0;
      row.hitExact += exact;
      row.oneFlipEachExact += oneFlipEach && exact;
      row.misread += judgement.misread != 0;
      for (const std::string& key : judgement.misreadKeys) note(c, "value misread: " + describe(expected[m]) + ": " + key);
      if (!judgement.missingKeys.empty()) {
        note(c, "values missing: " + describe(expected[m]) + ": " + joined(judgement.missingKeys));
      }
    }
  }

  // The recovered copies an item is judged by: its pair, and for an item a
  // flip hit, every recovered item whose subject is its own but for the
  // flipped bytes, of any kind (a flip in the message class changes it) and
  // in any folder (a flip may have cost the folder its name). pffexport
  // pairs equal subjects and kinds only, and may pair such an item with an
  // older copy of it (a lost-and-found one) that it exports alike.
  std::vector<const ExportedItem*> copiesJudged(bool flips, const ExportedItem& item, const ExportedItem* pair,
                                                const std::vector<ExportedItem>& ours, const DamageLog& log) const {
    std::vector<const ExportedItem*> copies;
    if (pair != nullptr && pair->identifier != 0) copies.push_back(pair);
    if (!flips) return copies;
    const size_t flipped = flippedBytesOf(item.identifier, log);
    for (const ExportedItem& other : ours) {
      if (&other != pair && other.identifier != 0 &&
          differingCharacters(other.subject, item.subject) <= flipped) {
        copies.push_back(&other);
      }
    }
    return copies;
  }

  // The originals of the found item's kind and subject: pffexport shows
  // too little to tell copies of one message apart, nor which of two
  // messages of one subject an item that lost part of itself was.
  // The property contexts of the intact file that no node entry names
  // (older versions of items, and items deleted before the damage, which a
  // recovery writes as lost and found) whose subject is `subject`. Read
  // once, on first use.
  const std::vector<std::unique_ptr<veltra::ndb::NodeRecord>>& looseContextsWithSubject(const std::string& subject) {
    if (!looseContexts_) {
      looseContexts_.emplace();
      veltra::ndb::NdbReader& reader = *intact_.store->reader();
      reader.collectRootDataBlocks();
      std::set<uint64_t> named;
      reader.nodeIndex().forEach([&](uint32_t, veltra::ndb::NodeMap::List& candidates) {
        for (const auto& record : candidates) named.insert(veltra::ndb::normalizeBid(record->bidData));
      });
      for (uint64_t bid : reader.rootDataBlocks()) {
        if (named.count(veltra::ndb::normalizeBid(bid)) != 0) continue;
        auto node = std::make_unique<veltra::ndb::NodeRecord>(&reader, 0, bid, 0, 0);
        node->prepare(veltra::ndb::NodeEncoding::Unknown);
        std::string loose = veltra::ltp::sourceStringProperty(veltra::ltp::NodeRecordSource(*node), 0x0037);
        node->releaseSubnodes();
        if (loose.size() > 1 && loose[0] == '\x01') loose.erase(0, 2);
        if (!loose.empty()) (*looseContexts_)[loose].push_back(std::move(node));
      }
    }
    static const std::vector<std::unique_ptr<veltra::ndb::NodeRecord>> none;
    const auto found = looseContexts_->find(subject);
    return found == looseContexts_->end() ? none : found->second;
  }

  static std::vector<size_t> originalsLike(const ExportedItem& found, const std::vector<ExportedItem>& expected) {
    std::vector<size_t> like;
    for (size_t e = 0; e < expected.size(); ++e) {
      if (expected[e].kind == found.kind && expected[e].subject == found.subject) like.push_back(e);
    }
    return like;
  }

  // The named properties that paired recovered items hold under another
  // name than the intact store does, both read with the project's own
  // reader and compared by name; an item is judged against the original of
  // its kind and subject it agrees with best, in any copy of its node the
  // intact file holds or in a property context of that subject that no
  // entry of the intact file names (a recovery may take an older copy,
  // whose values are older but under their own names); a text or binary changed by no more
  // bytes than flips hit the original is its own value. Unpaired items are
  // not judged: they are the older copies the paired ones won over.
  size_t countNamedWrong(const Case& c, veltra::ndb::NdbReader& reader, const std::vector<ExportedItem>& expected,
                         const std::vector<Pairing>& pairings, const DamageLog& log) {
    const NameToIdMap names = NameToIdMap::read(reader);
    size_t wrong = 0;
    for (const Pairing& pairing : pairings) {
      if (pairing.match.found == nullptr) continue;
      const ExportedItem& item = *pairing.match.found;
      veltra::ndb::NodeRecord* copy = item.identifier == 0 ? nullptr : reader.nodeIndex().find(item.identifier);
      if (copy == nullptr) continue;
      copy->prepare(veltra::ndb::NodeEncoding::Unknown);
      std::optional<std::vector<std::string>> best;
      for (size_t e : originalsLike(item, expected)) {
        veltra::ndb::NodeMap::List* copies = intact_.store->reader()->nodeIndex().list(expected[e].identifier);
        if (copies == nullptr) continue;
        for (veltra::ndb::NodeRecord* original : *copies) {
          original->prepare(veltra::ndb::NodeEncoding::Unknown);
          std::vector<std::string> lines =
              namedPropertiesUnderOtherNames(veltra::ltp::NodeRecordSource(*original), intactNames_,
                                             veltra::ltp::NodeRecordSource(*copy), names,
                                             flippedBytesOf(expected[e].identifier, log));
          original->releaseSubnodes();
          if (!best || lines.size() < best->size()) best = std::move(lines);
        }
      }
      for (const std::unique_ptr<veltra::ndb::NodeRecord>& older : looseContextsWithSubject(item.subject)) {
        if (!best || best->empty()) break;
        older->prepare(veltra::ndb::NodeEncoding::Unknown);
        std::vector<std::string> lines =
            namedPropertiesUnderOtherNames(veltra::ltp::NodeRecordSource(*older), intactNames_,
                                           veltra::ltp::NodeRecordSource(*copy), names, 0);
        older->releaseSubnodes();
        if (lines.size() < best->size()) best = std::move(lines);
      }
      copy->releaseSubnodes();
      if (!best) continue;
      for (const std::string& line : *best) note(c, "named property under another name: " + describe(item) + ": " + line);
      wrong += best->size();
    }
    return wrong;
  }

  // The attachments of recovered items that belong to another original
  // message than any of the item's kind and subject (an item of none is not
  // judged).
  size_t countAttachWrong(const Case& c, const std::vector<ExportedItem>& expected, const std::vector<ExportedItem>& found) {
    const AttachmentOwners owners(expected);
    size_t wrong = 0;
    for (const ExportedItem& item : found) {
      const std::vector<size_t> like = originalsLike(item, expected);
      if (like.empty()) continue;
      for (const std::string& line : owners.misplaced(item, std::set<size_t>(like.begin(), like.end()))) {
        note(c, "attachment on another message: " + describe(item) + " holds " + line);
        ++wrong;
      }
    }
    return wrong;
  }

  // The output's items that repeat another of the same content beyond the
  // number of times the intact source holds that content; each such
  // content goes to the details.
  size_t countRepeats(const Case& c, const std::vector<ExportedItem>& found) {
    size_t repeats = 0;
    for (const std::vector<size_t>& group : contentGroups(found)) {
      if (group.size() < 2) continue;
      const ExportedItem& item = found[group.front()];
      const size_t inSource = size_t(std::count_if(source_.items.begin(), source_.items.end(), [&](const ExportedItem& original) {
        return original.subject == item.subject && differences(original, item, Comparison::Content).empty();
      }));
      if (group.size() <= std::max<size_t>(inSource, 1)) continue;
      repeats += group.size() - std::max<size_t>(inSource, 1);
      note(c, "written " + std::to_string(group.size()) + " times, the source holds it " + std::to_string(inSource) +
                  " times: " + describe(item));
    }
    return repeats;
  }

  // The associated messages of the source that survived and of the output,
  // compared per folder path; and the source's that the output holds as
  // normal messages of the same class and subject (beyond the normal
  // messages of that class and subject the source holds itself).
  template <typename Survives>
  void countAssociated(const Case& c, const AssociatedContents& output, Survives survives, Row& row) {
    std::map<std::string, std::pair<size_t, size_t>> counts;  // folder path -> surviving source, output
    std::map<MessageKey, size_t> hidden;                       // the source's, by class and subject
    for (const auto& [path, messages] : sourceAssociated_->byFolder()) {
      for (const AssociatedMessage& message : messages) {
        counts[path].first += survives(message.nid);
        ++hidden[message.key];
      }
    }
    for (const auto& [path, messages] : output.byFolder()) counts[path].second += messages.size();
    for (const auto& [path, count] : counts) {
      row.associatedSource += count.first;
      row.associatedOutput += count.second;
      if (count.first == count.second) continue;
      note(c, "associated messages in folder '" + path + "': " + std::to_string(count.first) + " surviving in the source, " +
                  std::to_string(count.second) + " in the output");
    }
    for (const auto& [key, count] : hidden) {
      const size_t normal = output.normalMessages(key), ownNormal = sourceAssociated_->normalMessages(key);
      const size_t visible = std::min(count, normal > ownNormal ? normal - ownNormal : 0);
      if (visible == 0) continue;
      note(c, "associated message made visible " + std::to_string(visible) + " times: " + key.first + " '" + key.second + "'");
      row.associatedVisible += visible;
    }
  }

  void note(const Case& c, const std::string& text) {
    if (details_ != nullptr) *details_ << store_.filename().string() << "\t" << c.name << "\t" << text << "\n";
  }

  fs::path store_, work_;
  std::ofstream* details_;
  IntactStore intact_;
  ExportedStore source_;
  std::optional<FolderEvidence> folders_;
  std::set<std::vector<std::string>> sourceFolders_;  // the source's folder paths below the IPM subtree
  NameToIdMap intactNames_;
  std::optional<std::map<std::string, std::vector<std::unique_ptr<veltra::ndb::NodeRecord>>>> looseContexts_;
  std::set<std::string> rewritten_;  // values that differ already when the intact store is recovered
  std::optional<AssociatedContents> sourceAssociated_;
};

void printRow(const std::string& store, const std::string& damage, const Row& row) {
  const std::string readpst = std::to_string(row.readpstItems) + (row.readpstClean ? "" : " (errors)");
  const std::string ownFolder = std::to_string(row.ownFolder) + "/" + std::to_string(row.folderNamed);
  const std::string associated = std::to_string(row.associatedSource) + "/" + std::to_string(row.associatedOutput) + "/" +
                                 std::to_string(row.associatedVisible);
  std::printf("%-20s %-13s %5zu %9zu %5zu %6s %7zu %5zu %5s %6zu %13zu %8zu %13s %12zu %11zu %12zu %5s %7zu %12zu %21s "
              "%9zu %10zu %9zu %14s %6.1fs\n",
              store.c_str(), damage.c_str(), row.items, row.surviving, row.whole,
              percent(row.whole, row.surviving).c_str(), row.partial, row.propertiesLost,
              row.nameMapSurvives ? "kept" : "lost", row.wholeNotSurviving, row.blocksIntact, row.blocksIntactWhole,
              ownFolder.c_str(), row.wrongFolder, row.namedWrong, row.attachWrong, !row.outputWritten ? "none" : row.outputValid ? "ok" : "bad",
              row.repeats, row.lostAndFoundElsewhere, associated.c_str(), row.standardTwice, row.outsideInside,
              row.readerWhole,
              readpst.c_str(), row.seconds);
  if (row.flips) {
    std::printf("%-20s %-13s untouched %zu, whole %zu (%s); hit %zu, intact but the flipped bytes %zu (%s); misread %zu; "
                "exact %zu (%s); one flip per hit block %zu, exact %zu (%s); blocks repaired %llu\n",
                "", "", row.untouched, row.untouchedWhole, percent(row.untouchedWhole, row.untouched).c_str(), row.hit,
                row.hitIntact, percent(row.hitIntact, row.hit).c_str(), row.misread, row.hitExact,
                percent(row.hitExact, row.hit).c_str(), row.oneFlipEach, row.oneFlipEachExact,
                percent(row.oneFlipEachExact, row.oneFlipEach).c_str(), (unsigned long long)row.blocksRepaired);
  }
  std::fflush(stdout);
}

}  // namespace

int main(int argc, char** argv) {
  if (argc == 3 && std::string(argv[1]) == "--totals") {
    std::ifstream sums(argv[2]);
    std::printf("%s\n", totalsLine(readSums(sums)).c_str());
    return 0;
  }
  if (argc < 3) {
    std::fprintf(stderr,
                 "usage: recovery_rate_count STORE WORKDIR [--details FILE] [--sums FILE] [NAME=PSTDAMAGE_OPTIONS]...\n"
                 "       recovery_rate_count --totals FILE\n");
    return 2;
  }
  const fs::path store = argv[1], work = argv[2];
  std::ofstream details, sums;
  std::vector<Case> cases{{"intact", ""}};
  for (int a = 3; a < argc; ++a) {
    const std::string arg = argv[a];
    if (arg == "--details" && a + 1 < argc) {
      details.open(argv[++a], std::ios::app);
      continue;
    }
    if (arg == "--sums" && a + 1 < argc) {
      sums.open(argv[++a], std::ios::app);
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
  for (const Case& c : cases) {
    const Row row = bench.run(c);
    printRow(store.filename().string(), c.name, row);
    if (sums.is_open()) {
      appendSums(sums, {store.filename().string(), c.name, row.blocksIntact, row.blocksIntactWhole, row.folderNamed,
                        row.ownFolder, row.wrongFolder, row.namedWrong, row.attachWrong});
      sums.flush();
    }
  }
  return 0;
}
