// Where the blocks of jobs complete before their turn wait: copies in
// memory within a budget, a worker's own scratch file, or one parking lot
// for the rest. Both classes are plain; the pipeline holds each under the
// lock it names for it, the budget under the one every worker takes, the
// lot under one of its own, so that writing to it holds up no one else.
#pragma once

#include <cstddef>
#include <cstdint>
#include <functional>
#include <optional>
#include <span>

#include "platform/file_system.hpp"

namespace vadero {

// How much memory the blocks parked in it may take, and how many scratch
// files may be open; a scratch file that cannot be had is not tried again.
class WaitingBudget {
 public:
  WaitingBudget(std::size_t memory, std::size_t scratchFiles)
      : memory_(memory), scratchFiles_(scratchFiles) {}

  // The memory there is for blocks in all: fewer workers than planned park
  // less.
  void setMemory(std::size_t memory) { memory_ = memory; }
  // Takes `size` bytes for a block; false, with nothing taken, where they
  // do not fit.
  bool takeMemory(std::size_t size);
  void giveMemory(std::size_t size) { memoryUsed_ -= size; }
  std::size_t memoryUsed() const { return memoryUsed_; }

  // Takes a scratch file about to be opened; false where as many are open
  // as there may be.
  bool takeScratchFile();
  void giveScratchFile() { --scratchFilesOpen_; }
  // The one taken could not be opened: no other is.
  void scratchFileRefused();
  std::size_t scratchFilesOpen() const { return scratchFilesOpen_; }

 private:
  std::size_t memory_;
  std::size_t memoryUsed_ = 0;
  std::size_t scratchFiles_;
  std::size_t scratchFilesOpen_ = 0;
};

// One scratch file that holds blocks one after another, each taken back
// once and in any order, which then gives back its room.
class ParkingLot {
 public:
  using Opener = std::function<platform::Result<platform::ScratchFile>()>;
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
  std::optional<platform::ScratchFile> file_;
  bool refused_ = false;  // no file could be made, or it was closed
};

}  // namespace vadero
