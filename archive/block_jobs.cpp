#include "archive/block_jobs.hpp"

#include <algorithm>
#include <new>
#include <utility>

#include "platform/interrupt.hpp"
#include "platform/thread.hpp"

namespace vadero {
namespace {

// Entries handed over and not yet settled, per worker: enough that the
// others keep busy while one inflates a big block, few enough that the
// descriptors of those waiting stay bounded.
constexpr std::size_t kWaitingPerWorker = 8;
// What they may hold in memory (their names and paths), per worker.
constexpr std::size_t kHeldBytesPerWorker = 256 << 10;
// A waiting job may hold a new file and its directory open.
constexpr std::size_t kDescriptorsPerWaiting = 2;
// An inflating thread's stack: its deepest calls are zlib's inflate and the
// system calls that read the archive or write a file, whose frames are small.
constexpr std::size_t kWorkerStack = 256 << 10;
// The address space an inflating thread takes beyond what one thread needs.
constexpr std::uint64_t kWorkerAddressSpace =
    kWorkerStack + BlockInflater::kMemory + kHeldBytesPerWorker;

}  // namespace

unsigned inflatingThreads(unsigned asked, std::size_t descriptors,
                          std::optional<std::uint64_t> addressSpace) {
  const std::size_t perWorker = 1 + kWaitingPerWorker * kDescriptorsPerWaiting;
  std::uint64_t served = std::min<std::uint64_t>(asked, descriptors / perWorker);
  if (addressSpace)
    served = std::min<std::uint64_t>(served, *addressSpace / 2 / kWorkerAddressSpace);
  return served < 2 ? 1 : static_cast<unsigned>(served);
}

std::size_t observersFor(unsigned threads) { return threads > 1 ? std::size_t{threads} + 1 : 1; }

class BlockJobs::Worker final : public platform::ThreadBody {
 public:
  Worker(BlockJobs& jobs, ByteSource& source, FileProgress* progress)
      : jobs_(jobs), inflater_(source, progress) {}
  void run() noexcept override { jobs_.work(inflater_); }

  std::optional<platform::Thread> thread;

 private:
  BlockJobs& jobs_;
  BlockInflater inflater_;
};

BlockJobs::BlockJobs(ByteSource& source, unsigned threads, std::span<FileProgress* const> progress)
    : source_(source) {
  const std::size_t observers = observersFor(threads);
  FileProgress* own = progress.size() == observers ? progress.back() : nullptr;
  ownInflater_ = std::make_unique<BlockInflater>(source, own);
  if (threads > 1)
    startWorkers(threads, progress.size() == observers ? progress : progress.first(0));
}

BlockJobs::~BlockJobs() { stopWorkers(); }

void BlockJobs::startWorkers(unsigned count, std::span<FileProgress* const> progress) {
  for (unsigned i = 0; i < count; ++i) {
    workers_.push_back(
        std::make_unique<Worker>(*this, source_, progress.empty() ? nullptr : progress[i]));
  }
  // Signals are handled on the calling thread, which removes what they must.
  const platform::InterruptsHeldForNewThreads held;
  std::size_t started = 0;
  for (; started < workers_.size(); ++started) {
    auto thread = platform::Thread::start(kWorkerStack, *workers_[started]);
    if (!thread) break;  // the system would start no more: the ones started do the work
    workers_[started]->thread.emplace(std::move(thread.value()));
  }
  workers_.resize(started);
  if (started == 1) stopWorkers();  // one alone is no help: the calling thread works
  maxWaiting_ = kWaitingPerWorker * workers_.size();
  maxHeld_ = kHeldBytesPerWorker * workers_.size();
}

void BlockJobs::stopWorkers() {
  {
    platform::MutexLock lock(mutex_);
    closing_ = true;
    untaken_ = {};
  }
  jobReady_.notify_all();
  workers_.clear();  // joins them, once their jobs are done
}

void BlockJobs::work(BlockInflater& inflater) {
  platform::MutexLock lock(mutex_);
  for (;;) {
    while (!closing_ && untaken_.empty()) mutex_.wait(jobReady_);
    if (untaken_.empty()) return;
    Entry& entry = *untaken_.top().entry;
    untaken_.pop();
    std::exception_ptr failure;
    {
      platform::MutexUnlock unlocked(mutex_);
      try {
        entry.job->run(inflater);
      } catch (const std::bad_alloc&) {
        failure = std::current_exception();
      }
    }
    markDone(entry, std::move(failure));
  }
}

void BlockJobs::markDone(Entry& entry, std::exception_ptr failure) {
  entry.done = true;
  entry.failure = std::move(failure);
  jobDone_.notify_all();
}

void BlockJobs::add(std::unique_ptr<BlockJob> job, std::uint64_t size, std::size_t held) {
  if (stopped_) return;
  if (!threaded()) {
    job->run(*ownInflater_);
    stopped_ = !job->settle();
    return;
  }
  Entry entry;
  entry.job = std::move(job);
  entry.held = held;
  append(std::move(entry));
  if (stopped_) return;
  {
    platform::MutexLock lock(mutex_);
    untaken_.push(Untaken{size, numbered_++, &waiting_.back()});
  }
  jobReady_.notify_one();
}

void BlockJobs::then(std::function<void()> step, std::size_t held) {
  if (stopped_) return;
  if (waiting_.empty()) {
    step();
    return;
  }
  Entry entry;
  entry.step = std::move(step);
  entry.held = held;
  entry.done = true;
  append(std::move(entry));
}

// Makes room for one more, settling what it must, and puts it last.
void BlockJobs::append(Entry entry) {
  settleDone();
  while (!stopped_ && !waiting_.empty() &&
         (waiting_.size() >= maxWaiting_ || held_ + entry.held > maxHeld_)) {
    settleFirst();
  }
  if (stopped_) return;
  held_ += entry.held;
  waiting_.push_back(std::move(entry));
}

bool BlockJobs::finish() {
  while (!stopped_ && !waiting_.empty()) settleFirst();
  return !stopped_;
}

// Settles the entries at the front that are done, waiting for none.
void BlockJobs::settleDone() {
  for (;;) {
    if (stopped_ || waiting_.empty()) return;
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
    platform::MutexLock lock(mutex_);
    while (!isDone(first)) mutex_.wait(jobDone_);
  }
  // Every write to it happened before the lock was last given up.
  Entry entry = std::move(first);
  waiting_.pop_front();
  held_ -= entry.held;
  if (entry.failure) std::rethrow_exception(entry.failure);
  if (entry.job) {
    stopped_ = !entry.job->settle();
  } else {
    entry.step();
  }
  if (stopped_) stopWorkers();
}

}  // namespace vadero
