#include "archive/job_runner.hpp"

#include <cstring>
#include <new>
#include <optional>

#include "archive/pack_workers.hpp"

namespace vadero {
namespace {

// A copy of the `size` bytes at `bytes`; nothing where there is no memory for it.
BlockBuffer copyOf(const std::byte* bytes, std::size_t size) {
  BlockBuffer copy(new (std::nothrow) std::byte[size]);
  if (copy) std::memcpy(copy.get(), bytes, size);
  return copy;
}

// A copy of the first `size` bytes of `buffer`, if the block is small and
// there is memory for it.
BlockBuffer smallCopy(const std::byte* buffer, std::size_t size) {
  return size > 0 && size <= packing::kSmallCopy ? copyOf(buffer, size) : BlockBuffer{};
}

// Its blocks are in the archive: its files are read no more.
void closeFiles(PackJob& job) {
  for (PackMember& member : job.members) {
    member.verdict.input.reset();
    member.pieces.reset();
  }
}

}  // namespace

JobRunner::JobRunner(ArchiveStream& stream)
    : stream_(stream), room_([&stream] { return stream.openScratch(); }), plan_(1) {}

JobRunner::~JobRunner() = default;

void JobRunner::runJob(PackWorker& self, PackJob& job) {
  JobOutput output(self, stream_, job, self.space);
  BlockBuffer copy;
  {
    platform::MutexUnlock unlocked(mutex_);
    compressJob(self.compressor, job, output, stream_);
    if (output.streaming()) {
      job.offset = output.start();
      written(self, job);
    } else {
      copy = smallCopy(self.space.buffer.get(), output.used());
    }
  }
  if (!output.streaming()) {
    if (!holdInMemory(self, job, output, std::move(copy))) return;
    platform::MutexUnlock unlocked(mutex_);
    output.startStreaming();
    job.offset = output.start();
    written(self, job);
  }
  passTurn(self, &job);
}

void JobRunner::compressInTurn(PackWorker& self, PackJob& job) {
  JobOutput output(self, stream_, job, self.space);
  compressJob(self.compressor, job, output, stream_);
  if (!output.streaming()) output.startStreaming();
  job.offset = output.start();
}

bool JobRunner::holdInMemory(PackWorker& self, PackJob& job, JobOutput& output, BlockBuffer copy) {
  const std::size_t size = output.used();
  if (stopped_) return false;  // abandoned
  if (isTurnOf(job)) return true;
  if (size == 0) {
    plan_.turns().park(job.number);
    return false;
  }
  // Without memory for its copy, a block goes on as one the budget has no
  // room for.
  if (room_.takeMemory(size)) {
    if (copy) {
      job.parked = std::move(copy);
      job.parkedSize = size;
      plan_.turns().park(job.number);
      return false;
    }
    if (park(self, job, self.space.buffer.get(), size)) return false;
  }
  std::optional<ParkingLot::Place> parkedAt;
  {
    platform::MutexUnlock unlocked(mutex_);
    parkedAt = room_.park(std::span(self.space.buffer.get(), size));
  }
  if (stopped_) return false;
  // Should the lot's room have been given back meanwhile, the block is
  // still in the buffer.
  if (!parkedAt || room_.closed()) return isTurnOf(job) || waitForTurn(job);
  job.inLot = parkedAt;
  job.parkedSize = size;
  parkOrWrite(self, job);
  return false;
}

bool JobRunner::park(PackWorker& self, PackJob& job, const std::byte* block, std::size_t size) {
  BlockBuffer copy;
  {
    platform::MutexUnlock unlocked(mutex_);
    copy = copyOf(block, size);
  }
  if (!copy) {
    room_.giveMemory(size);
    return false;
  }
  if (stopped_) return true;
  job.parked = std::move(copy);
  job.parkedSize = size;
  parkOrWrite(self, job);
  return true;
}

void JobRunner::parkOrWrite(PackWorker& self, PackJob& job) {
  if (!isTurnOf(job)) return plan_.turns().park(job.number);
  // The turn came while the block was parked: no one else writes it now,
  // and taking it from the lot gives its room back.
  {
    platform::MutexUnlock unlocked(mutex_);
    writeParked(self, job);
    written(self, job);
  }
  passTurn(self, &job);
}

bool JobRunner::giveBackScratchRoom() {
  // Nothing goes into the lot meanwhile, nor ever after.
  return room_.giveBack([this] {
    platform::MutexLock lock(mutex_);
    // The job being written has its block out of the lot already.
    JobPlan::Turns& turns = plan_.turns();
    for (std::uint64_t n = turns.turn(); n < turns.handedOver(); ++n) {
      PackJob& job = turns.at(n);
      if (turns.stateOf(n) != JobPlan::Turns::State::Parked || !job.inLot) continue;
      job.inLot.reset();
      job.again = true;
    }
  });
}

bool JobRunner::waitForTurn(PackJob& job) {
  while (!stopped_ && !isTurnOf(job)) mutex_.wait(job.worker->turnCame);
  return !stopped_;
}

void JobRunner::writeParked(PackWorker& self, PackJob& job) {
  job.offset = stream_.position();
  const std::byte* held = job.parked.get();
  if (job.inLot) {
    // Out of the lot whole before any of it reaches the archive, so that,
    // should the archive fill the disk, none of it takes room there.
    const auto read = room_.take(*job.inLot, std::span(self.space.buffer.get(), job.parkedSize));
    job.inLot.reset();
    if (!read) stream_.fail(read.error());
    held = self.space.buffer.get();
  }
  // File by file, so that a failed write is the same file's as with one thread.
  for (PackMember& member : job.members) {
    if (!isKept(member.outcome)) continue;
    writeHeld(stream_, held, member.start, member.start + member.length);
    if (stream_.failed()) {
      member.outcome.status = CompressOutcome::StreamFailed;
      return;
    }
  }
}

void JobRunner::written(PackWorker& self, PackJob& job) {
  for (PackMember& member : job.members) {
    if (member.pieces && !stream_.failed()) carryPiece(self, job, member);
  }
  closeFiles(job);
}

void JobRunner::carryPiece(PackWorker& self, PackJob& job, PackMember& member) {
  PieceFile& file = *member.pieces;
  // A piece left out wrote nothing, not even where its job began.
  const std::uint64_t start =
      isKept(member.outcome) ? job.offset + member.start : stream_.position();
  if (member.piece.index == 0) file.blockStart = start;
  if (file.leftOut || !isKept(member.outcome)) {
    // None of the file stays: the pieces before this one go too.
    file.leftOut = true;
    stream_.rewindTo(file.blockStart);
    return;
  }
  if (member.piece.index > 0 && member.primed && member.checks.primedWith != file.endsWith) {
    // The file changed between the reads of this piece and the one before:
    // deflated again from its own bytes alone, so that the stream inflates
    // to the bytes its check is taken of.
    stream_.rewindTo(start);
    member.primed = false;
    compressInTurn(self, job);
    if (member.outcome.status == CompressOutcome::Packed) {
      member.outcome.status = CompressOutcome::Changed;
    }
    if (!stream_.failed()) carryPiece(self, job, member);
    return;
  }
  const PieceChecks& checks = member.checks;
  file.adler = member.piece.index == 0
                   ? checks.adler
                   : static_cast<std::uint32_t>(adler32_combine(
                         file.adler, checks.adler, static_cast<z_off_t>(checks.length)));
  file.endsWith = checks.endsWith;
  if (!member.piece.last()) return;
  stream_.write(streamCheck(file.adler));
  if (stream_.failed()) {
    member.outcome.status = CompressOutcome::StreamFailed;
  } else {
    member.length += 4;
  }
}

void JobRunner::passTurn(PackWorker& self, PackJob* job) {
  JobPlan::Turns& turns = plan_.turns();
  for (;;) {
    turns.done(job->number);
    if (mainWaiting_ && turns.isFirst(job->number)) progress_.notify_one();
    if (stream_.failed()) {
      streamFailed_ = true;
      return stopAll();
    }
    if (stopped_) return;
    if (job->parked) {
      room_.giveMemory(job->parkedSize);
      job->parked.reset();
    }
    const auto passed = turns.passTurn();
    turn_.store(turns.turn());
    switch (passed.state) {
      case JobPlan::Turns::State::Compressing: return passed.job->worker->turnCame.notify_one();
      case JobPlan::Turns::State::Parked: break;
      default: return;  // its worker finds the turn when it starts, if it is handed over
    }
    PackJob& next = *passed.job;
    // Complete already, or to be compressed again: written here, with the
    // lock released, and so on along the jobs that are complete.
    {
      platform::MutexUnlock unlocked(mutex_);
      if (next.again) {
        compressInTurn(self, next);
      } else if (next.parked || next.inLot) {
        writeParked(self, next);
      }
      written(self, next);
    }
    job = &next;
  }
}

void JobRunner::stopAll() {
  stopped_ = true;
  jobsReady_.notify_all();
  progress_.notify_all();
  for (auto& worker : workers_) worker->turnCame.notify_all();
}

}  // namespace vadero
