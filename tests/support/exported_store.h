// What the independent reader pffexport (pff-tools) gets out of a store: it
// is run with `-f all` (plain, HTML and RTF bodies) and its log, and the tree
// it writes is read back into items. Folder directories are named by the
// folder's display name as the log gives it, so that the "FolderNNNNN" names
// pffexport falls back to when two sibling folders share a name still compare
// by the real name.
#pragma once

#include <cstdint>
#include <filesystem>
#include <map>
#include <string>
#include <vector>

namespace pelorin::test {

struct ExportedAttachment {
  std::string name;    // file name without pffexport's "N_" prefix
  uint64_t size = 0;
  std::string digest;  // of the bytes, see contentDigest
  bool operator==(const ExportedAttachment&) const = default;
  auto operator<=>(const ExportedAttachment&) const = default;
};

struct ExportedItem {
  std::vector<std::string> folder;  // display names from the export root down; empty for attached messages
  std::string kind;                 // Message, Contact, Appointment, Meeting, DistributionList, ...
  uint32_t identifier = 0;          // the item's node id as pffexport logs it, 0 when unknown
  std::string subject;
  std::string plainBody, htmlBody, rtfBody;
  std::string recipients;           // Recipients.txt as written
  // The other text files pffexport writes for the item (OutlookHeaders.txt,
  // Contact.txt, InternetHeaders.txt, ...) by file name, without their
  // "Size:" line: the message size is the writer's own figure.
  std::map<std::string, std::string> properties;
  std::vector<ExportedAttachment> attachments;   // sorted
  std::vector<ExportedItem> attachedMessages;    // messages embedded in attachments
};

// Which items pffexport is asked for, its -m option.
enum class ExportMode { Items, All };

struct ExportedStore {
  bool opened = false;  // pffexport ran to its end with status 0
  std::vector<ExportedItem> items;
  std::vector<std::vector<std::string>> folders;  // each folder's path of display names
};

// Runs pffexport on `store` into `workDir` (created when missing) and reads
// what it wrote. With ExportMode::All the orphan and recovered trees count
// too, their items under the folder path "<orphans>" or "<recovered>" plus
// whatever folders pffexport gives them there.
ExportedStore exportStore(const std::filesystem::path& store, const std::filesystem::path& workDir,
                          ExportMode mode = ExportMode::Items);

// A short hex digest of `bytes` (64-bit FNV-1a) with its length, for
// comparing attachment contents without keeping them.
std::string contentDigest(const std::string& bytes);

}  // namespace pelorin::test
