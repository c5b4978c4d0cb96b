/*
 * Runs a program between stream setup and a last check of its output, and settles the exit status.
 */
#include "shell/program.hpp"

#include <string>
#include <vector>

#include "platform/arguments.hpp"
#include "platform/interrupt.hpp"
#include "platform/standard_streams.hpp"
#include "shell/exit_status.hpp"

namespace vadero {

int statusAfterLostOutput(LostOutput lostOutput, int status) {
  // With FailsASuccess, 0 becomes 1 and 2 stays 2; with Fails, both become 1.
  return lostOutput == LostOutput::Fails || status == kExitSuccess ? kExitFailure : status;
}

int runProgram(int argc, const char* const* argv, LostOutput lostOutput, ProgramRun run) {
  if (auto opened = platform::openClosedStandardStreams(); !opened) {
    platform::writeStandardError("Error: Cannot open the null device: " + opened.error().text() +
                                 ".\n");
    return kExitFailure;
  }
  platform::installInterruptCleanup();
  platform::Console console;
  const std::vector<std::string> arguments = platform::programArguments(argc, argv);
  // These views point into `arguments`, which must outlive the run.
  const std::vector<std::string_view> args(arguments.begin(), arguments.end());
  int status = run(args, console);
  // Flushed before failure() is asked, so that an error in the last write still counts towards the
  // status.
  console.flush();
  if (auto failure = console.failure()) {
    // Standard output is the channel that broke, so the line that says so
    // goes to standard error.
    platform::writeStandardError("Error: Cannot write standard output: " + failure->text() + ".\n");
    status = statusAfterLostOutput(lostOutput, status);
  }
  return status;
}

}  // namespace vadero
