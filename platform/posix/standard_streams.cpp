#include "platform/standard_streams.hpp"

#include <unistd.h>

#include <cerrno>

namespace vadero::platform {

bool prepareStandardStreams() { return isatty(STDOUT_FILENO) == 1; }

bool writeStandardOutput(const char* data, std::size_t size) {
  while (size > 0) {
    const ssize_t n = ::write(STDOUT_FILENO, data, size);
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0) return false;
    data += n;
    size -= static_cast<std::size_t>(n);
  }
  return true;
}

int readStandardInputByte() {
  for (;;) {
    unsigned char c = 0;
    const ssize_t n = ::read(STDIN_FILENO, &c, 1);
    if (n < 0 && errno == EINTR) continue;
    return n == 1 ? c : -1;
  }
}

}  // namespace vadero::platform
