// The engine's string table: the user-visible texts, looked up by numeric id.
// Texts with "%1" take one argument through replaceArgument; the others are
// printf-style formats.
#pragma once

#include <cstdarg>
#include <string>

namespace veltra::base {

enum StringId : int {
  kStringError1OpenSource = 10,     // "%1": the file error's description
  kStringError2General = 11,        // "%1": the error object's description
  kStringError3Unknown = 12,        // "%s": kStringWholeRecovery or kStringMessageRecovery
  kStringPersonalStoreName = 13,    // display name of a store recovered from a PST
  kStringError4Initialisation = 14,
  kStringError5CreateDestination = 15,
  kStringGroupFolderName = 19,      // "%lu": the group-folder number
  kStringLostFolderName = 23,       // "%lu": the lost-folder number
  kStringOfflineStoreName = 27,     // display name of a store recovered from an OST
  kStringShareViolation = 28,       // "%s": the source path
  kStringWholeRecovery = 29,
  kStringMessageRecovery = 30,
  kStringRecoverMessage = 40,       // "%s": the message's subject
  kStringRecoverFolder = 41,        // "%s": the folder's display name
  kStringRecoverAttachment = 42,    // "%s": the attachment's file name
  kStringOrphanAttachmentSubject = 43,
  kStringAttachmentSize = 44,       // "%lu": PR_ATTACH_SIZE
  kStringOutputIsSource = 45,       // "%s": the volume path that names the source
  kStringVolumeRemoved = 46,        // "%s", "%lu": the volume path, the items written to it
  kStringVolumeNotCreated = 47,     // "%s", "%s": the volume path, the system's reason
  kStringOutputLocked = 48,         // "%s": the output path
  kStringVolumeExists = 49,         // "%s": a further volume's path, unasked for
  kStringLeftoverRemoved = 50,      // "%s": a file a recovery that died left beside the output
  kStringPartsFromDamagedBlocks = 51,  // "%s": an item's parts read from blocks or index pages failing their checksum
  kStringDryRunWroteNothing = 52,   // the last log line of a dry run
  kStringNoStoreFound = 53,         // "%s": a source in which the scan found no valid page or block
};

// The text of `id`, or an empty text when the table has no such id.
const char* loadString(int id);

// `text` with every "%1" replaced by `argument`.
std::string replaceArgument(const std::string& text, const std::string& argument);

// The text of `id` formatted printf-style with C arguments.
std::string formatString(int id, ...);
std::string formatStringV(int id, va_list arguments);

}  // namespace veltra::base
