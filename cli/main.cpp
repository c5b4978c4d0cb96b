/*
 * Installs the interrupt cleanup before anything else, runs the command line and flushes the
 * console.
 */
#include "cli/command_line.hpp"
#include "cli/settings.hpp"
#include "platform/console.hpp"
#include "platform/interrupt.hpp"

int main(int argc, char** argv) {
  vadero::platform::installInterruptCleanup();
  vadero::platform::Console console;
  int status = vadero::parseCommandLine(argc, argv, console);
  console.flush();
  // Tested after the flush, so lost output turns success into failure; other statuses stay.
  if (console.failed() && status == vadero::kExitSuccess) status = vadero::kExitFailure;
  return status;
}
