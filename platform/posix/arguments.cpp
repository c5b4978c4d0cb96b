/*
 * Copies the arguments after the program's name into strings.
 */
#include "platform/arguments.hpp"

namespace vadero::platform {

const bool kBackslashSeparates = false;

std::vector<std::string> programArguments(int argc, const char* const* argv) {
  // With argc 0, skipping one would pass the end.
  return std::vector<std::string>(argv + (argc > 0 ? 1 : 0), argv + argc);
}

}  // namespace vadero::platform
