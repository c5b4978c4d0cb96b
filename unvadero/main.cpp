#include <string_view>
#include <vector>

#include "platform/console.hpp"
#include "platform/interrupt.hpp"
#include "platform/standard_streams.hpp"
#include "unvadero/command_line.hpp"
#include "unvadero/run.hpp"

int main(int argc, char** argv) {
  using namespace vadero;
  // Before anything is opened: a closed standard output must not become a
  // file being extracted.
  if (auto opened = platform::openClosedStandardStreams(); !opened) {
    platform::writeStandardError("Error: Cannot open the null device: " + opened.error().text() +
                                 ".\n");
    return unvadero::kExitFailure;
  }
  platform::installInterruptCleanup();
  platform::Console console;
  const std::vector<std::string_view> arguments(argv + 1, argv + argc);
  int status = unvadero::run(unvadero::parseCommandLine(arguments), console);
  console.flush();
  if (auto failure = console.failure()) {
    platform::writeStandardError("Error: Cannot write standard output: " + failure->text() + ".\n");
    status = unvadero::kExitFailure;
  }
  return status;
}
