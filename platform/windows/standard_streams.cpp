#include "platform/standard_streams.hpp"

#include <fcntl.h>
#include <io.h>
#include <windows.h>

#include <algorithm>
#include <climits>
#include <cstdlib>
#include <string>

#include "platform/windows/wide_text.hpp"

namespace vadero::platform {
namespace {

constexpr int kStdin = 0;
constexpr int kStdout = 1;
constexpr int kStderr = 2;

// The system's code behind the C runtime's last failure, for its message.
SysError lastCrtError() {
  return SysError{_doserrno != 0 ? static_cast<unsigned long>(_doserrno) : ERROR_INVALID_HANDLE};
}

Result<void> writeAll(int stream, const char* data, std::size_t size) {
  while (size > 0) {
    const unsigned chunk = static_cast<unsigned>(std::min<std::size_t>(size, INT_MAX));
    _doserrno = 0;
    const int n = _write(stream, data, chunk);
    if (n < 0) return lastCrtError();
    if (n == 0) return SysError{ERROR_WRITE_FAULT};
    data += n;
    size -= static_cast<std::size_t>(n);
  }
  return {};
}

// A console, not a file, a pipe or the NUL device (which _isatty takes for a terminal).
bool isConsole(HANDLE handle) {
  DWORD mode = 0;
  return handle != nullptr && handle != INVALID_HANDLE_VALUE &&
         GetFileType(handle) == FILE_TYPE_CHAR && GetConsoleMode(handle, &mode) != 0;
}

// Text for a console goes as UTF-16, which shows every character whatever
// the console's code page; bytes for a file or a pipe stay UTF-8.
Result<void> writeConsole(HANDLE console, std::string_view text) {
  const std::wstring wide = windows::shownOnConsole(text);
  // Pieces small enough for any console, none ending between the two halves of a pair.
  constexpr std::size_t kPiece = 8192;
  for (std::size_t done = 0; done < wide.size();) {
    std::size_t piece = std::min(kPiece, wide.size() - done);
    if (done + piece < wide.size() && IS_HIGH_SURROGATE(wide[done + piece - 1])) --piece;
    DWORD written = 0;
    if (!WriteConsoleW(console, wide.data() + done, static_cast<DWORD>(piece), &written, nullptr)) {
      return SysError{GetLastError()};
    }
    if (written == 0) return SysError{ERROR_WRITE_FAULT};
    done += written;
  }
  return {};
}

Result<void> writeStream(int stream, DWORD standardHandle, const char* data, std::size_t size) {
  if (HANDLE handle = GetStdHandle(standardHandle); isConsole(handle)) {
    return writeConsole(handle, {data, size});
  }
  return writeAll(stream, data, size);
}

}  // namespace

Result<void> openClosedStandardStreams() {
  for (int stream = kStdin; stream <= kStderr; ++stream) {
    if (_get_osfhandle(stream) != -1) continue;
    _doserrno = 0;
    const int opened = _open("NUL", _O_RDWR | _O_BINARY);
    if (opened < 0) return lastCrtError();
    const bool placed = opened == stream || _dup2(opened, stream) == 0;
    if (opened != stream) _close(opened);
    if (!placed) return lastCrtError();
  }
  return {};
}

bool prepareStandardStreams() {
  // Bytes in and out as on any other system: "\n" stays "\n", and a Ctrl-Z
  // in the input is a character like any other.
  _setmode(kStdin, _O_BINARY);
  _setmode(kStdout, _O_BINARY);
  return isConsole(GetStdHandle(STD_OUTPUT_HANDLE));
}

Result<void> writeStandardOutput(const char* data, std::size_t size) {
  return writeStream(kStdout, STD_OUTPUT_HANDLE, data, size);
}

// Should this fail too, nowhere is left to say so.
void writeStandardError(std::string_view text) {
  // Once, and before the first message, which may come before the streams are prepared.
  static const int binary = _setmode(kStderr, _O_BINARY);
  (void)binary;
  (void)writeStream(kStderr, STD_ERROR_HANDLE, text.data(), text.size());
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

}  // namespace vadero::platform
