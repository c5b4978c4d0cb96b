// The command line: vadero -<options> <pak-file> [target-dir]
#pragma once

#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <variant>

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

// "--version" alone: show the banner and succeed.
struct VersionRequest {};

// What the command line asks for: a job to run, the usage text or the banner.
using Command = std::variant<ArchiveJob, UsageRequest, VersionRequest>;

// Reads the arguments after the program's name.
Command parseCommandLine(std::span<const std::string_view> args);

}  // namespace vadero
