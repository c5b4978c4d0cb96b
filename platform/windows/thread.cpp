#include <windows.h>
// After windows.h, which it needs.
#include <process.h>

#include <utility>

#include "platform/thread.hpp"

namespace vadero::platform {
namespace {

unsigned __stdcall runBody(void* body) {
  static_cast<ThreadBody*>(body)->run();
  return 0;
}

}  // namespace

// The process's heap serves every thread here: there is none of a thread's
// own to give up.
Result<Thread> Thread::start(std::size_t stackSize, ThreadBody& body) {
  const std::uintptr_t handle = _beginthreadex(nullptr, static_cast<unsigned>(stackSize), runBody,
                                               &body, STACK_SIZE_PARAM_IS_A_RESERVATION, nullptr);
  if (handle == 0) return SysError{static_cast<unsigned long>(_doserrno)};
  return Thread(handle);
}

void Thread::join() {
  if (!std::exchange(joinable_, false)) return;
  const auto thread = reinterpret_cast<HANDLE>(handle_);
  WaitForSingleObject(thread, INFINITE);
  CloseHandle(thread);
}

std::optional<std::uint64_t> addressSpaceLeft() {
  MEMORYSTATUSEX status{};
  status.dwLength = sizeof status;
  if (!GlobalMemoryStatusEx(&status)) return std::nullopt;
  return status.ullAvailVirtual;
}

}  // namespace vadero::platform
