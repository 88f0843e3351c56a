// Small operations on output folders that the recovery passes share: reading
// a folder's name whatever its string type, and deleting an empty folder.
#pragma once

#include <string>

namespace veltra::pst {
class PstFolder;
}

namespace veltra::output {

// The folder's display name in UTF-8: the PT_STRING8 value (Windows-1252, the
// writer's 8-bit code page) in an ANSI store, the PT_UNICODE value in a
// Unicode store; empty for a null folder or one without a name.
std::string folderDisplayName(const pst::PstFolder* folder);

// Deletes `folder` from its parent when it holds no subfolder and no message;
// true when it was deleted (and the pointer is no longer valid).
bool deleteEmptyFolder(pst::PstFolder* folder);

}  // namespace veltra::output
