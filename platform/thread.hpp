// Threads that cost the process only what they need: a stack of a chosen
// size, and no memory pool of their own.
#pragma once

#include <cstddef>
#include <cstdint>
#include <optional>
#include <utility>

#include "platform/result.hpp"

namespace vadero::platform {

// What a thread runs. It must not let an exception escape.
class ThreadBody {
 public:
  virtual void run() noexcept = 0;

 protected:
  ~ThreadBody() = default;
};

// A thread started on a body that outlives it; joined at the latest when
// destroyed.
class Thread {
 public:
  // Starts body.run() on a new thread whose stack is `stackSize` bytes, or
  // the least the system allows where that is more. Threads started here
  // allocate from the process's main heap: the C library's allocator gives
  // none of them a heap of its own, which would take tens of MiB of address
  // space each whatever they allocate.
  static Result<Thread> start(std::size_t stackSize, ThreadBody& body);

  Thread(Thread&& other) noexcept
      : handle_(other.handle_), joinable_(std::exchange(other.joinable_, false)) {}
  Thread& operator=(Thread&& other) noexcept {
    std::swap(handle_, other.handle_);
    std::swap(joinable_, other.joinable_);
    return *this;
  }
  ~Thread() { join(); }

  // Waits for the thread to end.
  void join();

 private:
  explicit Thread(std::uintptr_t handle) : handle_(handle), joinable_(true) {}
  std::uintptr_t handle_ = 0;
  bool joinable_ = false;
};

// The bytes of address space the process may still map under its limit
// (RLIMIT_AS on POSIX, the user address space on Windows); nothing where no
// limit applies.
std::optional<std::uint64_t> addressSpaceLeft();

}  // namespace vadero::platform
