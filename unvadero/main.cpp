#include <string_view>
#include <vector>

#include "platform/console.hpp"
#include "platform/interrupt.hpp"
#include "unvadero/command_line.hpp"
#include "unvadero/run.hpp"

int main(int argc, char** argv) {
  using namespace vadero;
  platform::installInterruptCleanup();
  platform::Console console;
  const std::vector<std::string_view> arguments(argv + 1, argv + argc);
  int status = unvadero::run(unvadero::parseCommandLine(arguments), console);
  console.flush();
  if (console.failed() && status == unvadero::kExitSuccess) status = unvadero::kExitFailure;
  return status;
}
