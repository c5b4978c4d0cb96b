#include "platform/console.hpp"

#include <fcntl.h>
#include <io.h>

#include <algorithm>
#include <cctype>
#include <climits>
#include <cstring>

namespace vadero::platform {
namespace {

constexpr int kStdin = 0;
constexpr int kStdout = 1;

bool writeAll(const char* data, std::size_t size) {
  while (size > 0) {
    const unsigned chunk = static_cast<unsigned>(std::min<std::size_t>(size, INT_MAX));
    const int n = _write(kStdout, data, chunk);
    if (n <= 0) return false;
    data += n;
    size -= static_cast<std::size_t>(n);
  }
  return true;
}

}  // namespace

Console::Console() : interactive_(_isatty(kStdout) != 0) {
  // Bytes in and out as on any other system: "\n" stays "\n", and a Ctrl-Z
  // in the input is a character like any other. This fails only for a
  // stream that is not open, whose reads and writes then fail on their own.
  _setmode(kStdin, _O_BINARY);
  _setmode(kStdout, _O_BINARY);
}

Console::~Console() { flush(); }

void Console::write(std::string_view text) {
  if (text.size() > buffer_.size() - used_) flush();
  if (text.size() > buffer_.size()) {
    if (!failed_ && !writeAll(text.data(), text.size())) failed_ = true;
    return;
  }
  std::memcpy(buffer_.data() + used_, text.data(), text.size());
  used_ += text.size();
  // Someone watching a console sees each line as it comes; anywhere else
  // lines are gathered into large writes.
  if (interactive_ && text.find('\n') != std::string_view::npos) flush();
}

void Console::flush() {
  if (used_ > 0 && !failed_ && !writeAll(buffer_.data(), used_)) failed_ = true;
  used_ = 0;
}

std::optional<char> Console::readAnswer() {
  // One byte per read, so that whatever follows the answer stays in the
  // input for the next reader (a script may feed several runs from one pipe).
  for (;;) {
    char c = 0;
    if (_read(kStdin, &c, 1) != 1) return std::nullopt;
    if (!std::isspace(static_cast<unsigned char>(c))) return c;
  }
}

}  // namespace vadero::platform
