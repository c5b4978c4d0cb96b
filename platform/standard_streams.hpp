// The few operations on the standard streams that differ between platforms;
// the console's buffering and the progress meter are built on them.
#pragma once

#include <cstddef>
#include <string_view>

namespace vadero::platform {

// Readies the streams for bytes in and out unchanged; says whether standard
// output is a terminal.
bool prepareStandardStreams();
// Writes all of it, or fails.
bool writeStandardOutput(const char* data, std::size_t size);
// The next byte of standard input, or -1 at its end or on a read error.
int readStandardInputByte();

// Which of standard output and standard error are terminals.
struct StandardTerminals {
  bool output = false;
  bool error = false;
  // Both are, and they are one and the same screen.
  bool same = false;
  // The terminal takes "ESC [ K" as "erase to the end of the line".
  bool eraseSequence = false;
};
StandardTerminals standardTerminals();
// The width in columns of the terminal on standard error; 0 when it cannot be told.
std::size_t errorTerminalColumns();
// Writes all of it to standard error, or fails.
bool writeStandardError(std::string_view text);

}  // namespace vadero::platform
