#include "cli/report_listing.h"

#include <array>
#include <cinttypes>
#include <string_view>

#include "cli/json_text.h"
#include "cli/printable_text.h"
#include "veltra/recovery.h"

namespace pelorin::cli {

namespace {

constexpr char kPartialPrefix[] = "partial";
constexpr char kRepairedPrefix[] = "repaired";

void Count(const std::string& status, StatusTotals& totals) {
  ++totals.messages;
  if (status == "whole")
    ++totals.whole;
  else if (status.starts_with(kRepairedPrefix))
    ++totals.repaired;
  else if (status.starts_with(kPartialPrefix))
    ++totals.partial;
  else if (status == "older version")
    ++totals.olderVersion;
  else if (status == "lost and found")
    ++totals.lostAndFound;
}

std::string CountLine(uint64_t count, int depth, const std::string& name) {
  char number[32];
  // Seven columns keep the names aligned up to 9999999; a larger count pushes its name to the
  // right. The buffer holds the 20 digits of the largest uint64_t, the two spaces and the
  // terminator.
  std::snprintf(number, sizeof number, "%7" PRIu64 "  ", count);
  return number + std::string(size_t(depth) * 2, ' ') + PrintableText(name) + "\n";
}

std::string TotalsLine(const StatusTotals& totals) {
  return "Total " + std::to_string(totals.messages) + " message(s): " + std::to_string(totals.whole) + " whole, " +
         std::to_string(totals.repaired) + " repaired, " + std::to_string(totals.partial) + " partial, " + std::to_string(totals.olderVersion) + " older version, " +
         std::to_string(totals.lostAndFound) + " lost and found\n";
}

// JSON member names of the columns, in column order.
constexpr std::array<std::string_view, 10> kItemFields = {
    "number", "subject", "folder", "volume", "kind", "sender", "date", "size", "attachments", "status"};
// ItemJson casts an index into this array to a ReportColumn, so the names must follow the order of
// that enum; this checks their number only.
static_assert(kItemFields.size() == VELTRA_REPORT_COLUMN_COUNT);

bool IsNumberColumn(ReportColumn column) {
  return column == ReportColumn::Number || column == ReportColumn::Size || column == ReportColumn::Attachments;
}

}  // namespace

FolderListing::FolderListing() : root_(std::make_unique<Folder>()), lastFolder_(root_.get()) {}

void FolderListing::OnItem(const ReportRow& item) {
  ++FolderOf(Cell(item, ReportColumn::Folder)).messages;
  Count(Cell(item, ReportColumn::Status), totals_);
}

// Walks down from the root one name at a time and creates what is missing: "A/B" makes A, then B
// below it, and only B's count is raised by the caller. An empty path gives the root, and "A/" the
// same folder as "A".
FolderListing::Folder& FolderListing::FolderOf(const std::string& path) {
  // Holds from the first row on, since lastPath_ starts empty and lastFolder_ at the root. The
  // pointer survives later insertions because children are held by unique_ptr: a growing vector
  // moves the pointers, not the folders.
  if (path == lastPath_) return *lastFolder_;
  Folder* folder = root_.get();
  std::string_view rest = path;
  while (!rest.empty()) {
    const size_t slash = rest.find('/');
    const std::string_view name = rest.substr(0, slash);
    rest = slash == std::string_view::npos ? std::string_view() : rest.substr(slash + 1);
    Folder* child = nullptr;
    for (const auto& candidate : folder->children) {
      if (candidate->name == name) child = candidate.get();
    }
    if (!child) {
      folder->children.push_back(std::make_unique<Folder>());
      child = folder->children.back().get();
      child->name = name;
    }
    folder = child;
  }
  lastPath_ = path;
  lastFolder_ = folder;
  return *folder;
}

void FolderListing::AppendTree(const Folder& folder, int depth, std::string& text) {
  for (const auto& child : folder.children) {
    text += CountLine(child->messages, depth, child->name);
    AppendTree(*child, depth + 1, text);
  }
}

std::string FolderListing::Text(const std::string& source) const {
  std::string text = "Messages a recovery of '" + PrintableText(source) + "' would write, by folder:\n";
  // AppendTree prints only the children of the folder it is given, so the root's own messages need
  // this line.
  if (root_->messages > 0) text += CountLine(root_->messages, 0, "(top of the folder tree)");
  AppendTree(*root_, 0, text);
  text += TotalsLine(totals_);
  return text + "Dry run of '" + PrintableText(source) + "': nothing was written.\n";
}

std::string ItemJson(const ReportRow& item) {
  std::string json = "{\"type\": \"item\"";
  for (size_t index = 0; index < kItemFields.size(); ++index) {
    const auto column = ReportColumn(index);
    const std::string& cell = Cell(item, column);
    const std::string value = IsNumberColumn(column)           ? JsonNumberOrString(cell)
                              : column == ReportColumn::Volume ? JsonPath(cell)
                                                               : JsonString(cell);
    json += ", \"" + std::string(kItemFields[index]) + "\": " + value;
  }
  return json + "}";
}

void JsonItemLines::OnItem(const ReportRow& item) { std::fprintf(out_, "%s\n", ItemJson(item).c_str()); }

}  // namespace pelorin::cli
