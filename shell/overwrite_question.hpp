// The question both programs ask before an existing file is replaced:
// "<name> already exists. Overwrite? (y/n/a):", and what its answer means.
#pragma once

#include <string>
#include <string_view>

#include "platform/console.hpp"

namespace vadero {

enum class OverwriteAnswer {
  Yes,
  No,
  All,      // yes, and yes to every later question of the run
  Missing,  // the input ended or could not be read
};

// The question about a name, as the caller shows it.
std::string overwriteQuestion(std::string_view shownName);

// Reads the answer from standard input: "y" and "a" say yes, any other
// character no.
OverwriteAnswer readOverwriteAnswer(platform::Console& console);

}  // namespace vadero
