#include <span>
#include <string_view>

#include "platform/console.hpp"
#include "shell/program.hpp"
#include "unvadero/command_line.hpp"
#include "unvadero/run.hpp"

namespace {

int runUnvadero(std::span<const std::string_view> args, vadero::platform::Console& console) {
  return vadero::unvadero::run(vadero::unvadero::parseCommandLine(args), console);
}

}  // namespace

// A closed standard output must not become a file being extracted: the
// frame opens the null device in its place before anything else is opened.
int main(int argc, char** argv) {
  return vadero::runProgram(argc, argv, vadero::LostOutput::Fails, runUnvadero);
}
