// The paths of the output volumes of one recovery, and the check that none
// of them is the file being recovered. Volume 0 is the output path itself;
// volume n is the output path with "_n" put before its extension
// (mail.pst, mail_1.pst, mail_2.pst, ...). The extension is the text from
// the last dot of the file name on; a name without a dot has none.
#pragma once

#include <cstdint>
#include <string>

namespace veltra::output {

std::string volumePath(const std::string& outputPath, uint32_t volumeIndex);

// True when `fileName` (a name without folder) is the file name of a volume
// of `outputPath`: its own or that of any further volume.
bool namesVolume(const std::string& outputPath, const std::string& fileName);

// True when the output path, or any path volumePath could derive from it,
// names the same file as `sourcePath` (same device and inode, links
// followed): writing that volume would destroy the source.
bool volumeWouldReplaceSource(const std::string& outputPath, const std::string& sourcePath);

}  // namespace veltra::output
