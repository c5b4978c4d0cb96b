/*
 * Turns the events of a run into console lines. They all go through entryLine(), which first
 * clears the meter if startMeter() has made one. Silent drops everything but file system errors,
 * while both kinds of error mark the run as failed even if not shown.
 */
#include "cli/progress.hpp"

#include <charconv>

#include "terminal/safe_name.hpp"
#include "terminal/standard_error_meter.hpp"

namespace vadero {

FileProgress* ConsoleReport::startMeter() {
  if (verbosity_ == Verbosity::Silent) return nullptr;
  meter_ = terminal::meterOnStandardError(std::nullopt);
  if (!meter_) return nullptr;
  return &feed_.emplace(*meter_, 0);
}

std::unique_lock<std::mutex> ConsoleReport::clearMeter() {
  // Without a meter the lock returned holds no mutex.
  return meter_ ? meter_->clearForLine() : std::unique_lock<std::mutex>();
}

void ConsoleReport::writeName(std::string_view name) {
  if (escapeNames_) return console_.write(terminal::safeName(name));
  console_.write(name);
}

void ConsoleReport::entryLine(std::string_view prefix, std::string_view name,
                              std::string_view suffix) {
  // Kept in a variable so that a lock held lasts until the newline is written, and the line stays
  // whole.
  const auto meterCleared = clearMeter();
  console_.write(prefix);
  writeName(name);
  console_.write(suffix);
  console_.write("\n");
}

// A message is made of fixed words, names and the system's reasons, of
// which only names can hold control characters: it is shown as a name is.
void ConsoleReport::line(std::string_view text) { entryLine("", text, ""); }

void ConsoleReport::directoryFound(std::string_view name) {
  if (verbosity_ == Verbosity::Silent) return;
  entryLine(verbosity_ == Verbosity::Verbose ? "DIRECTORY : " : "D ", name, "");
}

void ConsoleReport::fileFound(std::string_view name, std::uint64_t size) {
  if (verbosity_ == Verbosity::Silent) return;
  if (verbosity_ == Verbosity::Normal) return entryLine("F ", name, "");
  // The largest 64-bit size has 20 digits, so to_chars() has room enough.
  char digits[24];
  const auto end = std::to_chars(digits, digits + sizeof digits, size).ptr;
  const std::string suffix =
      " : (" + std::string(digits, static_cast<std::size_t>(end - digits)) + " bytes)";
  entryLine("FILE : ", name, suffix);
}

void ConsoleReport::warning(std::string_view text) {
  if (verbosity_ != Verbosity::Silent) line(text);
}

void ConsoleReport::error(std::string_view text) {
  // Set before the verbosity is looked at, so a silent run still exits with failure.
  failed_ = true;
  if (verbosity_ != Verbosity::Silent) line(text);
}

void ConsoleReport::fileSystemError(std::string_view text) {
  failed_ = true;
  line(text);
}

}  // namespace vadero
