/*
 * Hands the process's arguments to runProgram with a callback that parses them into a command,
 * runs it and returns the exit status.
 */
#include <span>
#include <string_view>

#include "platform/console.hpp"
#include "shell/program.hpp"
#include "vadero/command_line.hpp"
#include "vadero/run.hpp"

namespace {

int runVadero(std::span<const std::string_view> args, vadero::platform::Console& console) {
  return vadero::run(vadero::parseCommandLine(args), console);
}

}  // namespace

int main(int argc, char** argv) {
  return vadero::runProgram(argc, argv, vadero::LostOutput::FailsASuccess, runVadero);
}
