// The observers of a run's threads, each taken by the thread that first asks
// for one: a job runs on whichever thread is free, and an observer is told of
// one thread's work alone.
#pragma once

#include <cstdint>
#include <span>
#include <thread>
#include <vector>

#include "archive/file_progress.hpp"
#include "platform/mutex.hpp"

namespace vadero::unvadero {

class ThreadProgress {
 public:
  // `observers`: one for each thread that may ask, or none.
  explicit ThreadProgress(std::span<FileProgress* const> observers) : observers_(observers) {}

  bool observed() const { return !observers_.empty(); }
  // The calling thread's observer; nothing when there are none, or when each
  // is another thread's already.
  FileProgress* mine() EXCLUDES(mutex_);

 private:
  std::span<FileProgress* const> observers_;
  platform::Mutex mutex_;
  std::vector<std::thread::id> owners_ GUARDED_BY(mutex_);  // of the first observers, in order
};

// Tells an observer how far the reading of a file's block has got, as the
// block's bytes the observer counts, from the inflated bytes handed over: in
// proportion to the size the block inflates to, and all of it once done.
class BlockProgress {
 public:
  // Nothing is told without an observer. `inflatedSize` 0: none until done.
  BlockProgress(FileProgress* observer, std::uint64_t storedSize, std::uint64_t inflatedSize);
  BlockProgress(const BlockProgress&) = delete;
  BlockProgress& operator=(const BlockProgress&) = delete;
  // Done with the block, whatever became of it.
  ~BlockProgress();

  void handedOver(std::uint64_t count);

 private:
  FileProgress* observer_;
  std::uint64_t storedSize_;
  std::uint64_t inflatedSize_;
  std::uint64_t inflated_ = 0;  // handed over so far
  std::uint64_t told_ = 0;      // of storedSize_
};

}  // namespace vadero::unvadero
