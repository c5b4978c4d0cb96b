#include "vadero/command_line.hpp"

namespace vadero {

std::optional<RunSettings> parseOptionWord(std::string_view word) {
  if (!word.starts_with('-')) return std::nullopt;
  // Every letter counts wherever it stands, the leading "-" included; upper
  // case and other characters are ignored.
  const auto has = [word](char letter) { return word.find(letter) != std::string_view::npos; };
  if ((has('c') && has('l')) || (has('s') && has('v'))) return std::nullopt;

  RunSettings settings;
  for (char digit = '0'; digit <= '9'; ++digit) {
    if (has(digit)) settings.compressionLevel = digit - '0';  // the highest digit wins
  }
  settings.recurse = has('r');
  if (has('l')) settings.mode = RunMode::List;
  if (has('s')) settings.verbosity = Verbosity::Silent;
  if (has('v')) settings.verbosity = Verbosity::Verbose;
  settings.assumeYes = has('f');
  return settings;
}

Command parseCommandLine(std::span<const std::string_view> args) {
  if (args.empty()) return UsageRequest{kExitSuccess};  // asked for help
  // Only alone: with more after it, "--help" is an option word as any other.
  if (args.size() == 1 && args[0] == "--help") return UsageRequest{kExitSuccess};
  if (args.size() == 1 && args[0] == "--version") return VersionRequest{};
  if (args.size() > 3) return UsageRequest{kExitMisuse};
  auto settings = parseOptionWord(args[0]);
  if (!settings || args.size() < 2) return UsageRequest{kExitMisuse};
  return ArchiveJob{*settings, std::string(args[1]),
                    args.size() == 3 ? std::string(args[2]) : std::string(".")};
}

}  // namespace vadero
