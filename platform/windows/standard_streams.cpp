#include "platform/standard_streams.hpp"

#include <fcntl.h>
#include <io.h>
#include <windows.h>

#include <algorithm>
#include <climits>

namespace vadero::platform {
namespace {

constexpr int kStdin = 0;
constexpr int kStdout = 1;
constexpr int kStderr = 2;

bool writeAll(int fd, const char* data, std::size_t size) {
  while (size > 0) {
    const unsigned chunk = static_cast<unsigned>(std::min<std::size_t>(size, INT_MAX));
    const int n = _write(fd, data, chunk);
    if (n <= 0) return false;
    data += n;
    size -= static_cast<std::size_t>(n);
  }
  return true;
}

// A console, not a file, a pipe or the NUL device (which _isatty takes for a terminal).
bool isConsole(HANDLE handle) {
  DWORD mode = 0;
  return handle != nullptr && handle != INVALID_HANDLE_VALUE &&
         GetFileType(handle) == FILE_TYPE_CHAR && GetConsoleMode(handle, &mode) != 0;
}

}  // namespace

bool prepareStandardStreams() {
  // Bytes in and out as on any other system, standard error's included: "\n" stays "\n", and a
  // Ctrl-Z in the input is a character like any other. This fails only for a stream that is not
  // open, whose reads and writes then fail on their own.
  _setmode(kStdin, _O_BINARY);
  _setmode(kStdout, _O_BINARY);
  _setmode(kStderr, _O_BINARY);
  return isConsole(GetStdHandle(STD_OUTPUT_HANDLE));
}

bool writeStandardOutput(const char* data, std::size_t size) {
  return writeAll(kStdout, data, size);
}

int readStandardInputByte() {
  unsigned char c = 0;
  return _read(kStdin, &c, 1) == 1 ? c : -1;
}

StandardTerminals standardTerminals() {
  const bool output = isConsole(GetStdHandle(STD_OUTPUT_HANDLE));
  const bool error = isConsole(GetStdHandle(STD_ERROR_HANDLE));
  // A process has one console at most, so two console handles show the same
  // screen. Its escape sequences are left off, as older consoles lack them.
  return {output, error, output && error, false};
}

std::size_t errorTerminalColumns() {
  CONSOLE_SCREEN_BUFFER_INFO info{};
  if (!GetConsoleScreenBufferInfo(GetStdHandle(STD_ERROR_HANDLE), &info)) return 0;
  return static_cast<std::size_t>(info.srWindow.Right - info.srWindow.Left + 1);
}

bool writeStandardError(std::string_view text) {
  return writeAll(kStderr, text.data(), text.size());
}

}  // namespace vadero::platform
