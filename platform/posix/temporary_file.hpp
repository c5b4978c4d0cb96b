// The one temporary archive that an interrupt must remove, shared between
// the output file, which registers it, and the signal handler, which removes
// it. Only async-signal-safe state lives here.
#pragma once

namespace vadero::platform::posix {

// Remembers the temporary file `name` inside the directory open as `dirFd`.
void registerTemporaryFile(int dirFd, const char* name);
void forgetTemporaryFile();
// Called from the signal handler.
void removeRegisteredTemporaryFile();

}  // namespace vadero::platform::posix
