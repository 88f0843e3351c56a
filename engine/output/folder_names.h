// The names of the folders the recovery passes create in the output store:
// lost-and-found folders ("Recovered_Folder1", ...) for items whose folder
// did not survive, and group folders ("Recovered_Group1", ...) of the
// advanced recovery methods. Each kind has one process-wide counter that
// starts at 1 and is never reset, so a second recovery in the same process
// continues the numbering. The counters are unguarded: one recovery at a time.
#pragma once

#include <string>


namespace veltra::pst {
class PstFolder;
}

namespace veltra::output {

// The next lost-and-found folder name; advances the lost-folder counter.
std::string nextLostFolderName();
// The next group folder name; advances the group-folder counter.
std::string nextGroupFolderName();

// True when `name` is the lost-folder prefix followed by a decimal number of
// one or more digits that fits an unsigned long (leading zeros allowed).
bool isLostFolderText(const std::string& name);
// isLostFolderText on the folder's display name; false for a null folder.
bool isLostFolderName(const pst::PstFolder* folder);

}  // namespace veltra::output
