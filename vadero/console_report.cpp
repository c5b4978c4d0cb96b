/*
 * Turns scan events and run failures into console lines, and keeps the failure flag behind the
 * exit status. An event enters through report(), which sets the flag, has lineOf() choose the text
 * for the verbosity and passes any non-empty text to line(). line() first clears the progress
 * meter, since both may share one terminal. startMeter() is meant to be called once; its observers
 * point into the report, so the report must outlive the packing.
 */
#include "vadero/console_report.hpp"

#include "terminal/shown_name.hpp"
#include "terminal/standard_error_meter.hpp"

namespace vadero {
namespace {

// At Normal a directory "maps" gives "D maps"; at Verbose a 120-byte file "a.txt" gives "FILE :
// a.txt : (120 bytes)".
std::string entryLine(const EntryFound& entry, Verbosity verbosity) {
  switch (verbosity) {
    case Verbosity::Silent: return {};
    case Verbosity::Normal: return (entry.isDirectory ? "D " : "F ") + entry.name;
    case Verbosity::Verbose: break;
  }
  if (entry.isDirectory) return "DIRECTORY : " + entry.name;
  return "FILE : " + entry.name + " : (" + std::to_string(entry.size) + " bytes)";
}

std::string warningText(const ScanWarning& warning) {
  switch (warning.kind) {
    case ScanWarning::LinkCycle: return "Warning: Skipped " + warning.name + ": link cycle.";
    case ScanWarning::AlreadyPacked:
      return "Warning: Skipped " + warning.name + ": directory already packed.";
    case ScanWarning::NotRegularFile:
      return "Warning: Skipped " + warning.name + ": not a regular file.";
  }
  // A kind with no case above gives an empty text, which report() takes as nothing to print.
  return {};
}

std::string withReason(const std::string& text, platform::SysError reason) {
  return text + ": " + reason.text() + ".";
}

std::string errorText(const ScanError& error) {
  switch (error.kind) {
    case ScanError::CannotReadDirectory:
      return withReason("Error: Cannot read directory " + error.name, error.reason);
    case ScanError::CannotReadFile:
      return withReason("Error: Cannot read file " + error.name, error.reason);
    case ScanError::NameTooLong: return "Error: Name too long for the archive: " + error.name + ".";
    case ScanError::FileTooLarge:
      return "Error: File too large for the archive: " + error.name + ".";
    case ScanError::FileChanged: return "Error: File changed while being read: " + error.name + ".";
    case ScanError::ListingBrokeOff:
      return "Error: File system returned code " + std::to_string(error.code) + ".";
    case ScanError::ZlibFailed:
      return "Error: zlib returned code " + std::to_string(error.code) + ".";
  }
  return {};
}

std::string stopText(const ScanStop& stop) {
  switch (stop.kind) {
    case ScanStop::ArchiveFailed:
      return withReason("Error: Cannot write archive " + stop.name, stop.reason);
    case ScanStop::LostParent: return "Error: Cannot return to the parent directory.";
  }
  return {};
}

}  // namespace

// Errors are tested before the general silence check because one kind of them must pass it. The
// final std::get throws on a type not handled above, so a new event type needs its own branch
// before it.
std::string lineOf(const ScanEvent& event, Verbosity verbosity) {
  if (const auto* entry = std::get_if<EntryFound>(&event)) return entryLine(*entry, verbosity);
  if (const auto* error = std::get_if<ScanError>(&event)) {
    // A listing that broke off is shown however quiet the run is asked to be.
    if (verbosity == Verbosity::Silent && error->kind != ScanError::ListingBrokeOff) return {};
    return errorText(*error);
  }
  if (verbosity == Verbosity::Silent) return {};
  if (const auto* warning = std::get_if<ScanWarning>(&event)) return warningText(*warning);
  return stopText(std::get<ScanStop>(event));
}

// Warnings and entries leave the exit status as it is.
bool isFailure(const ScanEvent& event) {
  return std::holds_alternative<ScanError>(event) || std::holds_alternative<ScanStop>(event);
}

std::span<FileProgress* const> ConsoleReport::startMeter(unsigned threads) {
  if (verbosity_ == Verbosity::Silent) return {};
  meter_ = terminal::meterOnStandardError(std::nullopt, threads);
  if (!meter_) return {};
  // The observers are pointers to elements of feeds_. Without this reserve a growing vector would
  // move the feeds and leave the earlier pointers dangling.
  feeds_.reserve(threads);
  for (unsigned slot = 0; slot < threads; ++slot) {
    observers_.push_back(&feeds_.emplace_back(*meter_, slot));
  }
  return observers_;
}

terminal::ScreenHold ConsoleReport::clearMeter() {
  return meter_ ? meter_->clearForLine() : terminal::ScreenHold();
}

// A line is made of fixed words, names and the system's reasons, of which
// only names can hold control characters: on a terminal it is shown as a
// name is.
void ConsoleReport::line(std::string_view text) {
  // Held to the end of the function, so that it covers both the text and its line end.
  const auto meterCleared = clearMeter();
  if (escapeNames_) {
    console_.write(terminal::questionMarkedName(text));
  } else {
    console_.write(text);
  }
  console_.write("\n");
}

void ConsoleReport::report(const ScanEvent& event) {
  // Set before the verbosity is considered, so a silent run still ends with kExitFailure.
  if (isFailure(event)) failed_ = true;
  if (const std::string text = lineOf(event, verbosity_); !text.empty()) line(text);
}

void ConsoleReport::failure(std::string_view text) {
  failed_ = true;
  if (verbosity_ != Verbosity::Silent) line(text);
}

}  // namespace vadero
