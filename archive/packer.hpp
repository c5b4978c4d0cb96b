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
// passes the turn on. A buffer holds the biggest block a job makes, so every
// job is complete in it or has the turn. A block complete before its turn
// is parked in a copy of its own size, within a fixed budget, and its
// worker goes on; one that does not fit the budget goes to the parking lot,
// an unnamed scratch file on the archive's file system, which gives back
// the room of what is copied from it into the archive: so the disk never
// holds more than the finished archive will, and a big file does not wait
// for the ones before it. Where the lot cannot be had, the worker waits
// for its turn. So memory is a fixed amount per worker whatever the files'
// sizes, there is one scratch file, and the queue between the walk and the
// workers is bounded too.
//
// Should the archive's file system fill up while the lot holds blocks of
// later jobs, its room is given back and the write tried again: those jobs
// are compressed once more, from the start of their files (held open until
// their blocks are written), when their turn comes, and the lot is not used
// for the rest of the run. So the archive fills the disk where one thread's
// would.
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
// The parts: what the run may take of the process's limits is a PackBudget
// (archive/pack_budget.hpp); what to do next, a JobPlan (archive/job_plan.hpp,
// where the packer's words are explained); the threads that carry it out,
// PackWorkers (archive/pack_workers.hpp), each job compressed into a
// JobOutput (archive/job_output.hpp); the blocks that wait, a WaitingRoom
// (archive/waiting_room.hpp). A Packer is the calling thread's side: it takes
// the walk's files and events and settles them in order.
#pragma once

#include <cstddef>
#include <deque>
#include <memory>
#include <span>
#include <variant>
#include <vector>

#include "archive/archive.hpp"
#include "archive/archive_stream.hpp"
#include "archive/file_progress.hpp"
#include "archive/pack_budget.hpp"
#include "archive/pack_job.hpp"
#include "archive/pack_workers.hpp"
#include "archive/report.hpp"
#include "archive/walk.hpp"

namespace vadero {

class Packer final : public ScanSink {
 public:
  // Up to budget.threads compressing threads; 1 compresses on the calling
  // thread. `progress` is empty or holds an observer for each compressing
  // thread.
  Packer(PendingTable& table, ArchiveStream& stream, ScanReport& report, int level,
         const PackBudget& budget, std::span<FileProgress* const> progress = {});
  Packer(const Packer&) = delete;
  Packer& operator=(const Packer&) = delete;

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
  // A file of a job, as a step of the ordered sequence: files are settled in
  // the order they were handed over.
  struct Part {};
  // One step of the ordered sequence: an event, or a file handed over.
  using Step = std::variant<ScanEvent, Part>;

  void packInline(FoundFile file);
  void handOver();
  // Reports what is settled, in order; without `collect`, only what was
  // taken over already.
  void drain(bool collect = true);
  bool waitForFront();
  bool settle(const SettledFile& done);
  void releaseDescriptors(const SettledFile& done);
  bool stopForShortage();

  // All the calling thread's own; what it shares with the workers is theirs.
  PendingTable& table_;
  ScanReport& report_;
  PackWorkers workers_;
  std::deque<Step> steps_;
  std::deque<SettledFile> settled_;    // files of jobs done at the front, not yet settled
  std::vector<PackMember> gathering_;  // files for the next group
  bool exhausted_ = false;             // stopped for a shortage of descriptors or memory
  // What the files handed over and not yet settled may hold open.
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
