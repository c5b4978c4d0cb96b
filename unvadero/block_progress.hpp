// How far the reading of a file's block has got, as an observer of a
// thread's reads is told it.
#pragma once

#include <cstdint>

#include "archive/file_progress.hpp"

namespace vadero::unvadero {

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
