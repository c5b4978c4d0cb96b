#include "cli/progress.hpp"

#include <charconv>

namespace vadero {

void ConsoleReport::line(std::string_view text) {
  console_.write(text);
  console_.write("\n");
}

void ConsoleReport::directoryFound(std::string_view name) {
  if (verbosity_ == Verbosity::Silent) return;
  console_.write(verbosity_ == Verbosity::Verbose ? "DIRECTORY : " : "D ");
  line(name);
}

void ConsoleReport::fileFound(std::string_view name, std::uint64_t size) {
  if (verbosity_ == Verbosity::Silent) return;
  if (verbosity_ == Verbosity::Normal) {
    console_.write("F ");
    return line(name);
  }
  char digits[24];
  const auto end = std::to_chars(digits, digits + sizeof digits, size).ptr;
  console_.write("FILE : ");
  console_.write(name);
  console_.write(" : (");
  console_.write(std::string_view(digits, static_cast<std::size_t>(end - digits)));
  console_.write(" bytes)\n");
}

void ConsoleReport::warning(std::string_view text) {
  if (verbosity_ != Verbosity::Silent) line(text);
}

void ConsoleReport::error(std::string_view text) {
  failed_ = true;
  if (verbosity_ != Verbosity::Silent) line(text);
}

void ConsoleReport::fileSystemError(std::string_view text) {
  failed_ = true;
  line(text);
}

}  // namespace vadero
