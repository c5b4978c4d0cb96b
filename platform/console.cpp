#include "platform/console.hpp"

#include <cctype>
#include <cstring>

#include "platform/standard_streams.hpp"

namespace vadero::platform {

Console::Console() : interactive_(prepareStandardStreams()) {}

Console::~Console() { flush(); }

void Console::write(std::string_view text) {
  if (text.size() > buffer_.size() - used_) flush();
  if (text.size() > buffer_.size()) {
    if (!failed_ && !writeStandardOutput(text.data(), text.size())) failed_ = true;
    return;
  }
  std::memcpy(buffer_.data() + used_, text.data(), text.size());
  used_ += text.size();
  // Someone watching a terminal sees each line as it comes; anywhere else
  // lines are gathered into large writes.
  if (interactive_ && text.find('\n') != std::string_view::npos) flush();
}

void Console::flush() {
  if (used_ > 0 && !failed_ && !writeStandardOutput(buffer_.data(), used_)) failed_ = true;
  used_ = 0;
}

std::optional<char> Console::readAnswer() {
  // One byte per read, so that whatever follows the answer stays in the
  // input for the next reader (a script may feed several runs from one pipe).
  for (;;) {
    const int c = readStandardInputByte();
    if (c < 0) return std::nullopt;
    if (!std::isspace(c)) return static_cast<char>(c);
  }
}

}  // namespace vadero::platform
