// Where a job's blocks go: the worker's buffer until the job's turn comes,
// then the archive itself. A buffer that fills before then goes on to scratch
// space, where there is some, so that a big file need not wait for the ones
// before it; else the worker waits for the turn. Once the job has the turn it
// keeps it until it is finished, since no later block can be written before
// these.
#pragma once

#include <atomic>
#include <cstddef>
#include <cstdint>
#include <memory>
#include <span>

#include "archive/archive_stream.hpp"
#include "archive/compressor.hpp"
#include "archive/pack_job.hpp"
#include "archive/waiting_room.hpp"
#include "platform/file_system.hpp"

namespace vadero {

// What a worker compresses into, its own.
struct WorkSpace {
  WorkSpace(BlockBuffer b, std::size_t size) : buffer(std::move(b)), capacity(size) {}
  BlockBuffer buffer;  // capacity bytes; none on the calling thread alone
  const std::size_t capacity;
  // Where the buffer goes when it fills before the job's turn; opened when
  // first needed, and handed on with a job parked in it. Set only by its
  // worker, under the workers' lock, which whoever gives back the room of
  // every scratch file holds to look at it; the worker reads its own
  // without the lock.
  std::unique_ptr<platform::ScratchSpace> scratch;
  // What the scratch file held had its room given back for the archive. An
  // atomic: set by the one giving the room back, and looked at by the worker
  // at each piece of output, without the lock.
  std::atomic<bool> spillLost = false;
};

// Where a job's blocks are held before its turn: the first `onDisk` bytes at
// the start of a scratch file, and what follows them in memory at `rest`.
struct HeldBytes {
  platform::ScratchSpace* scratch = nullptr;
  std::uint64_t onDisk = 0;
  const std::byte* rest = nullptr;
};

// Writes bytes [from, to) of a job's blocks to the archive. The part on disk
// ends early should the scratch file's room be given back meanwhile.
void writeHeld(ArchiveStream& stream, const HeldBytes& held, std::uint64_t from, std::uint64_t to);

class JobOutput final : public BlockOutput {
 public:
  // What the output asks of the threads around it.
  class Turn {
   public:
    // The run stopped: nothing more is written.
    virtual bool stopped() const = 0;
    virtual bool isTurnOf(const PackJob& job) const = 0;
    // Waits for the job's turn; false when the run stopped first.
    virtual bool waitForTurn(PackJob& job) = 0;
    // The worker's scratch file, opened if need be; null when there is none.
    virtual platform::ScratchSpace* scratch() = 0;

   protected:
    ~Turn() = default;
  };

  JobOutput(Turn& turn, WaitingRoom& room, ArchiveStream& stream, PackJob& job, WorkSpace& space)
      : turn_(turn),
        room_(room),
        stream_(stream),
        job_(job),
        space_(space),
        buffer_(space.buffer.get()) {}

  // Empty, too, once the bytes spilled were given back: the job starts over.
  std::span<std::byte> freeSpace() override;
  void advance(std::size_t n) override {
    if (streaming_) {
      stream_.advance(n);
    } else {
      used_ += n;
    }
    written_ += n;
  }

  // Moves what the buffer holds to scratch space. False, and nothing moved,
  // where there is none or it cannot be written.
  bool spill();
  // Whether the bytes spilled so far had their room given back.
  bool lost() const { return spilled_ > 0 && space_.spillLost.load(); }
  // Only while the job has the turn: what was held goes first, file by file,
  // so that a failed write is the same file's as with one thread. False,
  // with what it wrote taken back, where the archive filled the disk and
  // the rest of what was held had its room given back meanwhile.
  bool startStreaming();

  // The next file begins.
  void beginMember(std::size_t index) {
    current_ = index;
    job_.members[index].start = written_;
  }
  // Drops what was written since the current file began.
  void dropMember();

  bool streaming() const { return streaming_; }
  std::size_t used() const { return used_; }
  std::uint64_t spilled() const { return spilled_; }
  std::uint64_t start() const { return start_; }
  std::uint64_t written() const { return written_; }

 private:
  // Starts streaming, unless what was spilled is lost.
  bool takeTurn() { return !lost() && startStreaming(); }

  Turn& turn_;
  WaitingRoom& room_;
  ArchiveStream& stream_;
  PackJob& job_;
  WorkSpace& space_;
  std::byte* buffer_;
  // Before streaming, the job's first bytes are in the scratch file and
  // those after them in the buffer.
  std::uint64_t spilled_ = 0;
  std::size_t used_ = 0;
  std::uint64_t written_ = 0;  // by the job in all
  std::size_t current_ = 0;
  bool streaming_ = false;
  bool spillRefused_ = false;
  std::uint64_t start_ = 0;  // where the job's first block went
};

// Compresses the files of a job kept into `output`, each file's outcome and
// block in its member, or the member's piece of a big file. Ends early where
// the bytes spilled were given back (output.lost()) or the archive could not
// be written.
void compressJob(FileCompressor& compressor, PackJob& job, JobOutput& output,
                 const ArchiveStream& stream);

}  // namespace vadero
