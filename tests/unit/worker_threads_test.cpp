/*
 * Runs one, two and five workers that spin on a shared flag, and checks the thread count, whether
 * the stop callback was called, and that each worker's body ran.
 */
#include "archive/worker_threads.hpp"

#include <gtest/gtest.h>

#include <atomic>
#include <memory>
#include <thread>
#include <vector>

namespace vadero {
namespace {

// A worker that runs until it is told to stop.
class Waiter final : public platform::ThreadBody {
 public:
  explicit Waiter(std::atomic<bool>& stop) : stop_(stop) {}
  void run() noexcept override {
    // Set before the flag is looked at, so a worker that starts after the stop still counts as
    // run.
    ran = true;
    while (!stop_.load()) std::this_thread::yield();
  }
  std::atomic<bool> ran = false;

 private:
  std::atomic<bool>& stop_;
};

TEST(WorkerThreadsTest, FewerThanTwoAreStoppedAndNoneIsKept) {
  struct Case {
    std::size_t workers;
    std::size_t running;
  };
  for (const Case c : {Case{1, 0}, Case{2, 2}, Case{5, 5}}) {
    std::atomic<bool> stop = false;
    std::vector<std::unique_ptr<Waiter>> workers;
    for (std::size_t i = 0; i < c.workers; ++i) workers.push_back(std::make_unique<Waiter>(stop));
    WorkerThreads threads;
    int stopped = 0;
    threads.start(workers, [&] {
      ++stopped;
      stop = true;
    });
    EXPECT_EQ(threads.size(), c.running) << c.workers << " workers";
    EXPECT_EQ(stopped, c.running == 0 ? 1 : 0) << c.workers << " workers";
    // Two or five workers are still spinning here, and the join would wait for them forever.
    stop = true;
    threads.join();
    for (const auto& worker : workers) EXPECT_TRUE(worker->ran) << c.workers << " workers";
  }
}

}  // namespace
}  // namespace vadero
