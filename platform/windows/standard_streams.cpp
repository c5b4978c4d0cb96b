#include "platform/standard_streams.hpp"

#include <fcntl.h>
#include <io.h>

#include <algorithm>
#include <climits>

namespace vadero::platform {
namespace {

constexpr int kStdin = 0;
constexpr int kStdout = 1;

}  // namespace

bool prepareStandardStreams() {
  // Bytes in and out as on any other system: "\n" stays "\n", and a Ctrl-Z
  // in the input is a character like any other. This fails only for a
  // stream that is not open, whose reads and writes then fail on their own.
  _setmode(kStdin, _O_BINARY);
  _setmode(kStdout, _O_BINARY);
  return _isatty(kStdout) != 0;
}

bool writeStandardOutput(const char* data, std::size_t size) {
  while (size > 0) {
    const unsigned chunk = static_cast<unsigned>(std::min<std::size_t>(size, INT_MAX));
    const int n = _write(kStdout, data, chunk);
    if (n <= 0) return false;
    data += n;
    size -= static_cast<std::size_t>(n);
  }
  return true;
}

int readStandardInputByte() {
  unsigned char c = 0;
  return _read(kStdin, &c, 1) == 1 ? c : -1;
}

}  // namespace vadero::platform
