#include "archive/worker_threads.hpp"

#include "platform/interrupt.hpp"

namespace vadero {

void WorkerThreads::start(std::span<platform::ThreadBody* const> bodies,
                          const std::function<void()>& stop) {
  {
    // Started with the interrupt signals held back, which they inherit, so
    // that the handler that removes what a run leaves half made runs on the
    // calling thread.
    const platform::InterruptsHeldForNewThreads held;
    for (platform::ThreadBody* body : bodies) {
      auto thread = platform::Thread::start(kStack, *body);
      if (!thread) break;
      threads_.push_back(std::move(thread.value()));
    }
  }
  if (threads_.size() >= 2) return;
  stop();
  join();
}

}  // namespace vadero
