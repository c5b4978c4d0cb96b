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

// Every thread allocates from the process's heap here: there is nothing to
// share.
Result<Thread> Thread::start(std::size_t stackSize, ThreadBody& body) {
  const std::uintptr_t handle = _beginthreadex(nullptr, static_cast<unsigned>(stackSize), runBody,
                                               &body, STACK_SIZE_PARAM_IS_A_RESERVATION, nullptr);
  if (handle == 0) return SysError{GetLastError()};
  return Thread(handle);
}

Thread::Thread(Thread&& other) noexcept
    : handle_(other.handle_), joinable_(std::exchange(other.joinable_, false)) {}

Thread& Thread::operator=(Thread&& other) noexcept {
  std::swap(handle_, other.handle_);
  std::swap(joinable_, other.joinable_);
  return *this;
}

Thread::~Thread() { join(); }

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
