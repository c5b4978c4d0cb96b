// Where the blocks of jobs complete before their turn wait: copies in
// memory within a budget, or one parking lot on disk for the rest; and how
// their room on disk is given back when the archive's file system is full.
// WaitingBudget and ParkingLot are plain; a WaitingRoom holds each under a
// lock of its own, the lot apart, so that writing to it holds up no one
// else.
#pragma once

#include <atomic>
#include <cstddef>
#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <span>

#include "platform/file_system.hpp"
#include "platform/mutex.hpp"

namespace vadero {

// How much memory the blocks parked in it may take.
class WaitingBudget {
 public:
  explicit WaitingBudget(std::size_t memory) : memory_(memory) {}

  // The memory there is for blocks in all: fewer workers than planned park
  // less.
  void setMemory(std::size_t memory) { memory_ = memory; }
  // Takes `size` bytes for a block; false, with nothing taken, where they
  // do not fit.
  bool takeMemory(std::size_t size);
  void giveMemory(std::size_t size) { memoryUsed_ -= size; }
  std::size_t memoryUsed() const { return memoryUsed_; }

 private:
  std::size_t memory_;
  std::size_t memoryUsed_ = 0;
};

// One scratch file that holds blocks one after another, each taken back
// once and in any order, which then gives back its room.
class ParkingLot {
 public:
  using Opener = std::function<platform::Result<std::unique_ptr<platform::ScratchSpace>>()>;
  // `open` makes the file when the first block comes.
  explicit ParkingLot(Opener open) : open_(std::move(open)) {}

  // Where a block went, and where the room it takes ends.
  struct Place {
    std::uint64_t offset;
    std::uint64_t end;
  };
  // Appends a block; empty where there is no lot (it could not be made, or
  // was closed) or the block could not be written.
  std::optional<Place> park(std::span<const std::byte> block);
  // Reads a block parked at `place` into `into`, its size, and gives back
  // its room. Sound while another thread parks a block: it uses only the
  // file's handle, which parking does not change.
  platform::Result<void> take(Place place, std::span<std::byte> into);
  // Gives back the room of every block in it, for good: none is taken out,
  // and none goes in any more.
  void close();

 private:
  Opener open_;
  std::unique_ptr<platform::ScratchSpace> file_;
  bool refused_ = false;  // no file could be made, or it was closed
};

// The waiting blocks of a run on several threads: the budget, and the lot,
// closed for good once its room is given back for the archive's sake.
class WaitingRoom {
 public:
  explicit WaitingRoom(ParkingLot::Opener open) : budget_(0), lot_(std::move(open)) {}

  void setMemory(std::size_t memory) EXCLUDES(mutex_);
  bool takeMemory(std::size_t size) EXCLUDES(mutex_);
  void giveMemory(std::size_t size) EXCLUDES(mutex_);

  // Whether the room was given back: the lot takes no block any more.
  bool closed() const { return closed_.load(); }
  // Appends a complete block to the lot; empty when there is no lot, it was
  // closed, or the block cannot be written.
  std::optional<ParkingLot::Place> park(std::span<const std::byte> block) EXCLUDES(lotMutex_);
  // Reads a block out of the lot into `into`, and gives back its room.
  // Without lotMutex_, so that the one writing the archive never waits for
  // others parking: a block parked is taken only by whoever has the turn,
  // the lot is closed only by that one too, and taking a block is sound
  // beside parking one.
  platform::Result<void> take(ParkingLot::Place place,
                              std::span<std::byte> into) NO_THREAD_SAFETY_ANALYSIS;

  // Gives back the room of the lot, for good, then lets `forgetParked`
  // forget the blocks that were in it. Once only: true when it did.
  template <class ForgetParked>
  bool giveBack(ForgetParked forgetParked) EXCLUDES(lotMutex_) {
    {
      platform::MutexLock lot(lotMutex_);
      if (closed_) return false;
      closed_ = true;
      lot_.close();
    }
    forgetParked();
    return true;
  }

 private:
  platform::Mutex mutex_;
  WaitingBudget budget_ GUARDED_BY(mutex_);
  // Appended to under lotMutex_; its bytes are taken, once appended, only by
  // whoever has the turn (see take).
  platform::Mutex lotMutex_;
  // Set once, under lotMutex_, as the lot's room is given back; an atomic,
  // as a worker that parked a block looks at it without the lock to learn
  // whether the block is still there.
  std::atomic<bool> closed_ = false;
  ParkingLot lot_ GUARDED_BY(lotMutex_);
};

}  // namespace vadero
