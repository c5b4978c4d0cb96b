// Standard output, buffered, and the one-character answers read from
// standard input.
#pragma once

#include <array>
#include <cstddef>
#include <optional>
#include <string_view>

#include "platform/result.hpp"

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
  // Whether any output could not be written; nothing more is written then.
  bool failed() const { return failure_.has_value(); }
  // Why the output first failed.
  std::optional<SysError> failure() const { return failure_; }

 private:
  void send(const char* data, std::size_t size);

  std::array<char, 64 * 1024> buffer_{};
  std::size_t used_ = 0;
  bool interactive_ = false;
  std::optional<SysError> failure_;
};

}  // namespace vadero::platform
