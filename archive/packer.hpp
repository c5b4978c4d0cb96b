// Packs the files the walk keeps on several threads while the archive stays
// exactly what one thread writes.
//
// The walk (on the calling thread) hands over the files it finds in groups,
// in table order, without looking at them. A worker examines a group (opens
// each file, learns what it is and its size, settles whether it is kept)
// and makes its files into jobs: a big file alone, small ones together.
// Compressing workers take the heaviest job waiting (archive/job_choice.hpp),
// so that big files start as soon as they are known; each deflates its
// files into a buffer of its own. However many workers hold jobs taken out
// of table order, one never does: it is left for the job whose turn it is,
// should the rest wait for theirs. The archive has one writer at a time:
// the worker whose job is next in table order, the turn. It writes its
// buffer, deflates the rest of its file straight into the archive, then
// writes the blocks of the following jobs that are already complete, and
// passes the turn on. A block complete before its turn is parked in a copy
// of its own size, within a fixed budget, and its worker goes on. A buffer
// that fills before its turn, and a block that does not fit the budget, go
// to an unnamed scratch file on the archive's file system, which gives back
// the room of what is copied from it into the archive: so the disk never
// holds more than the finished archive will, and a big file does not wait
// for the ones before it. Where no scratch file can be had, the worker waits
// for its turn. So memory is a fixed amount per worker whatever the files'
// sizes, scratch files are at most two per worker, and the queue between the
// walk and the workers is bounded too.
//
// Should the archive's file system fill up while scratch files hold blocks
// of later jobs, their room is given back and the write tried again: those
// jobs are compressed once more, from the start of their files (held open
// until their blocks are written), when their turn comes, and no scratch
// file is used for the rest of the run. So the archive fills the disk where
// one thread's would.
//
// The walk's events and the jobs' outcomes go through one ordered sequence
// that only the calling thread turns into reports, so the lines come out in
// the order one thread prints them. With one thread no worker is started:
// each file is examined and packed on the calling thread as soon as the walk
// hands it over.
//
// Each worker has its memory before it starts, and a small stack. Where the
// open-file limit or the address space left cannot serve all the workers
// asked for, fewer start, and where they cannot serve two, none: a run that
// one thread would pack never fails for want of what the others take.
//
// The order of turns is a TurnOrder (archive/turn_order.hpp), and what the
// blocks that wait may take a WaitingBudget and a ParkingLot
// (archive/waiting_room.hpp): plain classes, which this one holds under its
// locks while it runs the threads around them.
#pragma once

#include <atomic>
#include <condition_variable>
#include <cstdint>
#include <deque>
#include <exception>
#include <memory>
#include <optional>
#include <span>
#include <variant>
#include <vector>

#include "archive/archive.hpp"
#include "archive/archive_stream.hpp"
#include "archive/compressor.hpp"
#include "archive/file_progress.hpp"
#include "archive/job_choice.hpp"
#include "archive/report.hpp"
#include "archive/scanner.hpp"
#include "archive/turn_order.hpp"
#include "archive/waiting_room.hpp"
#include "platform/mutex.hpp"

namespace vadero {

// How many threads compress in a run that asks for `asked`: as many as the
// descriptors the walk leaves (`walkLeaves`, what anchorBudget gives) can
// serve with a file open for each, and whose memory fits in half of the
// address space left (`addressSpace`, nothing where it is not limited); 1,
// the calling thread alone, where a second one cannot be served.
unsigned compressingThreads(unsigned asked, std::size_t walkLeaves,
                            std::optional<std::uint64_t> addressSpace);

class Pipeline final : public ScanSink {
 public:
  // Up to `threads` compressing threads, as compressingThreads allows; 1
  // compresses on the calling thread.
  // `progress` is empty or holds an observer for each compressing thread.
  Pipeline(PendingTable& table, ArchiveStream& stream, ScanReport& report, int level,
           unsigned threads, std::span<FileProgress* const> progress = {});
  Pipeline(const Pipeline&) = delete;
  Pipeline& operator=(const Pipeline&) = delete;
  // Stops the workers, abandoning what they have not written.
  ~Pipeline();

  void report(ScanEvent event) override;
  void pack(FoundFile file) override;
  bool mustStop() const override;

  // Waits until every file handed over is written and reported, and stops
  // the workers. Returns false when the archive could not be written; throws
  // std::bad_alloc when a worker ran out of memory.
  bool finish();
  // Whether the run stopped because the process ran short of descriptors or
  // memory while reading or compressing a file; the error is reported.
  bool ranOutOfResources() const { return exhausted_; }

 private:
  struct Member;
  struct Group;
  struct Job;
  struct Worker;
  class JobOutput;
  using Buffer = std::unique_ptr<std::byte[]>;
  using Turns = TurnOrder<Job>;
  // A file of a job, as a step of the ordered sequence: files are settled in
  // the order they were handed over.
  struct Part {};
  // One step of the ordered sequence: an event, or a file handed over.
  using Step = std::variant<ScanEvent, Part>;
  // A file done, as the calling thread takes it over.
  struct Settled {
    FoundFile file;
    bool chargesDirectory = false;
    FileVerdict verdict;
    CompressOutcome outcome;
    std::uint64_t offset = 0;
    std::uint64_t length = 0;
  };

