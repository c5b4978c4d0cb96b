// Packs the files the walk keeps on several threads while the archive stays
// exactly what one thread writes.
//
// The walk (on the calling thread) numbers each kept file as a job, in table
// order. Compressing workers take the jobs in that order and each deflates
// its file into a buffer of its own. The archive has one writer at a time:
// the worker whose job is next in table order, the turn. It writes its
// buffer, deflates the rest of its file straight into the archive, then
// writes the blocks of the following jobs that are already complete, and
// passes the turn on. A block complete before its turn is parked in a copy
// of its own size, within a fixed budget, and its worker goes on; a worker
// whose buffer fills before its turn, or whose block does not fit the budget,
// waits. So memory is a fixed amount per worker whatever the files' sizes,
// and the queue between the walk and the workers is bounded too.
//
// The walk's events and the jobs' outcomes go through one ordered sequence
// that only the calling thread turns into reports, so the lines come out in
// the order one thread prints them. With one thread no worker is started:
// each job runs on the calling thread as soon as the walk hands it over.
#pragma once

#include <atomic>
#include <condition_variable>
#include <cstdint>
#include <deque>
#include <exception>
#include <memory>
#include <mutex>
#include <thread>
#include <variant>
#include <vector>

#include "archive/archive.hpp"
#include "archive/archive_stream.hpp"
#include "archive/compressor.hpp"
#include "archive/report.hpp"
#include "archive/scanner.hpp"

namespace vadero {

class Pipeline final : public ScanSink {
 public:
  // `threads` compressing threads; 1 compresses on the calling thread.
  Pipeline(PendingTable& table, ArchiveStream& stream, ScanReport& report, int level,
           unsigned threads);
  Pipeline(const Pipeline&) = delete;
  Pipeline& operator=(const Pipeline&) = delete;
  // Stops the workers, abandoning what they have not written.
  ~Pipeline();

  void report(ScanEvent event) override;
  void pack(KeptFile file) override;
  bool mustStop() const override;

  // Waits until every file handed over is written and reported, and stops
  // the workers. Returns false when the archive could not be written; throws
  // std::bad_alloc when a worker ran out of memory.
  bool finish();

 private:
  struct Job;
  struct Worker;
  class JobOutput;
  using Buffer = std::unique_ptr<std::byte[]>;
  // One step of the ordered sequence: an event, or the number of a job.
  using Step = std::variant<ScanEvent, std::uint64_t>;

  void startWorkers(unsigned count, int level);
  void work(Worker& self);
  Job* takeJob(Worker& self);
  void runJob(Worker& self, Job& job);
  void finishJob(Worker& self, Job& job, CompressOutcome outcome, JobOutput& output);
  void park(Job& job, const std::byte* block, std::size_t size, std::unique_lock<std::mutex>& lock);
  bool waitForTurn(Job& job, std::unique_lock<std::mutex>& lock);
  void writeBuffered(Job& job, const std::byte* data, std::size_t size);
  void passTurn(Job* job);
  // With mutex_ held.
  void stopAll(std::unique_lock<std::mutex>& lock);
  bool isTurnOf(const Job& job) const;
  Job& jobAt(std::uint64_t number);

  bool hasRoom() const;
  void drain();
  bool waitForFront();
  bool settle(const KeptFile& file, const CompressOutcome& outcome, std::uint64_t offset,
              std::uint64_t length);

  PendingTable& table_;
  ArchiveStream& stream_;
  ScanReport& report_;

  // Shared with the workers, under mutex_.
  mutable std::mutex mutex_;
  std::condition_variable jobsReady_;  // workers without a job wait here
  // The calling thread waits here for a job done, or taken from the queue.
  std::condition_variable progress_;
  std::deque<Job> jobs_;        // jobs handed over and not yet settled
  std::uint64_t firstJob_ = 0;  // the number of jobs_.front()
  std::uint64_t nextToTake_ = 0;
  // The job whose block goes to the archive next. Changed under mutex_; read
  // without it by a worker that may find its job's turn has come.
  std::atomic<std::uint64_t> turn_ = 0;
  std::size_t parkedBytes_ = 0;  // held by parked blocks
  bool closed_ = false;          // no more jobs will come
  // The archive could not be written, or a worker failed: everything left is
  // abandoned. Changed under mutex_.
  std::atomic<bool> stopped_ = false;
  bool streamFailed_ = false;
  std::exception_ptr failure_;  // what a worker threw

  // The calling thread's own.
  std::vector<std::unique_ptr<Worker>> workers_;  // one without a thread when not threaded
  bool threaded_ = false;
  std::deque<Step> steps_;
  std::uint64_t jobsHandedOver_ = 0;
};

}  // namespace vadero
