#include "archive/block_jobs.hpp"

#include <algorithm>
#include <new>
#include <utility>

#include "archive/block_inflater.hpp"
#include "platform/process_limits.hpp"

namespace vadero {
namespace {

// Entries handed over and not yet settled, per worker: enough to reach the
// next few directories, so that each worker can make its files in one of
// its own, and a big block far ahead, so that it is not started last.
constexpr std::size_t kWaitingPerWorker = 512;
// What they may hold in memory (the entries, their jobs, names and paths),
// per worker: this bounds them first, unless their paths are short.
constexpr std::size_t kHeldBytesPerWorker = 512 << 10;
// The descriptors they may keep open until they are settled, per worker.
constexpr std::size_t kDescriptorsPerWorker = 16;
// Blocks smaller than this are dealt out by group; bigger ones go to
// whichever worker is free, the biggest first.
constexpr std::uint64_t kSmallBlock = 64 << 10;
// Small jobs are handed to the workers, and taken by them, up to this many
// at a time: a tiny block takes less to inflate than a worker takes to wake.
constexpr std::size_t kBatch = 32;
// The address space an inflating thread takes beyond what one thread needs:
// its stack, the inflater its jobs take from their archive's pool, and what
// waits for it.
constexpr std::uint64_t kWorkerAddressSpace =
    WorkerThreads::kStack + BlockInflater::kMemory + kHeldBytesPerWorker;

}  // namespace

unsigned inflatingThreads(unsigned asked, std::size_t descriptors,
                          std::optional<std::uint64_t> addressSpace) {
  const std::size_t perWorker = 1 + kDescriptorsPerWorker;
  const std::uint64_t served = std::min<std::uint64_t>(
      descriptors / perWorker,
      platform::threadsWithinAddressSpace(asked, addressSpace, kWorkerAddressSpace));
  return served < 2 ? 1 : static_cast<unsigned>(served);
}

std::size_t observersFor(unsigned threads) { return threads > 1 ? std::size_t{threads} + 1 : 1; }

class BlockJobs::Worker final : public platform::ThreadBody {
 public:
  Worker(BlockJobs& jobs, std::size_t lane, FileProgress* progress)
      : jobs_(jobs), lane_(lane), progress_(progress) {}
  void run() noexcept override { jobs_.work(lane_, progress_); }

