// Standard output, buffered, and the one-character answers read from
// standard input.
#pragma once

#include <array>
#include <cstddef>
#include <optional>
#include <string_view>

namespace vadero::platform {

class Console {
 public:
  Console();
  Console(const Console&) = delete;
  Console& operator=(const Console&) = delete;
  ~Console();

  void write(std::string_view text);
  void flush();
  // Skips white space and returns the first other character, leaving the
  // rest of the input unread; nothing at the end of input or on a read error.
  std::optional<char> readAnswer();
  // Whether standard output is a terminal.
  bool isTerminal() const { return interactive_; }
  // Whether any output could not be written.
  bool failed() const { return failed_; }

 private:
  std::array<char, 64 * 1024> buffer_{};
  std::size_t used_ = 0;
  bool interactive_ = false;
  bool failed_ = false;
};

}  // namespace vadero::platform
