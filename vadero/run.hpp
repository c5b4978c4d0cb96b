// The run driver: shows the usage text or settles the thread count, enters the target directory,
// settles whether an existing archive may be replaced, and has the archive written (or the tree
// listed).
#pragma once

#include "platform/console.hpp"
#include "vadero/command_line.hpp"

namespace vadero {

// Runs what the command line asks for, with the thread count VADERO_THREADS
// asks for; returns the exit status.
int run(const Command& command, platform::Console& console);

}  // namespace vadero
