// The banner and usage text.
#pragma once

#include <string_view>

#include "platform/console.hpp"

namespace vadero {

std::string_view usageText();

// Prints the usage text in full, whatever the verbosity.
void printUsage(platform::Console& console);

// Prints the banner the usage text begins with: the name and version, what vadero is and
// who wrote it.
void printBanner(platform::Console& console);

}  // namespace vadero
