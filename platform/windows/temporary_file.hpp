// The one temporary archive that an interrupt must remove, shared between
// the output file, which registers it, and the console control handler,
// which removes it. The handler runs on a thread of its own, so both sides
// take the same lock.
#pragma once

namespace vadero::platform::windows {

// Remembers the full path of the temporary file; `fullPath` must stay valid
// until forgetTemporaryFile().
void registerTemporaryFile(const char* fullPath);
void forgetTemporaryFile();

}  // namespace vadero::platform::windows