  void startWorkers(unsigned count, int level, std::span<FileProgress* const> progress);
  // Keeps the first `count` workers, and the memory for their blocks.
  void setWorkers(std::size_t count) EXCLUDES(mutex_);
  void work(Worker& self) EXCLUDES(mutex_);
  // Without the lock. `again`: the files are read from their start again.
  void compressMembers(FileCompressor& compressor, Job& job, JobOutput& output, bool again)
      EXCLUDES(mutex_);
  // These are called with mutex_ held, and give it up only for a while.
  Job* takeJob(Worker& self) REQUIRES(mutex_);
  // Examines the next group handed over, and makes the groups examined at
  // the front into jobs.
  void examineNextGroup() REQUIRES(mutex_);
  void makeJobs(std::vector<Member> members) REQUIRES(mutex_);
  void queueJob(std::vector<Member> members, std::uint64_t size) REQUIRES(mutex_);
  // Handed over and not yet settled, groups and jobs.
  std::size_t unsettled() const REQUIRES(mutex_);
  // Whether a worker free should examine a group rather than compress.
  bool mayExamine() const REQUIRES(mutex_);
  void runJob(Worker& self, Job& job) REQUIRES(mutex_);
  // Park a job complete before its turn, or wait for the turn: true when
  // the turn came and the job is this worker's to write. `copy` is a copy of
  // a small block made before the lock was taken; `spilled`, whether the
  // rest of a job that went to scratch space followed it there.
  bool holdInMemory(Worker& self, Job& job, JobOutput& output, Buffer copy) REQUIRES(mutex_);
  bool holdOnDisk(Worker& self, Job& job, JobOutput& output, bool spilled) REQUIRES(mutex_);
  // Parks a copy of a complete block in memory; false, with nothing changed,
  // where there is no memory for it.
  bool park(Worker& self, Job& job, const std::byte* block, std::size_t size) REQUIRES(mutex_);
  // For a job whose turn came while its block was parked.
  void writeParkedNow(Worker& self, Job& job) REQUIRES(mutex_);
  // For a job whose files are closed, its blocks in the archive.
  void passTurn(Worker& self, Job* job) REQUIRES(mutex_);
  // For a job whose spilled bytes were given back.
  void startOver(Worker& self, Job& job) REQUIRES(mutex_);
  bool waitForTurn(Job& job) REQUIRES(mutex_);
  void stopAll() REQUIRES(mutex_);
  // Waits until the first job is done, or busy() no longer holds, or the run
  // stops.
  template <class Predicate>
  void waitWhile(Predicate busy) REQUIRES(mutex_);
  // A copy of the first `size` bytes of the worker's buffer, if the block is
  // small and there is memory for it.
  static Buffer smallCopy(Worker& self, std::size_t size);
  // Only while holding the turn, without the lock: compresses a job whose
  // bytes were given back straight into the archive.
  void compressInTurn(Worker& self, Job& job) EXCLUDES(mutex_);
  static void closeFiles(Job& job);
  // The archive's file system is full: gives back the room of every block
  // waiting on it but the ones being written, once. True when it did.
  bool giveBackScratchRoom() EXCLUDES(mutex_, scratchGate_, lotMutex_);
  // What the workers do to their scratch files, unless the room was given
  // back for good.
  bool appendToScratch(platform::ScratchFile& scratch, std::span<const std::byte> bytes)
      EXCLUDES(scratchGate_);
  void forgetScratchFrom(platform::ScratchFile& scratch, std::uint64_t length)
      EXCLUDES(scratchGate_);
  // Appends a complete block to the parking lot; empty when there is no lot
  // or it cannot be written.
  std::optional<ParkingLot::Place> parkInLot(const std::byte* block, std::size_t size)
      EXCLUDES(scratchGate_, lotMutex_);
  // The worker's scratch file, opened if need be; null when there is none.
  platform::ScratchFile* scratchOf(Worker& self) EXCLUDES(mutex_);
  std::size_t queuedFilesLimit() const;
  std::size_t jobsLimit() const;
  // Only while holding the turn, without the lock; a block from the parking
  // lot passes through `self`'s buffer.
  void writeParked(Worker& self, Job& job) EXCLUDES(mutex_);
  // Reads a job's block out of the parking lot into `into` and gives back
  // its room; a lot that cannot be read fails the stream. Without lotMutex_,
  // so that the one writing the archive never waits for others parking: a
  // block parked is taken only by whoever has the turn, the lot is closed
  // only by that one too, and taking a block is sound beside parking one.
  void takeFromLot(Job& job, std::byte* into) NO_THREAD_SAFETY_ANALYSIS;
  bool isTurnOf(const Job& job) const;

