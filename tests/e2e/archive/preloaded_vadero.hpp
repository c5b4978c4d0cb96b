#pragma once

// Running vadero with preloaded_seams.c loaded into it, for what cannot be made to happen
// from outside: the seams it is to use are set in its environment.

#include "tests/support/process.hpp"

#include <string>
#include <vector>

namespace vadero::test::e2e {

// `env`, the seams' settings ("NAME=value"), then vaderoCommand() and the arguments.
inline std::vector<std::string> preloadedVadero(const std::vector<std::string>& settings,
                                                const std::vector<std::string>& arguments) {
  std::vector<std::string> command{"env", "LD_PRELOAD=" PRELOADED_SEAMS,
                                   // The sanitizers' runtime, when vadero is built with them,
                                   // would insist on being loaded first.
                                   "ASAN_OPTIONS=verify_asan_link_order=0"};
  command.insert(command.end(), settings.begin(), settings.end());
  const std::vector<std::string> vadero = vaderoCommand();
  command.insert(command.end(), vadero.begin(), vadero.end());
  command.insert(command.end(), arguments.begin(), arguments.end());
  return command;
}

}  // namespace vadero::test::e2e
