// The threads of the workers that compress or inflate blocks, started the
// one way both programs start them.
#pragma once

#include <cstddef>
#include <functional>
#include <memory>
#include <span>
#include <vector>

#include "platform/thread.hpp"

namespace vadero {

class WorkerThreads {
 public:
  // A worker's stack. Its deepest calls are zlib's and the system calls that
  // read or write a file, whose frames are small: under 9 KiB in all,
  // thread-local storage included. A quarter of a MiB leaves ample room,
  // where the system's default (8 MiB of address space on Linux) would make
  // a thread cost far more than its buffers.
  static constexpr std::size_t kStack = 256 << 10;

  WorkerThreads() = default;
  WorkerThreads(const WorkerThreads&) = delete;
  WorkerThreads& operator=(const WorkerThreads&) = delete;
  // Joins them.
  ~WorkerThreads() = default;

  // Starts a thread on each of `bodies`, in order, until the system starts
  // no more; the ones started do the work. Fewer than two are no help, the
  // calling thread alone does better: then `stop` is called to make the ones
  // started return, they are joined, and none is kept.
  void start(std::span<platform::ThreadBody* const> bodies, const std::function<void()>& stop);
  template <class Worker>
  void start(const std::vector<std::unique_ptr<Worker>>& workers,
             const std::function<void()>& stop) {
    std::vector<platform::ThreadBody*> bodies;
    for (const auto& worker : workers) bodies.push_back(worker.get());
    start(bodies, stop);
  }
  // How many run.
  std::size_t size() const { return threads_.size(); }
  // Waits for every one to end.
  void join() { threads_.clear(); }

 private:
  std::vector<platform::Thread> threads_;
};

}  // namespace vadero
