#include "archive/block_jobs.hpp"

#include <algorithm>
#include <new>
#include <utility>

#include "platform/interrupt.hpp"
#include "platform/thread.hpp"

namespace vadero {
namespace {

// Entries handed over and not yet settled, per worker: enough to reach the
// next few directories, so that each worker can make its files in one of
// its own, and a big block far ahead, so that it is not started last.
constexpr std::size_t kWaitingPerWorker = 2048;
// What they may hold in memory (the entries, their jobs, names and paths),
// per worker: this bounds them first, unless their paths are short.
constexpr std::size_t kHeldBytesPerWorker = 512 << 10;
// The descriptors they may keep open until they are settled, per worker.
constexpr std::size_t kDescriptorsPerWorker = 16;
// Blocks smaller than this are dealt out by group; bigger ones go to
// whichever worker is free, the biggest first.
constexpr std::uint64_t kSmallBlock = 64 << 10;
// An inflating thread's stack: its deepest calls are zlib's inflate and the
// system calls that read the archive or write a file, whose frames are small.
constexpr std::size_t kWorkerStack = 256 << 10;
// The address space an inflating thread takes beyond what one thread needs.
constexpr std::uint64_t kWorkerAddressSpace =
    kWorkerStack + BlockInflater::kMemory + kHeldBytesPerWorker;

}  // namespace

unsigned inflatingThreads(unsigned asked, std::size_t descriptors,
                          std::optional<std::uint64_t> addressSpace) {
  const std::size_t perWorker = 1 + kDescriptorsPerWorker;
  std::uint64_t served = std::min<std::uint64_t>(asked, descriptors / perWorker);
  if (addressSpace)
    served = std::min<std::uint64_t>(served, *addressSpace / 2 / kWorkerAddressSpace);
  return served < 2 ? 1 : static_cast<unsigned>(served);
}

std::size_t observersFor(unsigned threads) { return threads > 1 ? std::size_t{threads} + 1 : 1; }

class BlockJobs::Worker final : public platform::ThreadBody {
 public:
  Worker(BlockJobs& jobs, std::size_t lane, ByteSource& source, FileProgress* progress)
      : jobs_(jobs), lane_(lane), inflater_(source, progress) {}
  void run() noexcept override { jobs_.work(lane_, inflater_); }

  std::optional<platform::Thread> thread;

 private:
  BlockJobs& jobs_;
  std::size_t lane_;
  BlockInflater inflater_;
};

BlockJobs::BlockJobs(ByteSource& source, unsigned threads, std::span<FileProgress* const> progress)
    : source_(source) {
  const bool observed = progress.size() == observersFor(threads);
  ownInflater_ = std::make_unique<BlockInflater>(source, observed ? progress.back() : nullptr);
  if (threads > 1) startWorkers(threads, observed ? progress : progress.first(0));
}

BlockJobs::~BlockJobs() { stopWorkers(); }

void BlockJobs::startWorkers(unsigned count, std::span<FileProgress* const> progress) {
  for (std::size_t lane = 0; lane < count; ++lane) {
    workers_.push_back(std::make_unique<Worker>(*this, lane, source_,
                                                progress.empty() ? nullptr : progress[lane]));
  }
  {
    platform::MutexLock lock(mutex_);
    lanes_.resize(count);
  }
  // Signals are handled on the calling thread, which removes what they must.
  const platform::InterruptsHeldForNewThreads held;
  std::size_t started = 0;
  for (; started < workers_.size(); ++started) {
    auto thread = platform::Thread::start(kWorkerStack, *workers_[started]);
    if (!thread) break;  // the system would start no more: the ones started do the work
    workers_[started]->thread.emplace(std::move(thread.value()));
  }
  if (started < 2) {  // one alone is no help: the calling thread works
    stopWorkers();
    return;
  }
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
    closing_ = true;
    big_ = {};
    lanes_.clear();
  }
  jobReady_.notify_all();
  workers_.clear();  // joins them, once their jobs are done
}

void BlockJobs::work(std::size_t lane, BlockInflater& inflater) {
  platform::MutexLock lock(mutex_);
  for (;;) {
    Entry* entry = nullptr;
    while (!closing_ && (entry = take(lane)) == nullptr) {
      ++idle_;
      mutex_.wait(jobReady_);
      --idle_;
    }
    if (entry == nullptr) return;
    ++running_;
    std::exception_ptr failure;
    {
      platform::MutexUnlock unlocked(mutex_);
      try {
        entry->job->run(inflater);
      } catch (const std::bad_alloc&) {
        failure = std::current_exception();
      }
    }
    --running_;
    markDone(*entry, std::move(failure));
  }
}

