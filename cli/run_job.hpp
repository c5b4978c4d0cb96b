// The run driver: enters the target directory, settles whether an existing
// archive may be replaced, and has the archive written (or the tree listed).
#pragma once

#include "cli/command_line.hpp"
#include "platform/console.hpp"

namespace vadero {

// Returns the exit status.
int runArchiveJob(const ArchiveJob& job, platform::Console& console);

}  // namespace vadero
