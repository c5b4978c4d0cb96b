// Feeds what one thread tells of its work on files to a progress meter,
// through the meter's slot for that thread.
#pragma once

#include <cstddef>
#include <cstdint>

#include "archive/file_progress.hpp"
#include "terminal/progress_meter.hpp"

namespace vadero {

class MeterFeed final : public FileProgress {
 public:
  MeterFeed(terminal::ProgressMeter& meter, std::size_t slot) : meter_(meter), slot_(slot) {}

  void fileStarted(std::uint64_t size) override { meter_.fileStarted(slot_, size); }
  void bytesRead(std::uint64_t count) override { meter_.bytesDone(slot_, count); }
  void fileFinished() override { meter_.fileFinished(slot_); }
  void pieceFinished() override { meter_.pieceFinished(slot_); }

 private:
  terminal::ProgressMeter& meter_;
  std::size_t slot_;
};

}  // namespace vadero
