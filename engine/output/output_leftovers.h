// What a recovery that died leaves beside its output: the hidden files of the
// volumes it was writing (see pst::StagedFile) and its lock file. A later
// recovery into the same output clears them once it holds the output's lock,
// and nothing else: a file is taken only when its name marks it as a hidden
// volume of this output and no live writer holds it.
#pragma once

#include <string>
#include <vector>

#include "engine/output/output_lock.h"

namespace veltra::output {

// Removes the hidden volume files of `outputPath` that no live recovery
// writes; answers the paths removed, the lock file first when `lock` found
// one left behind.
std::vector<std::string> removeLeftovers(const std::string& outputPath, const OutputLock& lock);

}  // namespace veltra::output
