// The run driver: enters the target directory, settles whether an existing
// archive may be replaced, and has the archive written (or the tree listed).
#pragma once

#include "platform/console.hpp"
#include "vadero/command_line.hpp"

namespace vadero {

// Returns the exit status.
int runArchiveJob(const ArchiveJob& job, platform::Console& console);

}  // namespace vadero
