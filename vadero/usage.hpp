// The banner and usage text.
#pragma once

#include <string_view>

#include "platform/console.hpp"

namespace vadero {

std::string_view usageText();

// Prints the usage text in full, whatever the verbosity.
void printUsage(platform::Console& console);

}  // namespace vadero
