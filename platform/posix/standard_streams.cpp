#include "platform/standard_streams.hpp"

#include <sys/ioctl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>

namespace vadero::platform {
namespace {

bool writeAll(int fd, const char* data, std::size_t size) {
  while (size > 0) {
    const ssize_t n = ::write(fd, data, size);
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0) return false;
    data += n;
    size -= static_cast<std::size_t>(n);
  }
  return true;
}

}  // namespace

bool prepareStandardStreams() { return isatty(STDOUT_FILENO) == 1; }

bool writeStandardOutput(const char* data, std::size_t size) {
  return writeAll(STDOUT_FILENO, data, size);
}

int readStandardInputByte() {
  for (;;) {
    unsigned char c = 0;
    const ssize_t n = ::read(STDIN_FILENO, &c, 1);
    if (n < 0 && errno == EINTR) continue;
    return n == 1 ? c : -1;
  }
}

StandardTerminals standardTerminals() {
  StandardTerminals terminals{isatty(STDOUT_FILENO) == 1, isatty(STDERR_FILENO) == 1, false, true};
  struct stat out {};
  struct stat err {};
  if (terminals.output && terminals.error) {
    // The same device, however each was opened. When that cannot be told
    // they count as the same: a meter cleared needlessly only flickers.
    terminals.same = fstat(STDOUT_FILENO, &out) != 0 || fstat(STDERR_FILENO, &err) != 0 ||
                     out.st_rdev == err.st_rdev;
  }
  return terminals;
}

std::size_t errorTerminalColumns() {
  struct winsize size {};
  if (ioctl(STDERR_FILENO, TIOCGWINSZ, &size) != 0) return 0;
  return size.ws_col;
}

bool writeStandardError(std::string_view text) {
  return writeAll(STDERR_FILENO, text.data(), text.size());
}

}  // namespace vadero::platform
