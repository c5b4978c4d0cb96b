// The few operations on standard input and output that differ between
// platforms; the console's buffering is built on them.
#pragma once

#include <cstddef>

namespace vadero::platform {

// Readies the streams for bytes in and out unchanged; says whether standard
// output is a terminal.
bool prepareStandardStreams();
// Writes all of it, or fails.
bool writeStandardOutput(const char* data, std::size_t size);
// The next byte of standard input, or -1 at its end or on a read error.
int readStandardInputByte();

}  // namespace vadero::platform
