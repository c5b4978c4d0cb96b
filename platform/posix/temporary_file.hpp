// The one temporary file an interrupt must remove (the archive being
// written, or the file being extracted), shared between the file that
// registers it and the signal handler that removes it. Only
// async-signal-safe state lives here.
#pragma once

#include <signal.h>

#include <string>

#include "platform/result.hpp"
#include "platform/temporary_name.hpp"

namespace vadero::platform::posix {

// Holds back the signals that remove the temporary file while it is made
// and registered, renamed or removed, and forgotten, so that none can come
// between the steps. One that arrives meanwhile, at this thread or another,
// is delivered here when they are let through again.
class CleanupSignalsHeld {
 public:
  CleanupSignalsHeld();
  ~CleanupSignalsHeld();
  CleanupSignalsHeld(const CleanupSignalsHeld&) = delete;
  CleanupSignalsHeld& operator=(const CleanupSignalsHeld&) = delete;

  // Once the run's result is in place: they stay held, and one held now, or
  // arriving at any thread from now on, is never acted on, so that the run
  // ends with its own status.
  void keepUntilExit();

 private:
  sigset_t previous_;
  bool wasHolding_;
  bool kept_ = false;
};

// Remembers the temporary file `name` inside the directory open as `dirFd`.
void registerTemporaryFile(int dirFd, const char* name);
void forgetTemporaryFile();
// Makes a temporary file with `make` under a fresh name beginning with
// `stem` in the directory open as `dirFd` (makeUnderFreshName), and registers
// it. The caller holds the cleanup signals, so that none comes between the
// two.
template <class Make>
Result<std::string> makeRegisteredTemporary(int dirFd, const std::string& stem, Make make) {
  auto named = makeUnderFreshName(stem, make);
  if (named) registerTemporaryFile(dirFd, named->c_str());
  return named;
}

// Called from the signal handler.
bool setAside(int signalNumber);
void removeRegisteredTemporaryFile();

}  // namespace vadero::platform::posix
