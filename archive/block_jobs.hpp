// Runs a job for each of an archive's blocks (a check, a file to make) on
// several threads while whatever comes of each is taken in table order, on
// the calling thread. The jobs read their blocks themselves, each through an
// inflater of its own taking: the threads own none.
//
// The calling thread reads the table and hands over a job for each block it
// reads, in table order, and between them the steps that come of the
// entries in between (a message, a line). Workers take the biggest block
// waiting; small ones are dealt out by group (their directory), a group to
// a worker, so that the workers make their files in different directories
// rather than queue for the same one; a worker with none of its own takes
// the earliest waiting. The calling thread settles the jobs and runs the
// steps strictly in the order they were handed over, so that every line,
// message and file comes out as one thread makes them. A job may stop the
// run as it is settled: what was handed over after it is then dropped
// unsettled, whatever its worker made of it.
//
// A job may also find, when settled, that it met a full disk, which jobs
// running beside it may have filled: then everything the later jobs made is
// taken back, the job runs again alone, and the rest of the run goes on the
// calling thread, so that a disk fills where one thread fills it.
//
// What waits is bounded, in number, in the bytes it holds and in the
// descriptors it keeps open, so memory does not grow with the archive: the
// calling thread settles before it hands over more. With one thread no
// worker starts, and each job runs and is settled as it is handed over.
#pragma once

#include <atomic>
#include <condition_variable>
#include <cstddef>
#include <cstdint>
#include <deque>
#include <exception>
#include <functional>
#include <memory>
#include <optional>
#include <queue>
#include <span>
#include <vector>

#include "archive/file_progress.hpp"
#include "archive/worker_threads.hpp"
#include "platform/mutex.hpp"

namespace vadero {

class BlockJob {
 public:
  enum class Settled {
    Done,
    Stop,   // the run stops here
    Again,  // it met a full disk beside other jobs: run it again alone
  };

  virtual ~BlockJob() = default;
  // Reads the block, on a worker or on the calling thread, and tells
  // `progress`, that thread's observer when there is one, how far it got.
  // Throws nothing but std::bad_alloc, which settling throws again.
  virtual void run(FileProgress* progress) = 0;
  // What came of it, taken over on the calling thread once everything
  // handed over before it is settled. `alone`: nothing else was made while
  // it ran, so that Again would not help.
  virtual Settled settle(bool alone) = 0;
  // Takes back whatever run() made, so that it can run again.
  virtual void undo() = 0;
};

// How many threads inflate in a run that asks for `asked`: as many as
// `descriptors` (those the process may open beyond what a run on one thread
// needs) can serve, each worker with its own and those of the jobs waiting
// for it, and whose memory fits in half of `addressSpace` (what is left;
// nothing where it is not limited); 1, the calling thread alone, where a
// second cannot be served.
unsigned inflatingThreads(unsigned asked, std::size_t descriptors,
                          std::optional<std::uint64_t> addressSpace);

// How many observers a run on `threads` threads feeds: one for each worker
// and one for the calling thread, which runs what the workers cannot.
std::size_t observersFor(unsigned threads);

class BlockJobs {
 public:
  // What a job handed over takes while it waits.
  struct Cost {
    std::uint64_t size = 0;       // its block's, in the archive: the biggest go first
    std::uint64_t group = 0;      // its directory's number, in table order
    std::size_t held = 0;         // bytes of memory
    std::size_t descriptors = 0;  // kept open until it is settled
    // Less work than handing it over takes: the calling thread runs it.
    bool slight = false;
  };

  // Starts `threads` workers, or none for 1 (nor where none can start).
  // `progress` is empty or holds observersFor(threads) observers: the
  // workers' first, then the calling thread's.
  explicit BlockJobs(unsigned threads, std::span<FileProgress* const> progress = {});
  BlockJobs(const BlockJobs&) = delete;
  BlockJobs& operator=(const BlockJobs&) = delete;
  // Drops what is not settled, and stops the workers.
  ~BlockJobs();