// The biggest job waiting, else the worker's own earliest small one, else
// the earliest small one of any other.
BlockJobs::Entry* BlockJobs::take(std::size_t lane) {
  if (!big_.empty()) {
    Entry* entry = big_.top().entry;
    big_.pop();
    return entry;
  }
  std::deque<Entry*>* from = &lanes_[lane];
  if (from->empty()) {
    for (std::deque<Entry*>& other : lanes_) {
      if (!other.empty() && (from->empty() || other.front()->number < from->front()->number)) {
        from = &other;
      }
    }
    if (from->empty()) return nullptr;
  }
  Entry* entry = from->front();
  from->pop_front();
  return entry;
}

void BlockJobs::markDone(Entry& entry, std::exception_ptr failure) {
  entry.done = true;
  entry.failure = std::move(failure);
  if (awaited_) jobDone_.notify_all();
}

void BlockJobs::offer(Entry& entry) {
  if (entry.cost.size >= kSmallBlock) {
    big_.push(Untaken{entry.cost.size, entry.number, &entry});
  } else {
    lanes_[entry.cost.group % lanes_.size()].push_back(&entry);
  }
  if (idle_ > 0) jobReady_.notify_one();
}

void BlockJobs::add(std::unique_ptr<BlockJob> job, const Cost& cost) {
  if (stopped_) return;
  if (!threaded()) {
    if (!finish()) return;  // what waits from before the run went on alone
    job->run(*ownInflater_);
    stopped_ = job->settle(true) == BlockJob::Settled::Stop;
    return;
  }
  Entry entry;
  entry.job = std::move(job);
  entry.cost = cost;
  append(std::move(entry));
  if (stopped_ || !threaded()) return;
  platform::MutexLock lock(mutex_);
  offer(waiting_.back());
}

void BlockJobs::then(std::function<void()> step, std::size_t held) {
  if (stopped_) return;
  if (waiting_.empty()) {
    step();
    return;
  }
  Entry entry;
  entry.step = std::move(step);
  entry.cost.held = held;
  entry.done = true;
  append(std::move(entry));
}

// Makes room for one more, settling what it must, and puts it last.
void BlockJobs::append(Entry entry) {
  settleDone();
  entry.cost.held += sizeof(Entry);
  while (!stopped_ && !waiting_.empty() && full(entry.cost)) settleFirst();
  if (stopped_) return;
  waitingCost_.held += entry.cost.held;
  waitingCost_.descriptors += entry.cost.descriptors;
  entry.number = numbered_++;
  waiting_.push_back(std::move(entry));
}

bool BlockJobs::full(const Cost& more) const {
  return waiting_.size() >= maxWaiting_ || waitingCost_.held + more.held > maxHeld_ ||
         waitingCost_.descriptors + more.descriptors > maxDescriptors_;
}

bool BlockJobs::finish() {
  while (!stopped_ && !waiting_.empty()) settleFirst();
  return !stopped_;
}

// Settles the entries at the front that are done, waiting for none.
void BlockJobs::settleDone() {
  while (!stopped_ && !waiting_.empty()) {
    {
      platform::MutexLock lock(mutex_);
      if (!isDone(waiting_.front())) return;
    }
    settleFirst();
  }
}

void BlockJobs::settleFirst() {
  Entry& first = waiting_.front();
  if (first.job) {
    bool done = false;
    {
      platform::MutexLock lock(mutex_);
      if (threaded()) {
        awaited_ = true;
        while (!isDone(first)) mutex_.wait(jobDone_);
        awaited_ = false;
      }
      done = first.done;
    }
    // Alone, the calling thread runs what no worker did.
    if (!done) first.job->run(*ownInflater_);
  }
  // Every write a worker made to it happened before it last gave the lock up.
  Entry entry = std::move(first);
  waiting_.pop_front();
  waitingCost_.held -= entry.cost.held;
  waitingCost_.descriptors -= entry.cost.descriptors;
  if (entry.failure) std::rethrow_exception(entry.failure);
  if (!entry.job) {
    entry.step();
    return;
  }
  if (settleJob(*entry.job) == BlockJob::Settled::Stop) {
    stopped_ = true;
    takeBackLater();
  }
}

BlockJob::Settled BlockJobs::settleJob(BlockJob& job) {
  // Any job run beside others may have met a disk they filled.
  const BlockJob::Settled settled = job.settle(!threaded());
  if (settled != BlockJob::Settled::Again) return settled;
  takeBackLater();
  job.undo();
  job.run(*ownInflater_);
  return job.settle(true);
}

// Stops the workers once their jobs are done, and takes back what the jobs
// still waiting made: from here on the calling thread runs them, in turn.
void BlockJobs::takeBackLater() {
  {
    platform::MutexLock lock(mutex_);
    big_ = {};
    lanes_.clear();
    awaited_ = true;
    while (running_ > 0) mutex_.wait(jobDone_);
    awaited_ = false;
  }
  stopWorkers();
  for (Entry& entry : waiting_) {
    if (!entry.job || !entry.done) continue;
    entry.job->undo();
    entry.done = false;
    entry.failure = nullptr;
  }
}

}  // namespace vadero
