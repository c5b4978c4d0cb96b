/*
 * Writes lines to the console and messages to standard error, taking the progress meter off the
 * screen first when there is one. Each error passes through a method that sets failed_, which
 * run() turns into the exit status; warnings and the overwrite question leave it alone.
 */
#include "unvadero/report.hpp"

#include "platform/standard_streams.hpp"
#include "terminal/shown_name.hpp"

namespace vadero::unvadero {

// Messages go to standard error, where a name as given could drive a terminal.
Report::Report(platform::Console& console, std::string archiveName)
    : console_(console),
      archiveName_(platform::standardTerminals().error
                       ? terminal::questionMarkedControls(archiveName)
                       : std::move(archiveName)) {}

void Report::line(std::string_view text, char end) {
  // The hold lives until the method returns, so it covers both writes; without a meter an empty
  // one takes its place.
  const auto meterCleared = meter_ ? meter_->clearForLine() : terminal::ScreenHold();
  console_.write(text);
  // A view of one byte, so that an end of NUL is written too, where a C string would come out
  // empty.
  console_.write(std::string_view(&end, 1));
}

void Report::error(std::string_view path, std::string_view reason) {
  failed_ = true;
  message("Error: " + terminal::escapedNameInMessage(path) + ": " + std::string(reason) + ".\n");
}

void Report::archiveError(std::string_view reason) {
  failed_ = true;
  message("Error: " + archiveName_ + ": " + std::string(reason) + ".\n");
}

void Report::problem(const vadero_status* problem) {
  const std::string_view path = vadero_status_path(problem);
  if (path.empty()) {
    archiveError(vadero_status_reason(problem));
  } else {
    error(path, vadero_status_reason(problem));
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
  const auto meterCleared = meter_ ? meter_->clearForMessage() : terminal::ScreenHold();
  platform::writeStandardError(text);
}

OverwriteAnswer Report::askToOverwrite(std::string_view path) {
  message(overwriteQuestion(terminal::escapedNameInMessage(path)));
  const OverwriteAnswer answer = readOverwriteAnswer(console_);
  // Ends the question's line, so that the error Replacement reports next starts on its own.
  if (answer == OverwriteAnswer::Missing) message("\n");
  return answer;
}

}  // namespace vadero::unvadero