  // Whether workers run jobs: then on threads of their own.
  bool threaded() const { return !workers_.empty(); }
  // Hands a job over. Nothing once stopped.
  void add(std::unique_ptr<BlockJob> job, const Cost& cost);
  // Runs `step`, which holds `held` bytes, once everything handed over
  // before it is settled; at once when nothing waits. Nothing once stopped.
  void then(std::function<void()> step, std::size_t held);
  // Settles everything handed over. False when the run was stopped.
  bool finish();
  bool stopped() const { return stopped_; }
  // The calling thread's observer, for what a job reads there as it is
  // settled; nothing when there are none.
  FileProgress* ownProgress() const { return ownProgress_; }

 private:
  // Made by the calling thread before it is offered to the workers under
  // mutex_; then its job is run by the one worker that takes it, and the
  // calling thread looks at it again only once `done` is set.
  struct Entry {
    std::unique_ptr<BlockJob> job;  // nothing for a step
    std::function<void()> step;
    Cost cost;
    std::uint64_t number = 0;
    // Set by whoever ran it, once `failure` is too; then the calling
    // thread's alone.
    std::atomic<bool> done{false};
    std::exception_ptr failure;  // what its run threw
  };
  // A big job not yet taken: the biggest first, the earliest of equals.
  struct Untaken {
    std::uint64_t size;
    std::uint64_t number;
    Entry* entry;
    bool operator<(const Untaken& other) const {
      return size != other.size ? size < other.size : number > other.number;
    }
  };
  class Worker;

  void startWorkers(unsigned count, std::span<FileProgress* const> progress);
  void work(std::size_t lane, FileProgress* progress) EXCLUDES(mutex_);
  bool take(std::size_t lane, std::vector<Entry*>& taken) REQUIRES(mutex_);
  void markDone(Entry& entry) EXCLUDES(mutex_);
  void tellTheCallingThread() EXCLUDES(mutex_);
  void offer(bool now) EXCLUDES(mutex_);
  Entry* append(Cost cost) EXCLUDES(mutex_);
  bool full(const Cost& more) const;
  // Settles the first entry, waiting for its job as long as it runs.
  void settleFirst() EXCLUDES(mutex_);
  void settleDone() EXCLUDES(mutex_);
  void letGoOfFirst();
  BlockJob::Settled settleJob(BlockJob& job) EXCLUDES(mutex_);
  void takeBackFrom(std::size_t first) EXCLUDES(mutex_);
  void stopWorkers() EXCLUDES(mutex_);
  void close() REQUIRES(mutex_);

  // The calling thread's own.
  FileProgress* ownProgress_ = nullptr;
  bool stopped_ = false;
  std::size_t maxWaiting_ = 1;
  std::size_t maxHeld_ = 0;
  std::size_t maxDescriptors_ = 0;
  Cost waitingCost_;            // of the entries waiting, in all
  std::uint64_t numbered_ = 0;  // entries handed over so far

  // Only the calling thread adds and removes entries; a deque keeps the
  // others where they are meanwhile, so a worker's entry stays put.
  std::deque<Entry> waiting_;
  std::vector<Entry*> unoffered_;  // handed over, not yet given to the workers
  platform::Mutex mutex_;
  std::priority_queue<Untaken> big_ GUARDED_BY(mutex_);
  std::vector<std::deque<Entry*>> lanes_ GUARDED_BY(mutex_);  // small jobs, a lane a worker
  std::size_t idle_ GUARDED_BY(mutex_) = 0;                   // workers waiting for a job
  std::size_t running_ GUARDED_BY(mutex_) = 0;                // workers running what they took
  // The calling thread waits for a job to end: set under mutex_, read by
  // workers without it (markDone).
  std::atomic<bool> awaited_{false};
  bool closing_ GUARDED_BY(mutex_) = false;
  std::condition_variable jobReady_;  // workers without a job wait here
  std::condition_variable jobDone_;   // the calling thread waits here
  // Made, and let go of, by the calling thread while none of their threads
  // runs; each thread uses its own.
  std::vector<std::unique_ptr<Worker>> workers_;
  WorkerThreads threads_;  // on workers_, started and joined by the calling thread
};

}  // namespace vadero
