#include "platform/console.hpp"

#include <unistd.h>

#include <cctype>
#include <cerrno>
#include <cstring>

namespace vadero::platform {
namespace {

bool writeAll(const char* data, std::size_t size) {
  while (size > 0) {
    ssize_t n = ::write(STDOUT_FILENO, data, size);
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0) return false;
    data += n;
    size -= static_cast<std::size_t>(n);
  }
  return true;
}

}  // namespace

Console::Console() : interactive_(isatty(STDOUT_FILENO) == 1) {}

Console::~Console() { flush(); }

void Console::write(std::string_view text) {
  if (text.size() > buffer_.size() - used_) flush();
  if (text.size() > buffer_.size()) {
    if (!failed_ && !writeAll(text.data(), text.size())) failed_ = true;
    return;
  }
  std::memcpy(buffer_.data() + used_, text.data(), text.size());
  used_ += text.size();
  // Someone watching a terminal sees each line as it comes; anywhere else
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
    ssize_t n = ::read(STDIN_FILENO, &c, 1);
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0) return std::nullopt;
    if (!std::isspace(static_cast<unsigned char>(c))) return c;
  }
}

}  // namespace vadero::platform
