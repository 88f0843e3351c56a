// What --list makes of the report of a dry run: the folder tree with each
// folder's message count and the totals by status, printed when the source
// is done, or with --json one JSON object per message, printed as it comes.
#ifndef PELORIN_CLI_REPORT_LISTING_H
#define PELORIN_CLI_REPORT_LISTING_H

#include <cstdint>
#include <cstdio>
#include <memory>
#include <string>
#include <vector>

#include "cli/report_rows.h"

namespace pelorin::cli {

// Messages by the report's Status column.
struct StatusTotals {
  uint64_t messages = 0;
  uint64_t whole = 0;
  uint64_t repaired = 0;
  uint64_t partial = 0;
  uint64_t olderVersion = 0;
  uint64_t lostAndFound = 0;
};

// Keeps a count per folder, not the rows, so that a store of millions of
// messages takes no more memory than its folder tree.
class FolderListing : public ReportSink {
 public:
  FolderListing();

  void OnCaptions(const ReportRow&) override {}
  void OnItem(const ReportRow& item) override;

  // Lines ending in '\n': a heading naming the source, one line per folder
  // (its count, then its name indented two spaces per level, sub-folders
  // below their parent in the order first seen), the totals, and a last line
  // saying that nothing was written.
  std::string Text(const std::string& source) const;

 private:
  struct Folder {
    std::string name;
    uint64_t messages = 0;
    std::vector<std::unique_ptr<Folder>> children;
  };

  Folder& FolderOf(const std::string& path);
  static void AppendTree(const Folder& folder, int depth, std::string& text);

  std::unique_ptr<Folder> root_;  // the path "": messages at the top of the tree
  // Rows come folder by folder: the last folder found is looked up first.
  std::string lastPath_;
  Folder* lastFolder_;
  StatusTotals totals_;
};

// One line of JSON, without the line break: {"type": "item", "number": N,
// "subject": ..., "folder": ..., "volume": ..., "kind": ..., "sender": ...,
// "date": ..., "size": N, "attachments": N, "status": ...}. Number, size and
// attachments are JSON numbers when the cell is a plain number.
std::string ItemJson(const ReportRow& item);

// Prints ItemJson of each message on a line of its own as it arrives.
class JsonItemLines : public ReportSink {
 public:
  explicit JsonItemLines(FILE* out) : out_(out) {}

  void OnCaptions(const ReportRow&) override {}
  void OnItem(const ReportRow& item) override;

 private:
  FILE* out_;
};

}  // namespace pelorin::cli

#endif  // PELORIN_CLI_REPORT_LISTING_H
