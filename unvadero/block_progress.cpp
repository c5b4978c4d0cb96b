/*
 * Turns inflated bytes into a share of the stored size and tells the observer each advance. The
 * constructor announces the stored size and the destructor tells what remains, so the amounts add
 * up to it.
 */
#include "unvadero/block_progress.hpp"

#include <algorithm>

namespace vadero::unvadero {

BlockProgress::BlockProgress(FileProgress* observer, std::uint64_t storedSize,
                             std::uint64_t inflatedSize)
    : observer_(observer), storedSize_(storedSize), inflatedSize_(inflatedSize) {
  if (observer_) observer_->fileStarted(storedSize_);
}

BlockProgress::~BlockProgress() {
  if (!observer_) return;
  if (told_ < storedSize_) observer_->bytesRead(storedSize_ - told_);
  observer_->fileFinished();
}

void BlockProgress::handedOver(std::uint64_t count) {
  if (!observer_ || inflatedSize_ == 0) return;
  inflated_ = std::min(inflatedSize_, inflated_ + count);
  // In floating point: the product of two sizes may not fit in 64 bits.
  const auto share = static_cast<std::uint64_t>(static_cast<long double>(storedSize_) *
                                                static_cast<long double>(inflated_) /
                                                static_cast<long double>(inflatedSize_));
  // With 100 bytes stored and 400 inflated, 100 handed over reach 25; the cap keeps rounding from
  // passing the stored size.
  const std::uint64_t reached = std::min(share, storedSize_);
  if (reached > told_) observer_->bytesRead(reached - told_);
  told_ = std::max(told_, reached);
}

}  // namespace vadero::unvadero
