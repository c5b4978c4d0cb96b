/*
 * Cuts each read off at the block's end, and lends idle inflaters out under the lock, each to one
 * borrower at a time.
 */
#include "archive/inflater_pool.hpp"

#include <algorithm>
#include <new>
#include <thread>

namespace vadero {

platform::Result<std::size_t> BlockWindow::readAt(std::uint64_t offset,
                                                  std::span<unsigned char> buffer) {
  // Zero from end_ on, so the subtraction can't wrap: with end_ at 100, 64 bytes asked at 80
  // become 20.
  const std::uint64_t left = offset < end_ ? end_ - offset : 0;
  return archive_.readAt(
      offset, buffer.first(static_cast<std::size_t>(std::min<std::uint64_t>(buffer.size(), left))));
}

std::unique_ptr<WindowInflater> InflaterPool::take(std::uint64_t offset) {
  {
    platform::MutexLock lock(mutex_);
    if (!idle_.empty()) {
      const std::thread::id self = std::this_thread::get_id();
      const auto fit = [&](const std::unique_ptr<WindowInflater>& idle) {
        // Read-ahead alone (4) outranks the block before and the same thread together (2 + 1 = 3).
        return (idle->inflater.holds(offset) ? 4 : 0) + (idle->lastEnd == offset ? 2 : 0) +
               (idle->lastUser == self ? 1 : 0);
      };
      auto chosen = idle_.begin();
      for (auto each = idle_.begin(); each != idle_.end(); ++each) {
        // Strictly greater, so a tie keeps the earliest in idle_, the one given back longest ago.
        if (fit(*each) > fit(*chosen)) chosen = each;
      }
      std::unique_ptr<WindowInflater> inflater = std::move(*chosen);
      idle_.erase(chosen);
      return inflater;
    }
  }
  // Made with the lock released, so other threads needn't wait for the allocation.
  return std::make_unique<WindowInflater>(source_);
}

void InflaterPool::give(std::unique_ptr<WindowInflater> inflater) {
  inflater->lastUser = std::this_thread::get_id();
  platform::MutexLock lock(mutex_);
  try {
    idle_.push_back(std::move(inflater));
  } catch (const std::bad_alloc&) {
    // The inflater goes: the next read makes one of its own.
  }
}

}  // namespace vadero
