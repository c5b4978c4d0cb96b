// Runs what the command line asks for and gives the exit status.
#pragma once

#include "platform/console.hpp"
#include "unvadero/command_line.hpp"

namespace vadero::unvadero {

int run(const Command& command, platform::Console& console);

}  // namespace vadero::unvadero
