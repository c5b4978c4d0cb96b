// The one temporary file an interrupt must remove (the archive being
// written, or the file being extracted), shared between the file that
// registers it and the console control handler, which removes it. The
// handler runs on a thread of its own, so both sides take the same lock.
#pragma once

namespace vadero::platform::windows {

// Remembers the temporary file's full path in its long form; `fullPath` must
// stay valid until it is forgotten.
void registerTemporaryFile(const wchar_t* fullPath);

// Holds back the console control handler while the temporary file is put in
// place or removed, and then forgotten: a Ctrl-C meanwhile waits.
class InterruptsHeld {
 public:
  InterruptsHeld();
  ~InterruptsHeld();
  InterruptsHeld(const InterruptsHeld&) = delete;
  InterruptsHeld& operator=(const InterruptsHeld&) = delete;

  // The temporary file is gone or removed: nothing is left to clean up.
  void forgetTemporaryFile();
  // The archive is in place: from now on an interrupt no longer ends the
  // run, which ends with its own status.
  void forgetCommitted();
};

}  // namespace vadero::platform::windows
