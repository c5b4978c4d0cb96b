// The frame around both programs' entry point: the standard streams made
// safe before anything is opened, interrupts cleaned up after, the console,
// and the exit status when standard output is lost.
#pragma once

#include <span>
#include <string_view>

#include "platform/console.hpp"

namespace vadero {

// What becomes of a run's exit status when its standard output could not be
// written.
enum class LostOutput {
  FailsASuccess,  // a success becomes a failure; any other status stays
  Fails,          // the status is a failure, whatever the run returned
};

// The exit status of a run that returned `status` and lost its standard output.
int statusAfterLostOutput(LostOutput lostOutput, int status);

// The arguments after the program's name, and the console the run writes to;
// returns the run's exit status.
using ProgramRun = int (*)(std::span<const std::string_view> args, platform::Console& console);

// The whole of main: opens the null device on each closed standard stream
// (so that no file the run opens takes a stream's place), installs the
// interrupt cleanup, runs the program and says on standard error when
// standard output was lost.
int runProgram(int argc, const char* const* argv, LostOutput lostOutput, ProgramRun run);

}  // namespace vadero
