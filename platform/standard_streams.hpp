// The few operations on standard input, output and error that differ between
// platforms; the console's buffering is built on them.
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

}  // namespace vadero::platform
