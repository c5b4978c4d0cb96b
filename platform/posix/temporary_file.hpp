// The one temporary archive that an interrupt must remove, shared between
// the output file, which registers it, and the signal handler, which removes
// it. Only async-signal-safe state lives here.
#pragma once

#include <signal.h>

namespace vadero::platform::posix {

// Holds back the signals that remove the temporary file while it is being
// made and registered, so that none can come between the two.
class CleanupSignalsHeld {
 public:
  CleanupSignalsHeld();
  ~CleanupSignalsHeld();
  CleanupSignalsHeld(const CleanupSignalsHeld&) = delete;
  CleanupSignalsHeld& operator=(const CleanupSignalsHeld&) = delete;

 private:
  sigset_t previous_;
};

// Remembers the temporary file `name` inside the directory open as `dirFd`.
void registerTemporaryFile(int dirFd, const char* name);
void forgetTemporaryFile();
// Called from the signal handler.
void removeRegisteredTemporaryFile();

}  // namespace vadero::platform::posix
