// The threads that compress a packing run's jobs (see archive/packer.hpp for
// the run as a whole). A free worker asks the plan for work: it examines a
// group, or takes a job and runs it (archive/job_runner.hpp). The calling
// thread hands groups over and takes the jobs done at the front back, in
// table order, through the functions below.
#pragma once

#include <condition_variable>
#include <cstddef>
#include <cstdint>
#include <deque>
#include <exception>
#include <optional>
#include <span>
#include <vector>

#include "archive/archive_stream.hpp"
#include "archive/compressor.hpp"
#include "archive/file_progress.hpp"
#include "archive/job_output.hpp"
#include "archive/job_runner.hpp"
#include "archive/pack_budget.hpp"
#include "archive/pack_job.hpp"
#include "archive/worker_threads.hpp"
#include "platform/mutex.hpp"
#include "platform/thread.hpp"

namespace vadero {

class PackWorkers final : private JobRunner {
 public:
  // Starts up to budget.threads workers; none where budget.threads is 1 or
  // fewer than two could start: the jobs then run on the calling thread.
  // `progress` is empty or holds an observer for each compressing thread.
  PackWorkers(ArchiveStream& stream, int level, const PackBudget& budget,
              std::span<FileProgress* const> progress);
  // Stops the workers, abandoning what they have not written.
  ~PackWorkers();

  bool threaded() const { return threaded_; }
  // The workers, or 1 for the calling thread alone.
  std::size_t count() const { return workers_.size(); }
  using JobRunner::stopped;

  // The calling thread's. Packs a job of one file examined, on the calling
  // thread, when not threaded.
  void packInline(std::vector<PackMember> members) EXCLUDES(mutex_);
  // Hands a group over where the plan has room, taking the files done at the
  // front into `done` first; else waits until the queue is half empty, and
  // takes those done meanwhile.
  enum class Offer { Handed, Full, Stopped };
  Offer offer(std::vector<PackMember>& files, std::deque<SettledFile>& done) EXCLUDES(mutex_);
  // Takes the files done at the front into `done`; false when there are none.
  bool collectDone(std::deque<SettledFile>& done) EXCLUDES(mutex_);
  // Waits until the first job is done, or everything handed over is
  // settled (with `unlessEmpty`), or the run stops. False when it stopped.
  bool waitForFront(bool unlessEmpty) EXCLUDES(mutex_);
  void stop() EXCLUDES(mutex_);
  // Waits for the workers to end once everything is settled. Returns false
  // when the archive could not be written; throws std::bad_alloc when a
  // worker ran out of memory.
  bool finish() EXCLUDES(mutex_);

 private:
  friend class PackWorker;
  friend class JobRunner;
  void startWorkers(unsigned count, int level, std::span<FileProgress* const> progress);
  // Keeps the first `count` workers, and the memory for their blocks.
  void setWorkers(std::size_t count) EXCLUDES(mutex_);
  void work(PackWorker& self) EXCLUDES(mutex_);
  // These are called with mutex_ held, and give it up only for a while.
  PackJob* takeJob(PackWorker& self) REQUIRES(mutex_);
  // Examines the next group handed over, and makes the groups examined at
  // the front into jobs.
  void examineNextGroup() REQUIRES(mutex_);
  // Waits until the first job is done, or busy() no longer holds, or the run
  // stops.
  template <class Predicate>
  void waitWhile(Predicate busy) REQUIRES(mutex_);
  // All the files of the jobs done at the front at once.
  void takeDone(std::deque<SettledFile>& done) REQUIRES(mutex_);
  void settlePiece(FilePiece piece, SettledFile settled, std::deque<SettledFile>& done);

  bool closed_ GUARDED_BY(mutex_) = false;          // no more jobs will come
  std::size_t idleWorkers_ GUARDED_BY(mutex_) = 0;  // waiting for a job
  std::exception_ptr failure_ GUARDED_BY(mutex_);   // what a worker threw
  bool threaded_ = false;                           // the calling thread's
  // The file whose pieces are being settled: the calling thread's, in takeDone.
  std::optional<SettledFile> pieceSettling_;
  WorkerThreads threads_;  // the calling thread's
};

// A compressing thread, or the calling thread's stand-in when not threaded.
class PackWorker final : public platform::ThreadBody, public JobOutput::Turn {
 public:
  PackWorker(PackWorkers& owner, int level, bool buffered, FileProgress* progress)
      : workers(owner),
        compressor(level, progress),
        space(BlockBuffer(buffered ? new std::byte[packing::kWorkBuffer] : nullptr),
              buffered ? packing::kWorkBuffer : 0) {}

  void run() noexcept override { workers.work(*this); }
  bool stopped() const override { return workers.stopped(); }
  bool isTurnOf(const PackJob& job) const override { return workers.isTurnOf(job); }

  PackWorkers& workers;
  FileCompressor compressor;  // the worker's own
  WorkSpace space;
  // Notified, under the workers' lock, when the turn passes to its job or
  // the run stops; it waits here for its job's turn.
  std::condition_variable turnCame;
  // Its job was taken before an earlier one queued; the worker's, under the
  // workers' lock.
  bool outOfOrder = false;
};

}  // namespace vadero
