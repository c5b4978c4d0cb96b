// Where a job's blocks go: the worker's buffer until the job's turn comes,
// then the archive itself. The buffer holds the biggest block a job makes
// (packing::kWorkBuffer), so that a job complete before its turn is held
// whole; once the job has the turn it keeps it until it is finished, since
// no later block can be written before these.
#pragma once

#include <cstddef>
#include <cstdint>
#include <span>

#include "archive/archive_stream.hpp"
#include "archive/compressor.hpp"
#include "archive/pack_job.hpp"

namespace vadero {

// What a worker compresses into, its own.
struct WorkSpace {
  WorkSpace(BlockBuffer b, std::size_t size) : buffer(std::move(b)), capacity(size) {}
  BlockBuffer buffer;  // capacity bytes; none on the calling thread alone
  const std::size_t capacity;
};

// Writes bytes [from, to) of a job's blocks, held in memory at `held`, to
// the archive.
void writeHeld(ArchiveStream& stream, const std::byte* held, std::uint64_t from, std::uint64_t to);

class JobOutput final : public BlockOutput {
 public:
  // What the output asks of the threads around it.
  class Turn {
   public:
    // The run stopped: nothing more is written.
    virtual bool stopped() const = 0;
    virtual bool isTurnOf(const PackJob& job) const = 0;

   protected:
    ~Turn() = default;
  };

  JobOutput(Turn& turn, ArchiveStream& stream, PackJob& job, WorkSpace& space)
      : turn_(turn), stream_(stream), job_(job), space_(space), buffer_(space.buffer.get()) {}

  // Throws std::logic_error should a job's blocks outgrow the buffer before
  // its turn, which the buffer's size rules out.
  std::span<std::byte> freeSpace() override;
  // Once the job streams into the archive, the worker's buffer is idle.
  std::span<std::byte> spareRoom(std::size_t n) override {
    return streaming_ && n <= space_.capacity ? std::span(buffer_, n) : std::span<std::byte>{};
  }
  std::span<std::byte> ownRoom() override {
    return std::span(buffer_ + used_, space_.capacity - used_);
  }
  void advance(std::size_t n) override {
    if (streaming_) {
      stream_.advance(n);
    } else {
      used_ += n;
    }
    written_ += n;
  }

  // Only while the job has the turn: what was held goes first, file by file,
  // so that a failed write is the same file's as with one thread.
  void startStreaming();

  // The next file begins.
  void beginMember(std::size_t index) {
    current_ = index;
    job_.members[index].start = written_;
  }
  // Drops what was written since the current file began.
  void dropMember();

  bool streaming() const { return streaming_; }
  std::size_t used() const { return used_; }
  std::uint64_t start() const { return start_; }
  std::uint64_t written() const { return written_; }

 private:
  Turn& turn_;
  ArchiveStream& stream_;
  PackJob& job_;
  WorkSpace& space_;
  std::byte* buffer_;
  std::size_t used_ = 0;       // before streaming, all the job wrote
  std::uint64_t written_ = 0;  // by the job in all
  std::size_t current_ = 0;
  bool streaming_ = false;
  std::uint64_t start_ = 0;  // where the job's first block went
};

// Compresses the files of a job kept into `output`, each file's outcome and
// block in its member, or the member's piece of a big file. Ends early where
// the archive could not be written.
void compressJob(FileCompressor& compressor, PackJob& job, JobOutput& output,
                 const ArchiveStream& stream);

}  // namespace vadero
