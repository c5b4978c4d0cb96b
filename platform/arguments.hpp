// The command line as the program holds it.
#pragma once

#include <string>
#include <vector>

namespace vadero::platform {

// The arguments after the program's name, in UTF-8 where the system gives
// them as text (Windows, in UTF-16) rather than as bytes (POSIX, as `argv`
// holds them).
std::vector<std::string> programArguments(int argc, const char* const* argv);

// Whether "\\" separates the levels of a path typed here, as "/" does:
// on Windows, where it is the system's own separator.
extern const bool kBackslashSeparates;

}  // namespace vadero::platform
