#include "archive/pack_workers.hpp"

#include <exception>
#include <new>
#include <optional>

namespace vadero {
namespace {

// The observer of compressing thread `index`, if there are observers.
FileProgress* observerOf(std::span<FileProgress* const> progress, std::size_t index) {
  return index < progress.size() ? progress[index] : nullptr;
}

}  // namespace

PackWorkers::PackWorkers(ArchiveStream& stream, int level, const PackBudget& budget,
                         std::span<FileProgress* const> progress)
    : JobRunner(stream) {
  if (budget.threads > 1) {
    // The files examined ahead of the workers stay open, thousands of them:
    // room for them all while this thread is still alone, as a table grown
    // under the workers would hold up the walk and every worker each time.
    platform::reserveDescriptors(budget.descriptors);
    startWorkers(budget.threads, level, progress);
  }
  if (workers_.empty()) {
    workers_.push_back(std::make_unique<PackWorker>(*this, level, false, observerOf(progress, 0)));
  }
  // Called by whoever has the turn, as only it writes to the stream; set
  // and taken away while no worker writes.
  if (threaded_) stream_.whenFull([this] { return giveBackScratchRoom(); });
}

PackWorkers::~PackWorkers() {
  {
    platform::MutexLock lock(mutex_);
    closed_ = true;
    stopAll();
  }
  threads_.join();
  // Once no worker can be writing, as the one with the turn calls it.
  stream_.whenFull({});
}

void PackWorkers::startWorkers(unsigned count, int level, std::span<FileProgress* const> progress) {
  // Each with its memory before it starts, as many as memory allows: fewer
  // threads pack the same archive, where a run that gave up would not.
  try {
    for (unsigned i = 0; i < count; ++i) {
      auto worker = std::make_unique<PackWorker>(*this, level, true, observerOf(progress, i));
      if (!worker->compressor.ready()) break;
      workers_.push_back(std::move(worker));
    }
  } catch (const std::bad_alloc&) {
  }
  if (workers_.size() < 2) return workers_.clear();  // the calling thread alone does better
  setWorkers(workers_.size());
  threads_.start(workers_, [this] {
    platform::MutexLock lock(mutex_);
    closed_ = true;
    jobsReady_.notify_all();
  });
  setWorkers(threads_.size());
  threaded_ = threads_.size() > 0;
}

void PackWorkers::setWorkers(std::size_t count) {
  // The workers started may look at how many there are already.
  platform::MutexLock lock(mutex_);
  workers_.resize(count);
  plan_.setWorkers(count);
  room_.setMemory(packing::kParkedBytesPerWorker * count);
}

// --- the workers -----------------------------------------------------------

void PackWorkers::work(PackWorker& self) {
  platform::MutexLock lock(mutex_);
  try {
    while (PackJob* job = takeJob(self)) {
      runJob(self, *job);
      plan_.jobFinished(self.outOfOrder);
      self.outOfOrder = false;
    }
  } catch (...) {
    // Carried to the calling thread, which rethrows it once every worker is
    // stopped. The lock is held here again: it is only given up for a scope.
    if (!failure_) failure_ = std::current_exception();
    stopAll();
  }
}

PackJob* PackWorkers::takeJob(PackWorker& self) {
  for (;;) {
    ++idleWorkers_;
    while (!stopped_ && !closed_ && plan_.findWork() == JobPlan::Work::None) {
      mutex_.wait(jobsReady_);
    }
    --idleWorkers_;
    if (stopped_) return nullptr;
    const JobPlan::Work work = plan_.findWork();
    if (work == JobPlan::Work::None) return nullptr;
    if (work == JobPlan::Work::Compress) break;
    examineNextGroup();
  }
  const JobPlan::Taken taken = plan_.takeJob();
  self.outOfOrder = taken.outOfOrder;
  taken.job.worker = &self;
  if (mainWaiting_ && plan_.halfEmpty()) progress_.notify_one();
  return &taken.job;
}

void PackWorkers::examineNextGroup() {
  PackGroup& group = plan_.startExamining();
  {
    platform::MutexUnlock unlocked(mutex_);
    for (PackMember& member : group.members) examine(member);
  }
  const std::uint64_t made = plan_.examined(group);
  // This worker takes one of the jobs made, unless it examines more; the
  // others wake for the rest.
  const std::uint64_t mine = plan_.toExamine() ? 0 : 1;
  for (std::uint64_t woken = mine; woken < made && woken < mine + idleWorkers_; ++woken) {
    jobsReady_.notify_one();
  }
}

// --- the calling thread ----------------------------------------------------

void PackWorkers::packInline(std::vector<PackMember> members) {
  platform::MutexLock lock(mutex_);
  PackWorker& self = *workers_.front();
  plan_.handOverExamined(std::move(members));
  // In table order, as there is one worker: a piece after another.
  while (!stopped_ && plan_.findWork() == JobPlan::Work::Compress) {
    PackJob& job = plan_.takeJob().job;
    job.worker = &self;
    runJob(self, job);
  }
}

// What is done is collected under the same lock, which the workers need
// more than the calling thread does.
PackWorkers::Offer PackWorkers::offer(std::vector<PackMember>& files,
                                      std::deque<SettledFile>& done) {
  platform::MutexLock lock(mutex_);
  takeDone(done);
  if (stopped_) return Offer::Stopped;  // the files are never examined
  if (plan_.hasRoom()) {
    plan_.handOver(std::move(files));
    if (idleWorkers_ > 0) jobsReady_.notify_one();
    return Offer::Handed;
  }
  waitWhile([this]() REQUIRES(mutex_) { return plan_.crowded(); });
  takeDone(done);
  return Offer::Full;
}

bool PackWorkers::collectDone(std::deque<SettledFile>& done) {
  platform::MutexLock lock(mutex_);
  takeDone(done);
  return !done.empty();
}

bool PackWorkers::waitForFront(bool unlessEmpty) {
  platform::MutexLock lock(mutex_);
  waitWhile([this, unlessEmpty]()
                REQUIRES(mutex_) { return !unlessEmpty || plan_.unsettled() > 0; });
  return !stopped_;
}

void PackWorkers::stop() {
  platform::MutexLock lock(mutex_);
  stopAll();
}

bool PackWorkers::finish() {
  {
    platform::MutexLock lock(mutex_);
    closed_ = true;
    jobsReady_.notify_all();
  }
  threads_.join();
  platform::MutexLock lock(mutex_);
  if (failure_) std::rethrow_exception(failure_);
  return !streamFailed_;
}

template <class Predicate>
void PackWorkers::waitWhile(Predicate busy) {
  mainWaiting_ = true;
  while (!stopped_ && !plan_.turns().frontDone() && busy()) mutex_.wait(progress_);
  mainWaiting_ = false;
}

void PackWorkers::takeDone(std::deque<SettledFile>& done) {
  plan_.turns().settleDone([this, &done](PackJob& job) {
    for (PackMember& member : job.members) {
      SettledFile settled{std::move(member.file),    member.chargesDirectory,
                          std::move(member.verdict), member.outcome,
                          job.offset + member.start, member.length};
      if (member.piece.count == 1) {
        done.push_back(std::move(settled));
      } else {
        settlePiece(member.piece, std::move(settled), done);
      }
    }
  });
}

// A file's pieces come one after the other: the first, carrying the file,
// opens its settling, each adds its bytes and what became of it, and the
// last closes it. A run stopped by a piece the archive could not take ends
// the file there, as one thread does, and its pieces after are dropped.
void PackWorkers::settlePiece(FilePiece piece, SettledFile settled, std::deque<SettledFile>& done) {
  if (piece.index == 0) {
    pieceSettling_ = std::move(settled);
  } else if (!pieceSettling_) {
    return;
  } else {
    pieceSettling_->length += settled.length;
    CompressOutcome& outcome = pieceSettling_->outcome;
    if (isKept(outcome) && settled.outcome.status != CompressOutcome::Packed) {
      outcome = settled.outcome;  // the first piece left out, or changed, says it for the file
    }
  }
  if (piece.last() || pieceSettling_->outcome.status == CompressOutcome::StreamFailed) {
    done.push_back(std::move(*pieceSettling_));
    pieceSettling_.reset();
  }
}

}  // namespace vadero
