#include "vadero/command_line.hpp"

#include <cstdlib>
#include <vector>

#include "vadero/run_job.hpp"
#include "vadero/threads.hpp"
#include "vadero/usage.hpp"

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

std::variant<ArchiveJob, UsageRequest> parseArguments(std::span<const std::string_view> args) {
  if (args.empty()) return UsageRequest{kExitSuccess};  // asked for help
  if (args.size() > 3) return UsageRequest{kExitMisuse};
  auto settings = parseOptionWord(args[0]);
  if (!settings || args.size() < 2) return UsageRequest{kExitMisuse};
  return ArchiveJob{*settings, std::string(args[1]),
                    args.size() == 3 ? std::string(args[2]) : std::string(".")};
}

int parseCommandLine(int argc, const char* const* argv, platform::Console& console) {
  const std::vector<std::string_view> args(argv + (argc > 0 ? 1 : 0), argv + argc);
  auto parsed = parseArguments(args);
  if (auto* usage = std::get_if<UsageRequest>(&parsed)) {
    printUsage(console);
    return usage->exitStatus;
  }
  ArchiveJob& job = std::get<ArchiveJob>(parsed);

  // Settled before anything is created or asked. A setting that cannot be
  // used is a misuse, told however quiet the run is asked to be.
  const char* threads = std::getenv("VADERO_THREADS");
  const auto threadCount =
      threadCountOf(threads ? std::optional<std::string_view>(threads) : std::nullopt);
  if (!threadCount) {
    console.write(badThreadCountMessage(threads));
    console.write("\n");
    return kExitMisuse;
  }
  job.settings.threads = *threadCount;
  return runArchiveJob(job, console);
}

}  // namespace vadero
