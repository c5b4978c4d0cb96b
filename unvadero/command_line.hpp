// unvadero's command line, read into what the run is to do.
#pragma once

#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "shell/exit_status.hpp"

namespace vadero::unvadero {

// Print: the files' contents to standard output. Names: the paths alone, one a line
// as -l shows them or raw and each ended by a NUL.
enum class Mode { Extract, List, Names, Test, Print, Help, Version, Misuse };

// What to do with a file that already exists where one is extracted.
enum class Existing { Ask, Replace, Keep };

struct Command {
  Mode mode = Mode::Extract;
  Existing existing = Existing::Ask;
  bool verbose = false;
  bool rawNames = false;  // Names: raw, each ended by a NUL
  bool oneLevel = false;  // Names: only what each PATH's directory holds (the root's without one)
  std::string directory = ".";
  std::string archive{};
  std::vector<std::string> paths{};
  std::string misuse{};  // Misuse: what is wrong, as a sentence
};

// Reads the arguments after the program's name, getopt-style: short options
// may be grouped ("-ov"), -d takes the next argument or the rest of its own
// ("-dout"), options and operands may come in any order, and "--" ends the
// options.
Command parseCommandLine(std::span<const std::string_view> arguments);

}  // namespace vadero::unvadero
