#include "engine/base/string_table.h"

#include <algorithm>
#include <cstdio>
#include <iterator>
#include <vector>

namespace veltra::base {
namespace {

struct StringEntry {
  int id;
  const char* text;
};

// Sorted by id.
constexpr StringEntry kStrings[] = {
    {kStringError1OpenSource, "Error 1: Cannot open the file to be repaired. %1"},
    {kStringError2General, "Error 2: General error. %1"},
    {kStringError3Unknown, "Error 3: Unknown error in %s."},
    {kStringPersonalStoreName, "Recovered Personal Folder"},
    {kStringError4Initialisation,
     "Error 4: Initialization fails. Please make sure Outlook is installed and set as the default email client. "
     "You may also refer to the faq in the help document for the detailed information."},
    {kStringError5CreateDestination,
     "Error 5: Cannot create destination file. Please make sure Outlook is installed in the Corporate or Workgroup "
     "mode. You may also refer to the faq in the help document for the detailed information."},
    {kStringGroupFolderName, "Recovered_Group%lu"},
    {kStringLostFolderName, "Recovered_Folder%lu"},
    {kStringOfflineStoreName, "Recovered Offline Folder"},
    {kStringShareViolation,
     "Share violation when opening the source file '%s'. Please close any other applications accessing the file and "
     "try again."},
    {kStringWholeRecovery, "whole recovery process"},
    {kStringMessageRecovery, "message recovery process"},
    {kStringRecoverMessage, "Recover message '%s' ..."},
    {kStringRecoverFolder, "Recover folder '%s' ..."},
    {kStringRecoverAttachment, "Recover attachment '%s' ..."},
    {kStringOrphanAttachmentSubject, "Empty message with one attachment"},
    {kStringAttachmentSize, "(%lu bytes)"},
    {kStringOutputIsSource,
     "The output file '%s' is the file being repaired, which writing it would destroy. Please choose another output "
     "file; the file being repaired was not changed."},
    {kStringVolumeRemoved,
     "The output file '%s' could not be completed and was removed; the %lu items written to it are not counted. "
     "Please free space or choose another output folder and recover again."},
    {kStringVolumeNotCreated, "Cannot create the output file '%s': %s."},
    {kStringOutputLocked,
     "The output file '%s' is being written by another recovery. Please wait until that recovery has ended, or "
     "choose another output file."},
    {kStringVolumeExists,
     "The output file '%s' already exists and was not replaced, so the items that did not fit into the earlier "
     "output files were not written. Please move it away and recover again."},
    {kStringLeftoverRemoved, "Removed '%s', left behind by an earlier recovery into this output that did not end."},
    {kStringPartsFromDamagedBlocks, "  Read from blocks or index pages whose checksum fails, kept as they are: %s"},
    {kStringDryRunWroteNothing, "Only listed the recoverable items: nothing was written."},
    {kStringNoStoreFound,
     "'%s' is no offline or personal folder file: not one page or block of one was found in it, so there is "
     "nothing to recover."},
};

static_assert(std::is_sorted(std::begin(kStrings), std::end(kStrings),
                             [](const StringEntry& a, const StringEntry& b) { return a.id < b.id; }));

}  // namespace

const char* loadString(int id) {
  auto it = std::lower_bound(std::begin(kStrings), std::end(kStrings), id,
                             [](const StringEntry& entry, int key) { return entry.id < key; });
  return it != std::end(kStrings) && it->id == id ? it->text : "";
}

std::string replaceArgument(const std::string& text, const std::string& argument) {
  std::string result;
  size_t start = 0;
  for (size_t at = text.find("%1"); at != std::string::npos; at = text.find("%1", start)) {
    result.append(text, start, at - start);
    result += argument;
    start = at + 2;
  }
  result.append(text, start, std::string::npos);
  return result;
}

std::string formatString(int id, ...) {
  va_list arguments;
  va_start(arguments, id);
  std::string text = formatStringV(id, arguments);
  va_end(arguments);
  return text;
}

std::string formatStringV(int id, va_list arguments) {
  const char* format = loadString(id);
  va_list measure;
  va_copy(measure, arguments);
  const int length = std::vsnprintf(nullptr, 0, format, measure);
  va_end(measure);
  if (length <= 0) return {};
  std::vector<char> text(static_cast<size_t>(length) + 1, '\0');
  std::vsnprintf(text.data(), text.size(), format, arguments);
  return std::string(text.data(), static_cast<size_t>(length));
}

}  // namespace veltra::base
