// The offline folder file of the 4096-byte-page layout recovered whole, the
// way a user of the desktop program recovers it: through RunRecovery with the
// first-start options. The output must be a Unicode PST that pstcheck passes
// and from which the independent reader pffexport exports every item it
// exports from the source (messages, appointments and meeting requests; it
// exports no other kind from this sample), identical in kind, subject, body
// and attachment bytes.
#include <gtest/gtest.h>

#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <map>
#include <set>
#include <string>
#include <vector>

#include "tests/support/corpus.h"
#include "tests/support/recovery_harness.h"

namespace pelorin::test {
namespace {

namespace fs = std::filesystem;

// The desktop program's first-start options: fast scan, unattached
// attachments, zero blocks ignored, always under the IPM subtree, offline
// folder source, all five advanced methods; automatic source and output.
constexpr uint32_t kFirstStartOptions = 0x1F75;

// One item as pffexport writes it: its kind (the directory name without the
// number: Message, Appointment, Contact, ...), subject, body files and
// attachment files with their bytes. Compared whole.
struct ExportedItem {
  std::string kind, subject;
  std::map<std::string, std::string> bodies;       // Message.txt / .html / .rtf -> bytes
  std::multiset<std::string> attachments;          // name + '\0' + bytes
  auto operator<=>(const ExportedItem&) const = default;
};

// The subject line of an item's description files, as tests/data/make_expected.sh takes it.
std::string subjectOf(const fs::path& item) {
  static const std::set<std::string> kNotDescriptions = {"Message.txt", "InternetHeaders.txt", "Recipients.txt",
                                                         "ConversationIndex.txt"};
  std::vector<fs::path> files;
  for (const auto& entry : fs::directory_iterator(item)) {
    const std::string name = entry.path().filename().string();
    if (entry.is_regular_file() && entry.path().extension() == ".txt" && !kNotDescriptions.count(name)) {
      files.push_back(entry.path());
    }
  }
  std::sort(files.begin(), files.end(), [](const fs::path& a, const fs::path& b) {
    return (a.filename() == "OutlookHeaders.txt") > (b.filename() == "OutlookHeaders.txt") ||
           ((a.filename() == "OutlookHeaders.txt") == (b.filename() == "OutlookHeaders.txt") && a < b);
  });
  for (const fs::path& file : files) {
    std::ifstream in(file, std::ios::binary);
    for (std::string line; std::getline(in, line);) {
      if (line.rfind("Subject:", 0) != 0) continue;
      line.erase(0, line.find_first_not_of(" \t", 8));
      while (!line.empty() && line.back() == '\r') line.pop_back();
      return line;
    }
  }
  return {};
}

void collectItems(const fs::path& dir, std::vector<ExportedItem>& items);

// An item directory holds files; embedded messages lie in directories under
// its Attachments and count as items of their own.
void addItem(const fs::path& dir, std::vector<ExportedItem>& items) {
  ExportedItem item;
  const std::string name = dir.filename().string();
  item.kind = name.substr(0, name.find_first_of("0123456789"));
  item.subject = subjectOf(dir);
  for (const char* body : {"Message.txt", "Message.html", "Message.rtf"}) {
    if (fs::exists(dir / body)) item.bodies[body] = fileBytes(dir / body);
  }
  if (fs::is_directory(dir / "Attachments")) {
    for (const auto& entry : fs::directory_iterator(dir / "Attachments")) {
      if (entry.is_regular_file()) {
        std::string file = entry.path().filename().string();
        file.erase(0, file.find('_') + 1);  // pffexport numbers attachments "N_<name>"
        item.attachments.insert(file + '\0' + fileBytes(entry.path()));
      } else if (entry.is_directory()) {
        collectItems(entry.path(), items);
      }
    }
  }
  items.push_back(std::move(item));
}

void collectItems(const fs::path& dir, std::vector<ExportedItem>& items) {
  for (const auto& entry : fs::directory_iterator(dir)) {
    if (!entry.is_directory()) continue;
    bool holdsFiles = false;
    for (const auto& inner : fs::directory_iterator(entry.path())) holdsFiles = holdsFiles || inner.is_regular_file();
    if (holdsFiles) {
      addItem(entry.path(), items);
    } else {
      collectItems(entry.path(), items);
    }
  }
}

// Every item pffexport exports from store, with its bodies and attachments.
std::multiset<ExportedItem> exportedItems(const fs::path& store, const fs::path& scratch) {
  const fs::path target = scratch / store.stem();
  const std::string command = "pffexport -q -f all -m items -t '" + target.string() + "' '" + store.string() +
                              "' >/dev/null 2>&1";
  EXPECT_EQ(std::system(command.c_str()), 0) << command;
  std::vector<ExportedItem> items;
  fs::path exported = target;
  exported += ".export";
  if (fs::is_directory(exported)) collectItems(exported, items);
  return {items.begin(), items.end()};
}

TEST(Corpus4kRecovery, PffexportFindsEveryItemOfTheSourceInTheOutput) {
  PELORIN_CORPUS_FILE(source, "outlook2013-4k.ost");
  PELORIN_REQUIRE_PROGRAM("pffexport");
  ScratchDir scratch;
  const fs::path output = scratch / "recovered.pst";
  RecoveryHarness harness;
  RecoveryRequest request;
  request.source = source.string();
  request.output = output.string();
  request.optionWord = kFirstStartOptions;
  request.withCallback = false;  // the scan's stop query after every position would fill the recorder
  ASSERT_EQ(harness.run(request), 1);
  ASSERT_TRUE(fs::exists(output));

  // A Unicode PST (wVer 23), sound in every structure pstcheck knows.
  const std::string header = fileBytes(output).substr(0, 12);
  ASSERT_EQ(header.size(), 12u);
  EXPECT_EQ(uint8_t(header[10]) | uint8_t(header[11]) << 8, 23);
  const std::string check = toolPath("pstcheck").string() + " '" + output.string() + "' > '" +
                            (scratch / "pstcheck.txt").string() + "' 2>&1";
  EXPECT_EQ(std::system(check.c_str()), 0) << fileBytes(scratch / "pstcheck.txt");

  const std::multiset<ExportedItem> wanted = exportedItems(source, scratch.path());
  std::multiset<ExportedItem> found = exportedItems(output, scratch.path());
  EXPECT_EQ(wanted.size(), 183u) << "what pffexport exports from the sample (tests/data/expected)";
  for (const ExportedItem& item : wanted) {
    const auto match = found.find(item);
    if (match == found.end()) {
      ADD_FAILURE() << item.kind << " \"" << item.subject << "\" with " << item.bodies.size() << " bodies and "
                    << item.attachments.size() << " attachments is not in the output as it is in the source";
    } else {
      found.erase(match);
    }
  }
}

}  // namespace
}  // namespace pelorin::test
