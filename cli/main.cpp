#include <new>

#include "cli/command_line.hpp"
#include "cli/settings.hpp"
#include "platform/console.hpp"
#include "platform/interrupt.hpp"

int main(int argc, char** argv) {
  vadero::platform::installInterruptCleanup();
  vadero::platform::Console console;
  int status = vadero::kExitFailure;
  try {
    status = vadero::parseCommandLine(argc, argv, console);
  } catch (const std::bad_alloc&) {
    // Whatever was being written has already removed itself on the way here.
    console.write("Error: Out of memory.\n");
  }
  console.flush();
  if (console.failed() && status == vadero::kExitSuccess) status = vadero::kExitFailure;
  return status;
}
