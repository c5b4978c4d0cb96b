// How a job is carried through to the archive (see archive/packer.hpp for
// the run as a whole): its worker compresses it into its buffer; the job
// whose turn it is goes on straight into the archive, and one complete
// before its turn waits in the waiting room while its worker goes on.
// Whoever passes the turn on writes the jobs parked after it, and compresses
// again those whose bytes had their room in the parking lot given back.
//
// A JobRunner holds the plan under the one lock every worker takes, and what
// its workers share; PackWorkers (archive/pack_workers.hpp) adds the threads
// that take work from the plan, and the calling thread's side.
#pragma once

#include <atomic>
#include <condition_variable>
#include <cstddef>
#include <cstdint>
#include <memory>
#include <vector>

#include "archive/archive_stream.hpp"
#include "archive/job_output.hpp"
#include "archive/job_plan.hpp"
#include "archive/pack_budget.hpp"
#include "archive/pack_job.hpp"
#include "archive/waiting_room.hpp"
#include "platform/mutex.hpp"

namespace vadero {

class PackWorker;

class JobRunner {
 public:
  JobRunner(const JobRunner&) = delete;
  JobRunner& operator=(const JobRunner&) = delete;

  // The archive could not be written, or a worker failed: everything left is
  // abandoned.
  bool stopped() const { return stopped_.load(); }
  bool isTurnOf(const PackJob& job) const { return turn_.load() == job.number; }

 protected:
  explicit JobRunner(ArchiveStream& stream);
  ~JobRunner();

  bool waitForTurn(PackJob& job) REQUIRES(mutex_);
  // Runs a job taken by `self`: compressed, then written or parked.
  void runJob(PackWorker& self, PackJob& job) REQUIRES(mutex_);
  // Stops the run: every thread that waits is woken.
  void stopAll() REQUIRES(mutex_);
  // The archive's file system is full: gives back the room of every block
  // waiting in the parking lot, once. True when it did.
  bool giveBackScratchRoom() EXCLUDES(mutex_);

  ArchiveStream& stream_;
  WaitingRoom room_;
  mutable platform::Mutex mutex_;
  std::condition_variable jobsReady_;  // workers without a job wait here
  // The calling thread waits here for the first job done, or room in the queue.
  std::condition_variable progress_;
  JobPlan plan_ GUARDED_BY(mutex_);
  bool mainWaiting_ GUARDED_BY(mutex_) = false;  // the calling thread waits on progress_
  // Changed under mutex_; an atomic, as the walk and the compressing workers
  // look at it without the lock to stop early.
  std::atomic<bool> stopped_ = false;
  bool streamFailed_ GUARDED_BY(mutex_) = false;  // the archive could not be written
  // One without a thread when not threaded. Made by the calling thread
  // before the workers start; the workers read it, and it changes once
  // more, under mutex_, only if some of them could not be started.
  std::vector<std::unique_ptr<PackWorker>> workers_;

 private:
  // Park a job complete before its turn, or wait for the turn: true when
  // the turn came and the job is this worker's to write. `copy` is a copy of
  // a small block made before the lock was taken.
  bool holdInMemory(PackWorker& self, PackJob& job, JobOutput& output, BlockBuffer copy)
      REQUIRES(mutex_);
  // Parks a copy of a complete block in memory; false, with nothing changed,
  // where there is no memory for it.
  bool park(PackWorker& self, PackJob& job, const std::byte* block, std::size_t size)
      REQUIRES(mutex_);
  // Parks a job, or, should the turn have come meanwhile, writes it now.
  void parkOrWrite(PackWorker& self, PackJob& job) REQUIRES(mutex_);
  // Only while holding the turn, without the lock, once the job's blocks
  // are in the archive: carries its pieces of big files on (see PieceFile)
  // and closes its files.
  void written(PackWorker& self, PackJob& job) EXCLUDES(mutex_);
  // The piece a member holds is in the archive: the next piece is checked
  // against it, the file's check taken on, and after the last written; or,
  // where some piece could not be packed, the whole file taken back out.
  void carryPiece(PackWorker& self, PackJob& job, PackMember& member) EXCLUDES(mutex_);
  // For a job whose files are closed, its blocks in the archive.
  void passTurn(PackWorker& self, PackJob* job) REQUIRES(mutex_);
  // Only while holding the turn, without the lock: compresses a job whose
  // bytes were given back straight into the archive.
  void compressInTurn(PackWorker& self, PackJob& job) EXCLUDES(mutex_);
  // Only while holding the turn, without the lock; a block from the parking
  // lot passes through `self`'s buffer.
  void writeParked(PackWorker& self, PackJob& job) EXCLUDES(mutex_);

  // The plan's turn, the job whose blocks go to the archive next. Changed
  // under mutex_; read without it by a worker that may find its job's turn
  // has come, at each piece of output it asks room for: an atomic, so that
  // the compressing workers do not take the lock for that.
  std::atomic<std::uint64_t> turn_ = 0;
};

}  // namespace vadero
