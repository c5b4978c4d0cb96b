#include "platform/standard_streams.hpp"

#include <fcntl.h>
#include <poll.h>
#include <unistd.h>

#include <cerrno>

namespace vadero::platform {
namespace {

SysError lastError() { return SysError{static_cast<unsigned long>(errno)}; }

// Waits until a non-blocking stream can take more.
Result<void> waitUntilWritable(int stream) {
  pollfd watched{stream, POLLOUT, 0};
  while (poll(&watched, 1, -1) < 0) {
    if (errno != EINTR) return lastError();
  }
  return {};
}

Result<void> writeAll(int stream, std::string_view text) {
  while (!text.empty()) {
    const ssize_t n = ::write(stream, text.data(), text.size());
    if (n < 0 && errno == EINTR) continue;
    if (n < 0 && (errno == EAGAIN || errno == EWOULDBLOCK)) {
      if (auto writable = waitUntilWritable(stream); !writable) return writable;
      continue;
    }
    if (n < 0) return lastError();
    if (n == 0) return SysError{EIO};
    text.remove_prefix(static_cast<std::size_t>(n));
  }
  return {};
}

}  // namespace

Result<void> openClosedStandardStreams() {
  for (int stream = STDIN_FILENO; stream <= STDERR_FILENO; ++stream) {
    if (fcntl(stream, F_GETFD) >= 0 || errno != EBADF) continue;
    // open() takes the lowest free descriptor, which is this one: the ones
    // below it are open by now.
    const int opened = open("/dev/null", O_RDWR | O_NOCTTY);
    if (opened < 0) return lastError();
    if (opened != stream) {
      close(opened);
      return SysError{EBADF};
    }
  }
  return {};
}

bool prepareStandardStreams() { return isatty(STDOUT_FILENO) == 1; }

Result<void> writeStandardOutput(const char* data, std::size_t size) {
  return writeAll(STDOUT_FILENO, std::string_view(data, size));
}

// Should this fail too, nowhere is left to say so.
void writeStandardError(std::string_view text) { (void)writeAll(STDERR_FILENO, text); }

int readStandardInputByte() {
  for (;;) {
    unsigned char c = 0;
    const ssize_t n = ::read(STDIN_FILENO, &c, 1);
    if (n < 0 && errno == EINTR) continue;
    return n == 1 ? c : -1;
  }
}

}  // namespace vadero::platform
