/*
 * Runs pffexport on a store through the shell and turns its log and output tree into an
 * ExportedStore. The log is parsed first, because the tree alone gives neither a folder's display
 * name nor an item's identifier. A recursive walk then looks up each directory in those two maps,
 * keyed by path, and sorts it into folder or item. Items are filled from the files in their
 * directory, and attached messages go back through the same item reader, so nesting can be of any
 * depth.
 */
#include "tests/support/exported_store.h"

#include <algorithm>
#include <cctype>
#include <cstdio>
#include <fstream>
#include <iterator>
#include <sstream>

#include "tests/support/shell_command.h"

namespace pelorin::test {
namespace fs = std::filesystem;
namespace {

// Binary mode keeps the bytes as they are on disk, which the attachment sizes and digests depend
// on. A file that cannot be opened reads as an empty string.
std::string readWhole(const fs::path& path) {
  std::ifstream in(path, std::ios::binary);
  return std::string(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
}

bool startsWith(const std::string& text, const std::string& prefix) { return text.rfind(prefix, 0) == 0; }

// What the log says about the directories pffexport created: the display
// name of each folder directory and the identifier of each item directory.
struct ExportLog {
  std::map<fs::path, std::string> folderNames;
  std::map<fs::path, uint32_t> identifiers;

  // Works as a small state machine: a "Processing" or "Saving folder" line leaves something
  // pending, and the next "Created directory" line ties it to a path.
  static ExportLog read(const fs::path& file) {
    ExportLog log;
    std::ifstream in(file);
    std::string line, pendingFolder;
    bool folderPending = false;
    uint32_t pendingItem = 0;
    while (std::getline(in, line)) {
      if (!line.empty() && line.back() == '\r') line.pop_back();
      if (startsWith(line, "Processing ")) {
        const size_t id = line.find("(identifier: ");
        // Folders get 0 here because their directories are matched by name instead; 0 also stands
        // for a line without an identifier. The 13 skips "(identifier: ", and strtoul stops at the
        // first character after the digits.
        pendingItem = startsWith(line, "Processing folder:") || id == std::string::npos
                          ? 0
                          : static_cast<uint32_t>(std::strtoul(line.c_str() + id + 13, nullptr, 10));
      } else if (startsWith(line, "Saving folder with name: ")) {
        // The sanitized directory name holds no ':' (pffexport replaces it),
        // so the last " as: " separates it from the display name.
        const size_t as = line.rfind(" as: ");
        // The prefix is 25 characters long. For "Saving folder with name: Inbox as: Inbox" the
        // separator is found at 30, so 5 characters are taken: "Inbox".
        pendingFolder = line.substr(25, as == std::string::npos ? std::string::npos : as - 25);
        folderPending = true;
      } else if (startsWith(line, "Created directory: ") && line.size() > 20 && line.back() == '.') {
        // Drops the 19-character prefix and the closing full stop, hence size minus 20; the check
        // above ensures that at least one character is left.
        const fs::path created = line.substr(19, line.size() - 20);
        if (folderPending) {
          log.folderNames[created] = pendingFolder;
        } else if (pendingItem != 0) {
          log.identifiers[created] = pendingItem;
        }
        // Both are cleared once used, so a further directory created for the same item, such as
        // one for its attachments, does not take over its identifier.
        folderPending = false;
        pendingItem = 0;
      }
    }
    return log;
  }
};

// Looks at direct children only: a directory holding nothing but subdirectories, or nothing at
// all, gives false.
bool holdsFiles(const fs::path& dir) {
  return std::any_of(fs::directory_iterator(dir), fs::directory_iterator(),
                     [](const fs::directory_entry& entry) { return entry.is_regular_file(); });
}

// Item directories are named KindNNNNN.
std::string kindOf(const std::string& directoryName) {
  size_t end = directoryName.size();
  while (end > 0 && std::isdigit(static_cast<unsigned char>(directoryName[end - 1]))) --end;
  return directoryName.substr(0, end);
}

// True for a non-empty kind followed by exactly five digits: "Message00003" has 12 characters, 7
// for the kind and 5 for the number.
bool looksLikeItem(const std::string& directoryName) {
  const std::string kind = kindOf(directoryName);
  return !kind.empty() && directoryName.size() == kind.size() + 5;
}

std::string withoutSizeLine(const std::string& text) {
  std::istringstream in(text);
  std::string line, kept;
  while (std::getline(in, line)) {
    if (!startsWith(line, "Size:")) kept += line + '\n';
  }
  return kept;
}

// Returns the value of the first "Subject:" line without its leading tabs and spaces or a trailing
// carriage return. An empty result means either no such line or an empty subject.
std::string subjectIn(const std::string& properties) {
  std::istringstream in(properties);
  std::string line;
  while (std::getline(in, line)) {
    if (!startsWith(line, "Subject:")) continue;
    size_t start = 8;
    while (start < line.size() && (line[start] == '\t' || line[start] == ' ')) ++start;
    size_t end = line.size();
    if (end > start && line[end - 1] == '\r') --end;
    return line.substr(start, end - start);
  }
  return {};
}

// Attachment files are written as "N_<file name>".
std::string attachmentName(const std::string& fileName) {
  size_t digits = 0;
  while (digits < fileName.size() && std::isdigit(static_cast<unsigned char>(fileName[digits]))) ++digits;
  return digits > 0 && digits < fileName.size() && fileName[digits] == '_' ? fileName.substr(digits + 1) : fileName;
}

// Directory iteration has no specified order, so sorting makes the results repeatable from run to
// run.
std::vector<fs::path> sortedEntries(const fs::path& dir) {
  std::vector<fs::path> entries;
  for (const fs::directory_entry& entry : fs::directory_iterator(dir)) entries.push_back(entry.path());
  std::sort(entries.begin(), entries.end());
  return entries;
}

class TreeReader {
 public:
  explicit TreeReader(const ExportLog& log) : log_(log) {}

  // `path` holds the display names down to `dir`; each level pushes its own name and pops it after
  // the recursion, so the caller gets it back unchanged.
  void readFolder(const fs::path& dir, std::vector<std::string>& path, ExportedStore& store) {
    for (const fs::path& entry : sortedEntries(dir)) {
      if (!fs::is_directory(entry)) continue;
      const auto named = log_.folderNames.find(entry);
      const std::string name = entry.filename().string();
      // The log decides first: a directory it names as a folder is one even if it looks like
      // "Notes12345" or holds files. The name test catches item directories that have no files
      // directly inside.
      if (named == log_.folderNames.end() && (holdsFiles(entry) || looksLikeItem(name))) {
        store.items.push_back(readItem(entry, path));
        continue;
      }
      path.push_back(named != log_.folderNames.end() ? named->second : name);
      store.folders.push_back(path);
      readFolder(entry, path, store);
      path.pop_back();
    }
  }

 private:
  ExportedItem readItem(const fs::path& dir, const std::vector<std::string>& folder) {
    ExportedItem item;
    item.folder = folder;
    item.kind = kindOf(dir.filename().string());
    const auto id = log_.identifiers.find(dir);
    if (id != log_.identifiers.end()) item.identifier = id->second;
    for (const fs::path& entry : sortedEntries(dir)) {
      const std::string name = entry.filename().string();
      if (fs::is_directory(entry)) {
        if (name == "Attachments") readAttachments(entry, item);
        continue;
      }
      std::string content = readWhole(entry);
      if (name == "Message.txt") {
        item.plainBody = std::move(content);
      } else if (name == "Message.html") {
        item.htmlBody = std::move(content);
      } else if (name == "Message.rtf") {
        item.rtfBody = std::move(content);
      } else if (name == "Recipients.txt") {
        item.recipients = std::move(content);
      } else {
        item.properties[name] = withoutSizeLine(content);
      }
    }
    const auto headers = item.properties.find("OutlookHeaders.txt");
    if (headers != item.properties.end()) item.subject = subjectIn(headers->second);
    // Falls back to the other property files in file name order, stopping at the first that yields
    // a non-empty subject.
    for (auto it = item.properties.begin(); item.subject.empty() && it != item.properties.end(); ++it) {
      item.subject = subjectIn(it->second);
    }
    // Sorts again by stripped name, then size and digest, since the directory order followed the
    // number prefixes, where "10_" comes before "2_".
    std::sort(item.attachments.begin(), item.attachments.end());
    return item;
  }

  void readAttachments(const fs::path& dir, ExportedItem& item) {
    for (const fs::path& entry : sortedEntries(dir)) {
      if (fs::is_regular_file(entry)) {
        const std::string bytes = readWhole(entry);
        item.attachments.push_back({attachmentName(entry.filename().string()), bytes.size(), contentDigest(bytes)});
        continue;
      }
      if (!fs::is_directory(entry)) continue;
      for (const fs::path& inner : sortedEntries(entry)) {
        // Attached messages get an empty folder path, as they belong to their parent item and not
        // to a folder.
        if (fs::is_directory(inner)) item.attachedMessages.push_back(readItem(inner, {}));
      }
    }
  }

  // Held by reference, so the log must outlive the reader.
  const ExportLog& log_;
};

}  // namespace

std::string contentDigest(const std::string& bytes) {
  uint64_t hash = 14695981039346656037ull;
  for (unsigned char c : bytes) {
    hash ^= c;
    hash *= 1099511628211ull;
  }
  char text[40];
  // Needs at most 38 bytes: 16 hex digits, the slash, up to 20 digits of length and the
  // terminator.
  std::snprintf(text, sizeof text, "%016llx/%zu", static_cast<unsigned long long>(hash), bytes.size());
  return text;
}

ExportedStore exportStore(const fs::path& store, const fs::path& workDir, ExportMode mode) {
  ExportedStore exported;
  fs::create_directories(workDir);
  // Map lookups compare paths as spelled, so the walk must start from the same absolute target
  // that pffexport is given.
  const fs::path target = fs::absolute(workDir) / "export";
  const fs::path logFile = fs::absolute(workDir) / "export.log";
  const CommandResult run =
      runCommand("timeout 600 pffexport -q -f all -m " + std::string(mode == ExportMode::All ? "all" : "items") +
                 " -l " + shellQuoted(logFile) + " -t " + shellQuoted(target) + " " + shellQuoted(store));
  // A failed or timed-out run only leaves this false; whatever was written before is still read
  // below.
  exported.opened = run.status == 0;
  const ExportLog log = ExportLog::read(logFile);
  TreeReader reader(log);
  const std::pair<const char*, const char*> trees[] = {
      {".export", nullptr}, {".orphans", "<orphans>"}, {".recovered", "<recovered>"}};
  for (const auto& [suffix, label] : trees) {
    const fs::path root = target.string() + suffix;
    // Trees that were not written are skipped, and the two labelled ones are ignored outside
    // ExportMode::All even when they exist.
    if (!fs::is_directory(root) || (label != nullptr && mode != ExportMode::All)) continue;
    std::vector<std::string> path;
    if (label != nullptr) path.push_back(label);
    reader.readFolder(root, path, exported);
  }
  return exported;
}

}  // namespace pelorin::test
