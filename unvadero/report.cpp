#include "unvadero/report.hpp"

#include <cstdio>

#include "platform/standard_streams.hpp"
#include "terminal/safe_name.hpp"

namespace vadero::unvadero {

std::string shown(std::string_view path) {
  std::string text;
  text.reserve(path.size());
  for (const char c : path) {
    const auto byte = static_cast<unsigned char>(c);
    if (byte < 0x20 || byte == 0x7F || c == '\\') {
      char code[5];
      std::snprintf(code, sizeof code, "\\x%02X", byte);
      text += code;
    } else {
      text += c;
    }
  }
  return text;
}

// Messages go to standard error, where a name as given could drive a terminal.
Report::Report(platform::Console& console, std::string archiveName)
    : console_(console),
      archiveName_(platform::standardTerminals().error ? terminal::safeName(archiveName)
                                                       : std::move(archiveName)) {}

void Report::line(std::string_view text) {
  const auto meterCleared = meter_ ? meter_->clearForLine() : std::unique_lock<std::mutex>();
  console_.write(text);
  console_.write("\n");
}

void Report::error(std::string_view path, std::string_view reason) {
  failed_ = true;
  message("Error: " + shown(path) + ": " + std::string(reason) + ".\n");
}

void Report::archiveError(std::string_view reason) {
  failed_ = true;
  message("Error: " + archiveName_ + ": " + std::string(reason) + ".\n");
}

void Report::problem(const ArchiveProblem& problem) {
  if (problem.wholeArchive) {
    archiveError(problem.reason);
  } else {
    error(problem.path, problem.reason);
  }
}

void Report::archiveWarning(std::string_view reason) {
  message("Warning: " + archiveName_ + ": " + std::string(reason) + ".\n");
}

void Report::plainError(std::string_view text) {
  failed_ = true;
  message("Error: " + std::string(text) + "\n");
}

void Report::message(std::string_view text) {
  // What went to standard output before stays before, when both streams
  // reach the same place.
  console_.flush();
  const auto meterCleared = meter_ ? meter_->clearForMessage() : std::unique_lock<std::mutex>();
  platform::writeStandardError(text);
}

std::optional<bool> Report::askToOverwrite(std::string_view path, bool& all) {
  message(shown(path) + " already exists. Overwrite? (y/n/a):");
  const std::optional<char> answer = console_.readAnswer();
  if (!answer) {
    message("\n");
    return std::nullopt;
  }
  if (*answer == 'a') all = true;
  return *answer == 'y' || *answer == 'a';
}

}  // namespace vadero::unvadero
