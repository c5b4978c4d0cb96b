/*
 * Keeps blocks that wait either as bytes counted against a budget or in a scratch file opened on
 * the first park. The budget and the file have separate locks, and take() uses neither.
 */
#include "archive/waiting_room.hpp"

namespace vadero {

bool WaitingBudget::takeMemory(std::size_t size) {
  // An exact fit is accepted: with 100 allowed and 70 used, 30 fits and 31 does not.
  if (memoryUsed_ + size > memory_) return false;
  memoryUsed_ += size;
  return true;
}

std::optional<ParkingLot::Place> ParkingLot::park(std::span<const std::byte> block) {
  if (!file_ && !refused_) {
    if (auto opened = open_()) {
      file_ = std::move(opened.value());
    } else {
      // Remembered so that later blocks do not call open_ again.
      refused_ = true;
    }
  }
  if (!file_) return std::nullopt;
  const std::uint64_t offset = file_->size();
  if (!file_->append(block)) return std::nullopt;
  // Blocks that share none of the file system's blocks can each give back
  // all of their room once taken.
  file_->alignEnd();
  // The size is read again after alignment, so the place's end covers the padding too.
  return Place{offset, file_->size()};
}

platform::Result<void> ParkingLot::take(Place place, std::span<std::byte> into) {
  // Needs file_, so only between a successful park and close().
  auto read = file_->read(place.offset, into);
  // Done even when the read failed, so a place cannot be retried.
  file_->giveBack(place.offset, place.end);
  return read;
}

void ParkingLot::close() {
  file_.reset();
  // Without this the next park() would open a new file.
  refused_ = true;
}

void WaitingRoom::setMemory(std::size_t memory) {
  platform::MutexLock lock(mutex_);
  budget_.setMemory(memory);
}

bool WaitingRoom::takeMemory(std::size_t size) {
  platform::MutexLock lock(mutex_);
  return budget_.takeMemory(size);
}

void WaitingRoom::giveMemory(std::size_t size) {
  platform::MutexLock lock(mutex_);
  budget_.giveMemory(size);
}

std::optional<ParkingLot::Place> WaitingRoom::park(std::span<const std::byte> block) {
  platform::MutexLock lock(lotMutex_);
  return lot_.park(block);
}

platform::Result<void> WaitingRoom::take(ParkingLot::Place place, std::span<std::byte> into) {
  return lot_.take(place, into);
}

}  // namespace vadero