 private:
  BlockJobs& jobs_;
  std::size_t lane_;
  FileProgress* progress_;
};

BlockJobs::BlockJobs(unsigned threads, std::span<FileProgress* const> progress) {
  const bool observed = progress.size() == observersFor(threads);
  if (observed) ownProgress_ = progress.back();
  if (threads > 1) startWorkers(threads, observed ? progress : progress.first(0));
}

BlockJobs::~BlockJobs() { stopWorkers(); }

void BlockJobs::startWorkers(unsigned count, std::span<FileProgress* const> progress) {
  for (std::size_t lane = 0; lane < count; ++lane) {
    workers_.push_back(
        std::make_unique<Worker>(*this, lane, progress.empty() ? nullptr : progress[lane]));
  }
  {
    platform::MutexLock lock(mutex_);
    lanes_.resize(count);
  }
  threads_.start(workers_, [this] {
    platform::MutexLock lock(mutex_);
    close();
  });
  const std::size_t started = threads_.size();
  if (started == 0) return stopWorkers();  // the calling thread works
  {
    platform::MutexLock lock(mutex_);
    lanes_.resize(started);
  }
  workers_.resize(started);
  maxWaiting_ = kWaitingPerWorker * started;
  maxHeld_ = kHeldBytesPerWorker * started;
  maxDescriptors_ = kDescriptorsPerWorker * started;
}

void BlockJobs::stopWorkers() {
  {
    platform::MutexLock lock(mutex_);
    close();
  }
  threads_.join();  // once their jobs are done
  workers_.clear();
}

// Drops every job not yet taken, and lets no worker take one again: the
// lanes go with them, so a worker that finishes its batch must see that it
// is closing before it looks for another.
void BlockJobs::close() {
  closing_ = true;
  big_ = {};
  lanes_.clear();
  jobReady_.notify_all();
}

void BlockJobs::work(std::size_t lane, FileProgress* progress) {
  std::vector<Entry*> taken;
  taken.reserve(kBatch);
  for (;;) {
    {
      platform::MutexLock lock(mutex_);
      while (!closing_ && !take(lane, taken)) {
        ++idle_;
        mutex_.wait(jobReady_);
        --idle_;
      }
      if (taken.empty()) return;
      ++running_;
    }
    for (Entry* entry : taken) {
      try {
        entry->job->run(progress);
      } catch (const std::bad_alloc&) {
        entry->failure = std::current_exception();
      }
      markDone(*entry);
    }
    {
      platform::MutexLock lock(mutex_);
      --running_;
    }
    if (awaited_) tellTheCallingThread();
    taken.clear();
  }
}

// The biggest job waiting, else the worker's own earliest small ones, else
// the earliest small ones of any other; false when there is none.
bool BlockJobs::take(std::size_t lane, std::vector<Entry*>& taken) {
  if (!big_.empty()) {
    taken.push_back(big_.top().entry);
    big_.pop();
    return true;
  }
  std::deque<Entry*>* from = &lanes_[lane];
  if (from->empty()) {
    for (std::deque<Entry*>& other : lanes_) {
      if (!other.empty() && (from->empty() || other.front()->number < from->front()->number)) {
        from = &other;
      }
    }
    if (from->empty()) return false;
  }
  while (!from->empty() && taken.size() < kBatch) {
    taken.push_back(from->front());
    from->pop_front();
  }
  return true;
}

// Without the lock: the calling thread, which sets awaited_ before it looks
// at `done` and waits, or this, which sets `done` before it looks at
// awaited_, sees what the other wrote.
void BlockJobs::markDone(Entry& entry) {
  entry.done = true;
  if (awaited_) tellTheCallingThread();
}

// Taken while the calling thread waits, or before it does: it cannot miss it.
void BlockJobs::tellTheCallingThread() {
  platform::MutexLock lock(mutex_);
  jobDone_.notify_all();
}

// Hands the jobs not yet offered to the workers: a big one at once, small
// ones kBatch at a time, and whatever there is before the calling thread
// waits for a job.
void BlockJobs::offer(bool now) {
  if (unoffered_.empty() ||
      (!now && unoffered_.size() < kBatch && unoffered_.back()->cost.size < kSmallBlock)) {
    return;
  }
  platform::MutexLock lock(mutex_);
  std::size_t takings = 0;  // by as many workers at most
  std::size_t small = 0;
  for (Entry* entry : unoffered_) {
    if (entry->cost.size >= kSmallBlock) {
      big_.push(Untaken{entry->cost.size, entry->number, entry});
      ++takings;
    } else {
      lanes_[entry->cost.group % lanes_.size()].push_back(entry);
      if (small++ % kBatch == 0) ++takings;
    }
  }
  unoffered_.clear();
  for (std::size_t i = 0; i < std::min(takings, idle_); ++i) jobReady_.notify_one();
}

void BlockJobs::add(std::unique_ptr<BlockJob> job, const Cost& cost) {
  if (stopped_) return;
  if (!threaded()) {
    if (!finish()) return;  // what waits from before the run went on alone
    job->run(ownProgress_);
    stopped_ = job->settle(true) == BlockJob::Settled::Stop;
    return;
  }
  Entry* entry = append(cost);
  if (entry == nullptr) return;
  entry->job = std::move(job);
  if (!threaded()) return;
  if (cost.slight) {
    entry->job->run(ownProgress_);
    entry->done = true;
    return;
  }
  unoffered_.push_back(entry);
  offer(false);
}

void BlockJobs::then(std::function<void()> step, std::size_t held) {
  if (stopped_) return;
  if (waiting_.empty()) {
    step();
    return;
  }
  Entry* entry = append({.held = held});
  if (entry == nullptr) return;
  entry->step = std::move(step);
  entry->done = true;
}

// Makes room for one more entry, settling what it must, and puts it last;
// nothing when the run stopped meanwhile.
BlockJobs::Entry* BlockJobs::append(Cost cost) {
  settleDone();
  cost.held += sizeof(Entry);
  while (!stopped_ && !waiting_.empty() && full(cost)) settleFirst();
  if (stopped_) return nullptr;
  waitingCost_.held += cost.held;
  waitingCost_.descriptors += cost.descriptors;
  Entry& entry = waiting_.emplace_back();
  entry.cost = cost;
  entry.number = numbered_++;
  return &entry;
}

bool BlockJobs::full(const Cost& more) const {
  return waiting_.size() >= maxWaiting_ || waitingCost_.held + more.held > maxHeld_ ||
         waitingCost_.descriptors + more.descriptors > maxDescriptors_;
}

bool BlockJobs::finish() {
  if (threaded()) offer(true);
  while (!stopped_ && !waiting_.empty()) settleFirst();
  return !stopped_;
}

// Settles the entries at the front that are done, waiting for none.
void BlockJobs::settleDone() {
  while (!stopped_ && !waiting_.empty() && waiting_.front().done) settleFirst();
}

void BlockJobs::settleFirst() {
  Entry& first = waiting_.front();
  if (first.job && !first.done) {
    if (threaded()) {
      offer(true);
      platform::MutexLock lock(mutex_);
      awaited_ = true;
      while (!first.done) mutex_.wait(jobDone_);
      awaited_ = false;
    } else {
      first.job->run(ownProgress_);  // alone, the calling thread runs what no worker did
    }
  }
  // Settled where it waits, and let go of only then: a full disk takes back
  // what the jobs after it made.
  if (first.failure) {
    const std::exception_ptr failure = first.failure;
    letGoOfFirst();
    std::rethrow_exception(failure);
  }
  if (!first.job) {
    const std::function<void()> step = std::move(first.step);
    letGoOfFirst();
    step();
    return;
  }
  const BlockJob::Settled settled = settleJob(*first.job);
  letGoOfFirst();
  if (settled == BlockJob::Settled::Stop) {
    stopped_ = true;
    takeBackFrom(0);
  }
}

void BlockJobs::letGoOfFirst() {
  waitingCost_.held -= waiting_.front().cost.held;
  waitingCost_.descriptors -= waiting_.front().cost.descriptors;
  waiting_.pop_front();
}

BlockJob::Settled BlockJobs::settleJob(BlockJob& job) {
  // Any job run beside others may have met a disk they filled.
  const BlockJob::Settled settled = job.settle(!threaded());
  if (settled != BlockJob::Settled::Again) return settled;
  takeBackFrom(1);
  job.undo();
  job.run(ownProgress_);
  return job.settle(true);
}

// Stops the workers once their jobs are done, and takes back what the jobs
// waiting from `first` on made: from here on the calling thread runs them,
// in turn.
void BlockJobs::takeBackFrom(std::size_t first) {
  unoffered_.clear();
  {
    platform::MutexLock lock(mutex_);
    close();
    awaited_ = true;
    while (running_ > 0) mutex_.wait(jobDone_);
    awaited_ = false;
  }
  stopWorkers();
  for (std::size_t i = first; i < waiting_.size(); ++i) {
    Entry& entry = waiting_[i];
    if (!entry.job || !entry.done) continue;
    entry.job->undo();
    entry.done = false;
    entry.failure = nullptr;
  }
}

}  // namespace vadero
