// Checks that a new store file can take the output path. A regular file there
// (or a symbolic link to one, or a dangling link) is left for the finished
// volume to replace; anything else at the path fails and is never touched. A
// trial file in the path's folder, written and named as a volume is, shows
// whether the volume can be written there, so the system's reason
// ("Permission denied", "No space left on device", "File name too long") can
// be reported instead of a bare failure.
#pragma once

#include <string>

namespace veltra::output {

// True when a store file can be created for `path`; otherwise `reason`
// receives the operating system's description of why not.
bool prepareOutputPath(const std::string& path, std::string* reason);

}  // namespace veltra::output
