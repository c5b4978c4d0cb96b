#include <string>
#include <string_view>
#include <vector>

#include "platform/console.hpp"
#include "platform/interrupt.hpp"
#include "platform/standard_streams.hpp"
#include "vadero/command_line.hpp"
#include "vadero/run_job.hpp"
#include "vadero/settings.hpp"

namespace {

// Standard output is the channel that broke, so the one line that says so
// goes to standard error.
void reportLostOutput(const vadero::platform::SysError& error) {
  vadero::platform::writeStandardError("Error: Cannot write standard output: " + error.text() +
                                       ".\n");
}

}  // namespace

int main(int argc, char** argv) {
  if (auto opened = vadero::platform::openClosedStandardStreams(); !opened) {
    vadero::platform::writeStandardError(
        "Error: Cannot open the null device: " + opened.error().text() + ".\n");
    return vadero::kExitFailure;
  }
  vadero::platform::installInterruptCleanup();
  vadero::platform::Console console;
  const std::vector<std::string_view> args(argv + (argc > 0 ? 1 : 0), argv + argc);
  int status = vadero::run(vadero::parseCommandLine(args), console);
  console.flush();
  if (auto failure = console.failure()) {
    reportLostOutput(*failure);
    if (status == vadero::kExitSuccess) status = vadero::kExitFailure;
  }
  return status;
}
