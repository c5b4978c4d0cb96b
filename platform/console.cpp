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
    send(text.data(), text.size());
    return;
  }
  std::memcpy(buffer_.data() + used_, text.data(), text.size());
  used_ += text.size();
  // Someone watching a terminal sees each line as it comes; anywhere else
  // lines are gathered into large writes.
  if (interactive_ && text.find('\n') != std::string_view::npos) flush();
}

void Console::flush() {
  if (used_ > 0) send(buffer_.data(), used_);
  used_ = 0;
}

void Console::send(const char* data, std::size_t size) {
  if (failure_) return;
  if (auto written = writeStandardOutput(data, size); !written) failure_ = written.error();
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
