#include "platform/thread.hpp"

#include <fcntl.h>
#include <limits.h>
#include <pthread.h>
#include <sys/resource.h>
#include <unistd.h>

#ifdef __GLIBC__
#include <malloc.h>
#endif

#include <algorithm>
#include <charconv>
#include <cstring>
#include <utility>

namespace vadero::platform {
namespace {

// glibc gives each thread that allocates an arena of its own, reserving
// 64 MiB of address space for each (and asking for twice that while it
// aligns it), up to eight per processor. Threads that allocate little lose
// nothing by sharing the main one, and under a limit on address space those
// reservations alone would use it up.
void shareMainHeap() {
#ifdef __GLIBC__
  static const bool shared = mallopt(M_ARENA_MAX, 1) == 1;
  static_cast<void>(shared);  // where it is refused, the threads only cost more room
#endif
}

void* runBody(void* body) {
  static_cast<ThreadBody*>(body)->run();
  return nullptr;
}

static_assert(sizeof(pthread_t) <= sizeof(std::uintptr_t), "a thread's handle is kept in one");

std::uintptr_t handleOf(pthread_t thread) {
  std::uintptr_t handle = 0;
  std::memcpy(&handle, &thread, sizeof thread);
  return handle;
}

pthread_t threadOf(std::uintptr_t handle) {
  pthread_t thread{};
  std::memcpy(&thread, &handle, sizeof thread);
  return thread;
}

std::size_t pageSize() {
  const long size = sysconf(_SC_PAGESIZE);
  return size > 0 ? static_cast<std::size_t>(size) : 4096;
}

// What the process maps already: the first figure of /proc/self/statm, in
// pages; read without allocating, as memory may be short. Without /proc it
// counts as nothing.
std::uint64_t mappedBytes() {
  const int fd = ::open("/proc/self/statm", O_RDONLY | O_CLOEXEC);
  if (fd < 0) return 0;
  char text[64];
  const ssize_t length = read(fd, text, sizeof text);
  close(fd);
  std::uint64_t pages = 0;
  if (length > 0) std::from_chars(text, text + length, pages);
  return pages * pageSize();
}

}  // namespace

Result<Thread> Thread::start(std::size_t stackSize, ThreadBody& body) {
  shareMainHeap();
  const std::size_t page = pageSize();
  stackSize = std::max<std::size_t>((stackSize + page - 1) / page * page, PTHREAD_STACK_MIN);
  pthread_attr_t attributes;
  if (const int error = pthread_attr_init(&attributes); error != 0) {
    return SysError{static_cast<unsigned long>(error)};
  }
  pthread_t thread{};
  int error = pthread_attr_setstacksize(&attributes, stackSize);
  if (error == 0) error = pthread_create(&thread, &attributes, runBody, &body);
  pthread_attr_destroy(&attributes);
  if (error != 0) return SysError{static_cast<unsigned long>(error)};
  return Thread(handleOf(thread));
}

void Thread::join() {
  if (!std::exchange(joinable_, false)) return;
  pthread_join(threadOf(handle_), nullptr);
}

std::optional<std::uint64_t> addressSpaceLeft() {
  rlimit limit{};
  if (getrlimit(RLIMIT_AS, &limit) != 0 || limit.rlim_cur == RLIM_INFINITY) return std::nullopt;
  const auto most = static_cast<std::uint64_t>(limit.rlim_cur);
  return most - std::min(most, mappedBytes());
}

}  // namespace vadero::platform