  // The calling thread's, which take the lock where they need it.
  void packInline(FoundFile file) EXCLUDES(mutex_);
  void handOver() EXCLUDES(mutex_);
  // Reports what is settled, in order; without `collect`, only what was
  // taken over already.
  void drain(bool collect = true) EXCLUDES(mutex_);
  bool waitForFront() EXCLUDES(mutex_);
  bool collectDone() EXCLUDES(mutex_);
  void takeDone() REQUIRES(mutex_);
  bool settle(const Settled& done) EXCLUDES(mutex_);
  void releaseDescriptors(const Settled& done);
  // Looks at a member's file and opens it, without the lock.
  static void examine(Member& member);
  bool stopForShortage() EXCLUDES(mutex_);

  PendingTable& table_;
  ArchiveStream& stream_;
  ScanReport& report_;

  // Shared with the workers, under mutex_.
  mutable platform::Mutex mutex_;
  std::condition_variable jobsReady_;  // workers without a job wait here
  // The calling thread waits here for the first job done, or room in the queue.
  std::condition_variable progress_;
  // The groups handed over and not yet made into jobs, in table order: the
  // last groupsToExamine_ of them wait for a worker to examine them.
  std::deque<Group> groups_ GUARDED_BY(mutex_);
  std::size_t groupsToExamine_ GUARDED_BY(mutex_) = 0;
  std::size_t examining_ GUARDED_BY(mutex_) = 0;  // workers examining a group
  // The jobs made and not yet settled, and whose turn it is.
  Turns turns_ GUARDED_BY(mutex_);
  JobChoice choice_ GUARDED_BY(mutex_);  // the jobs queued
  // Workers compressing a job taken before an earlier one that was queued.
  std::size_t outOfOrder_ GUARDED_BY(mutex_) = 0;
  std::size_t queuedFiles_ GUARDED_BY(mutex_) = 0;  // in groups and jobs not yet taken
  // turns_.turn(), the job whose blocks go to the archive next. Changed
  // under mutex_; read
  // without it by a worker that may find its job's turn has come, at each
  // piece of output it asks room for: an atomic, so that the compressing
  // workers do not take the lock for that.
  std::atomic<std::uint64_t> turn_ = 0;
  // The memory parked blocks hold, and the scratch files open, the
  // workers' and the parked jobs'.
  WaitingBudget budget_ GUARDED_BY(mutex_);
  // One scratch file that holds the blocks of jobs parked on disk that are
  // not big enough to have one of their own. Appended to under lotMutex_; its
  // bytes are taken, once appended, only by whoever has the turn (see
  // takeFromLot).
  platform::Mutex lotMutex_;
  ParkingLot lot_ GUARDED_BY(lotMutex_);
  // Held shared while bytes go into a scratch file, and alone while the room
  // of them all is given back for the archive's sake, after which
  // scratchClosed_ holds and no scratch file takes bytes any more. An
  // atomic, as it is read under mutex_ too, to refuse scratch space early.
  platform::SharedMutex scratchGate_;
  std::atomic<bool> scratchClosed_ = false;
  bool closed_ GUARDED_BY(mutex_) = false;          // no more jobs will come
  std::size_t idleWorkers_ GUARDED_BY(mutex_) = 0;  // waiting for a job
  bool mainWaiting_ GUARDED_BY(mutex_) = false;     // the calling thread waits on progress_
  // The archive could not be written, or a worker failed: everything left is
  // abandoned. Changed under mutex_; an atomic, as the walk and the
  // compressing workers look at it without the lock to stop early.
  std::atomic<bool> stopped_ = false;
  bool streamFailed_ GUARDED_BY(mutex_) = false;
  std::exception_ptr failure_ GUARDED_BY(mutex_);  // what a worker threw

  // The calling thread's own.
  // One without a thread when not threaded. Made before the workers start;
  // the workers read it, and it changes once more, under mutex_, only if
  // some of them could not be started.
  std::vector<std::unique_ptr<Worker>> workers_;
  bool threaded_ = false;
  std::deque<Step> steps_;
  std::deque<Settled> settled_;    // files of jobs done at the front, not yet settled
  std::vector<Member> gathering_;  // files for the next group
  bool exhausted_ = false;         // stopped for a shortage of descriptors or memory
  // What the files handed over and not yet settled may hold open: a file
  // each, once examined, and the directories they were found in.
  std::size_t openFilesBudget_ = 1;
  std::size_t openFiles_ = 0;  // handed over and not yet settled
  // Directories held for them: one for each run of files found in the same
  // one, counted from its first file's hand-over until the next run's first
  // file is settled, and held meanwhile by lastDirectory_ too.
  std::size_t directoriesHeld_ = 0;
  std::shared_ptr<const platform::Directory> lastDirectory_;
  bool settledARun_ = false;
};

}  // namespace vadero
