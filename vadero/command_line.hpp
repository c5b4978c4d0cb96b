// The command line: vadero -<options> <pak-file> [target-dir]
#pragma once

#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <variant>

#include "platform/console.hpp"
#include "vadero/settings.hpp"

namespace vadero {

// The settings the option word asks for, or nothing when it is not an option
// word (no leading "-") or contradicts itself ("c" with "l", "s" with "v").
std::optional<RunSettings> parseOptionWord(std::string_view word);

struct ArchiveJob {
  RunSettings settings;
  std::string archiveName;
  std::string targetDirectory;
};

// The command line cannot be run: show the usage text and end with this status.
struct UsageRequest {
  int exitStatus = kExitMisuse;
};

// The arguments after the program's name.
std::variant<ArchiveJob, UsageRequest> parseArguments(std::span<const std::string_view> args);

// The program's entry: parses argv and runs the job; returns the exit status.
int parseCommandLine(int argc, const char* const* argv, platform::Console& console);

}  // namespace vadero
