#include "platform/interrupt.hpp"

#include <windows.h>

#include "platform/windows/temporary_file.hpp"

namespace vadero::platform {
namespace windows {
namespace {

SRWLOCK registrationLock = SRWLOCK_INIT;
const wchar_t* registeredPath = nullptr;
bool committed = false;

}  // namespace

void registerTemporaryFile(const wchar_t* fullPath) {
  AcquireSRWLockExclusive(&registrationLock);
  registeredPath = fullPath;
  ReleaseSRWLockExclusive(&registrationLock);
}

InterruptsHeld::InterruptsHeld() { AcquireSRWLockExclusive(&registrationLock); }
InterruptsHeld::~InterruptsHeld() { ReleaseSRWLockExclusive(&registrationLock); }

void InterruptsHeld::forgetTemporaryFile() { registeredPath = nullptr; }

void InterruptsHeld::forgetCommitted() {
  registeredPath = nullptr;
  committed = true;
}

}  // namespace windows

namespace {

BOOL WINAPI removeAndDie(DWORD event) {
  if (event != CTRL_C_EVENT && event != CTRL_BREAK_EVENT && event != CTRL_CLOSE_EVENT) {
    return FALSE;  // left to the next handler
  }
  // The lock stays taken until the end, so that the main thread can neither
  // register another file nor free the path meanwhile. The file may still be
  // open there: it was opened with FILE_SHARE_DELETE, and goes with its last
  // handle.
  AcquireSRWLockExclusive(&windows::registrationLock);
  if (windows::committed) {
    // The archive is in place; the run ends with its status. (Closing the
    // console still ends it once the handler returns.)
    ReleaseSRWLockExclusive(&windows::registrationLock);
    return TRUE;
  }
  if (windows::registeredPath != nullptr) DeleteFileW(windows::registeredPath);
  // Ended at once, with the exit code of Windows' own handler; should that fail, the next
  // handler, the default one, ends it.
  return TerminateProcess(GetCurrentProcess(), STATUS_CONTROL_C_EXIT);
}

}  // namespace

void installInterruptCleanup() {
  // Should this fail, an interrupt ends the run the default way, which is
  // all that could be done about it.
  SetConsoleCtrlHandler(removeAndDie, TRUE);
}

struct InterruptsHeldForNewThreads::State {};

InterruptsHeldForNewThreads::InterruptsHeldForNewThreads() = default;

InterruptsHeldForNewThreads::~InterruptsHeldForNewThreads() = default;

}  // namespace vadero::platform
