// The few operations on standard input, output and error that differ between
// platforms; the console's buffering and the progress meter are built on them.
#pragma once

#include <cstddef>
#include <string_view>

#include "platform/result.hpp"

namespace vadero::platform {

// Opens the null device on each of standard input, output and error that is
// not open, so that no file the run opens later can take a stream's place
// (an archive that receives the entry lines). The first thing a run does.
Result<void> openClosedStandardStreams();
// Readies the streams for bytes in and out unchanged; says whether standard
// output is a terminal.
bool prepareStandardStreams();
// Writes all of it, waiting while a non-blocking output is full, or fails.
Result<void> writeStandardOutput(const char* data, std::size_t size);
// Writes a message to standard error as well as it can.
void writeStandardError(std::string_view text);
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

}  // namespace vadero::platform
