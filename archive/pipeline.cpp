#include "archive/pipeline.hpp"

#include <cstring>
#include <exception>
#include <new>
#include <string_view>
#include <system_error>

#include "platform/interrupt.hpp"

namespace vadero {
namespace {

// What a worker may deflate before its turn comes: the bound on what one
// file waiting for its turn holds, whatever its size.
constexpr std::size_t kWorkBuffer = 1 << 20;
// Jobs handed over and not yet taken by a worker, per worker: each holds an
// open file, so this bounds the descriptors.
constexpr std::size_t kQueuedPerWorker = 2;
// Jobs handed over and not yet settled, per worker.
constexpr std::size_t kUnsettledPerWorker = 64;
// Complete blocks waiting for their turn may hold this much, per worker, in
// all; a worker whose block does not fit waits for its turn instead.
constexpr std::size_t kParkedBytesPerWorker = 1 << 20;
// Events that may wait behind a job still being compressed before the walk
// waits too.
constexpr std::size_t kMaxWaitingSteps = 4096;

bool isKept(const CompressOutcome& outcome) {
  return outcome.status == CompressOutcome::Packed || outcome.status == CompressOutcome::Changed;
}

std::string_view asChars(const std::byte* data, std::size_t size) {
  return std::string_view(reinterpret_cast<const char*>(data), size);
}

}  // namespace

struct Pipeline::Job {
  enum class State {
    Queued,       // waits for a worker
    Compressing,  // a worker has it
    Parked,       // complete before its turn: whoever has the turn writes it
    Done,         // written, or left out; ready to be settled
  };

  Job(std::uint64_t n, KeptFile f, std::uint32_t size)
      : number(n), file(std::move(f)), listedSize(size) {}

  const std::uint64_t number;
  KeptFile file;
  const std::uint32_t listedSize;
  State state = State::Queued;
  Worker* worker = nullptr;
  Buffer parked;  // a parked block's bytes, when it is kept
  std::size_t parkedSize = 0;
  CompressOutcome outcome;
  std::uint64_t offset = 0;
  std::uint64_t length = 0;
};

struct Pipeline::Worker {
  Worker(int level, bool buffered)
      : compressor(level), buffer(buffered ? new std::byte[kWorkBuffer] : nullptr) {}

  FileCompressor compressor;
  Buffer buffer;
  std::condition_variable turnCame;
  std::thread thread;
};

// Where a job's block goes: the worker's buffer until the job's turn comes,
// then the archive itself. Once it has the turn it keeps it until the job is
// finished, since no later block can be written before this one.
class Pipeline::JobOutput final : public BlockOutput {
 public:
  JobOutput(Pipeline& pipeline, Job& job, std::byte* buffer)
      : pipeline_(pipeline), job_(job), buffer_(buffer) {}

  std::span<std::byte> freeSpace() override {
    if (pipeline_.stopped_.load()) return {};
    if (!streaming_ && pipeline_.isTurnOf(job_)) startStreaming();
    if (streaming_) return pipeline_.stream_.freeSpace();
    if (used_ < kWorkBuffer) return std::span(buffer_ + used_, kWorkBuffer - used_);
    std::unique_lock lock(pipeline_.mutex_);
    if (!pipeline_.waitForTurn(job_, lock)) return {};
    lock.unlock();
    startStreaming();
    return pipeline_.stream_.freeSpace();
  }

  void advance(std::size_t n) override {
    if (streaming_) {
      pipeline_.stream_.advance(n);
    } else {
      used_ += n;
    }
  }

  // Only while the job has the turn: what was buffered goes first.
  void startStreaming() {
    start_ = pipeline_.stream_.position();
    if (used_ > 0) pipeline_.stream_.write(asChars(buffer_, used_));
    used_ = 0;
    streaming_ = true;
  }

  bool streaming() const { return streaming_; }
  std::size_t used() const { return used_; }
  std::uint64_t start() const { return start_; }

 private:
  Pipeline& pipeline_;
  Job& job_;
  std::byte* buffer_;
  std::size_t used_ = 0;
  bool streaming_ = false;
  std::uint64_t start_ = 0;
};

Pipeline::Pipeline(PendingTable& table, ArchiveStream& stream, ScanReport& report, int level,
                   unsigned threads)
    : table_(table), stream_(stream), report_(report) {
  if (threads > 1) startWorkers(threads, level);
  if (workers_.empty()) workers_.push_back(std::make_unique<Worker>(level, false));
}

Pipeline::~Pipeline() {
  {
    std::unique_lock lock(mutex_);
    closed_ = true;
    stopAll(lock);
  }
  for (auto& worker : workers_) {
    if (worker->thread.joinable()) worker->thread.join();
  }
}

void Pipeline::startWorkers(unsigned count, int level) {
  for (unsigned i = 0; i < count; ++i) {
    workers_.push_back(std::make_unique<Worker>(level, true));
  }
  // Started with the interrupt signals held back, which they inherit, so that
  // the handler that removes the temporary archive runs on this thread.
  platform::InterruptsHeldForNewThreads held;
  std::size_t started = 0;
  try {
    for (; started < workers_.size(); ++started) {
      Worker& worker = *workers_[started];
      worker.thread = std::thread([this, &worker] { work(worker); });
    }
  } catch (const std::system_error&) {
    // The system would start no more threads: the ones started do the work.
    workers_.resize(started);
  }
  threaded_ = !workers_.empty();
}

void Pipeline::work(Worker& self) {
  try {
    while (Job* job = takeJob(self)) runJob(self, *job);
  } catch (...) {
    // Carried to the calling thread, which rethrows it once every worker is
    // stopped.
    std::unique_lock lock(mutex_);
    if (!failure_) failure_ = std::current_exception();
    stopAll(lock);
  }
}

Pipeline::Job* Pipeline::takeJob(Worker& self) {
  std::unique_lock lock(mutex_);
  jobsReady_.wait(lock,
                  [this] { return stopped_ || closed_ || nextToTake_ < firstJob_ + jobs_.size(); });
  if (stopped_ || nextToTake_ == firstJob_ + jobs_.size()) return nullptr;
  Job& job = jobAt(nextToTake_++);
  job.state = Job::State::Compressing;
  job.worker = &self;
  progress_.notify_one();  // room for one more in the queue
  return &job;
}

void Pipeline::runJob(Worker& self, Job& job) {
  JobOutput output(*this, job, self.buffer.get());
  CompressOutcome outcome;
  {
    // Closed as soon as it is read.
    platform::InputFile input = std::move(job.file.input);
    outcome = self.compressor.compressFile(job.listedSize, input, output);
  }
  finishJob(self, job, outcome, output);
}

void Pipeline::finishJob(Worker& self, Job& job, CompressOutcome outcome, JobOutput& output) {
  const bool kept = isKept(outcome);
  if (!output.streaming()) {
    std::unique_lock lock(mutex_);
    if (stopped_) return;  // abandoned
    if (!isTurnOf(job)) {
      job.outcome = outcome;
      if (!kept) {
        job.state = Job::State::Parked;
        return;
      }
      if (parkedBytes_ + output.used() <= kParkedBytesPerWorker * workers_.size()) {
        return park(job, self.buffer.get(), output.used(), lock);
      }
      if (!waitForTurn(job, lock)) return;
    }
    lock.unlock();
    if (kept) output.startStreaming();
  }
  // This job has the turn.
  if (output.streaming()) {
    if (stream_.failed()) {
      outcome.status = CompressOutcome::StreamFailed;
    } else if (!kept) {
      stream_.rewindTo(output.start());
    }
  }
  job.outcome = outcome;
  job.offset = output.start();
  job.length = stream_.position() - output.start();
  passTurn(&job);
}

void Pipeline::park(Job& job, const std::byte* block, std::size_t size,
                    std::unique_lock<std::mutex>& lock) {
  parkedBytes_ += size;
  lock.unlock();
  Buffer copy(new std::byte[size]);
  std::memcpy(copy.get(), block, size);
  lock.lock();
  if (stopped_) return;
  job.parked = std::move(copy);
  job.parkedSize = size;
  if (!isTurnOf(job)) {
    job.state = Job::State::Parked;
    return;
  }
  // The turn came while the block was copied: no one else writes it now.
  lock.unlock();
  writeBuffered(job, job.parked.get(), size);
  passTurn(&job);
}

bool Pipeline::waitForTurn(Job& job, std::unique_lock<std::mutex>& lock) {
  job.worker->turnCame.wait(lock, [this, &job] { return stopped_ || isTurnOf(job); });
  return !stopped_;
}

void Pipeline::writeBuffered(Job& job, const std::byte* data, std::size_t size) {
  job.offset = stream_.position();
  stream_.write(asChars(data, size));
  job.length = size;
  if (stream_.failed()) job.outcome.status = CompressOutcome::StreamFailed;
}

void Pipeline::passTurn(Job* job) {
  std::unique_lock lock(mutex_);
  for (;;) {
    job->state = Job::State::Done;
    progress_.notify_one();
    if (job->outcome.status == CompressOutcome::StreamFailed) {
      streamFailed_ = true;
      return stopAll(lock);
    }
    if (job->parked) {
      parkedBytes_ -= job->parkedSize;
      job->parked.reset();
    }
    turn_.store(job->number + 1);
    if (turn_ == firstJob_ + jobs_.size()) return;  // the walk has not handed it over yet
    Job& next = jobAt(turn_);
    switch (next.state) {
      case Job::State::Compressing: return next.worker->turnCame.notify_one();
      case Job::State::Parked: break;
      default: return;  // its worker finds the turn when it starts
    }
    // Complete already: written here, with the lock released, and so on
    // along the jobs that are complete.
    lock.unlock();
    if (next.parked) writeBuffered(next, next.parked.get(), next.parkedSize);
    lock.lock();
    job = &next;
  }
}

void Pipeline::stopAll(std::unique_lock<std::mutex>&) {
  stopped_ = true;
  jobsReady_.notify_all();
  progress_.notify_all();
  for (auto& worker : workers_) worker->turnCame.notify_all();
}

bool Pipeline::isTurnOf(const Job& job) const { return turn_.load() == job.number; }

Pipeline::Job& Pipeline::jobAt(std::uint64_t number) {
  return jobs_[static_cast<std::size_t>(number - firstJob_)];
}

// --- the calling thread ----------------------------------------------------

void Pipeline::report(ScanEvent event) {
  if (stopped_) return;  // after the job that could not be written: never shown
  if (steps_.empty()) return report_.report(event);
  steps_.emplace_back(std::move(event));
  while (steps_.size() > kMaxWaitingSteps) {
    drain();
    if (steps_.size() > kMaxWaitingSteps && !waitForFront()) return;
  }
}

void Pipeline::pack(KeptFile file) {
  const auto listedSize = static_cast<std::uint32_t>(table_.records[file.record].listedSize);
  const std::uint64_t number = jobsHandedOver_++;
  if (!threaded_) {
    Job* job;
    {
      std::unique_lock lock(mutex_);
      job = &jobs_.emplace_back(number, std::move(file), listedSize);
      job->state = Job::State::Compressing;
      job->worker = workers_.front().get();
    }
    steps_.emplace_back(number);
    runJob(*workers_.front(), *job);
    return drain();
  }
  for (;;) {
    drain();
    std::unique_lock lock(mutex_);
    if (stopped_) return;
    if (hasRoom()) {
      jobs_.emplace_back(number, std::move(file), listedSize);
      jobsReady_.notify_one();
      break;
    }
    progress_.wait(
        lock, [this] { return stopped_ || hasRoom() || jobs_.front().state == Job::State::Done; });
  }
  steps_.emplace_back(number);
}

bool Pipeline::hasRoom() const {
  const std::size_t queued = static_cast<std::size_t>(firstJob_ + jobs_.size() - nextToTake_);
  return queued < kQueuedPerWorker * workers_.size() &&
         jobs_.size() < kUnsettledPerWorker * workers_.size();
}

bool Pipeline::mustStop() const { return stopped_; }

bool Pipeline::finish() {
  for (;;) {
    drain();
    if (steps_.empty()) break;
    if (!waitForFront()) {
      drain();  // what came before the job that could not be written
      break;
    }
  }
  {
    std::unique_lock lock(mutex_);
    closed_ = true;
    jobsReady_.notify_all();
  }
  for (auto& worker : workers_) {
    if (worker->thread.joinable()) worker->thread.join();
  }
  if (failure_) std::rethrow_exception(failure_);
  return !streamFailed_;
}

void Pipeline::drain() {
  while (!steps_.empty()) {
    if (auto* event = std::get_if<ScanEvent>(&steps_.front())) {
      report_.report(*event);
      steps_.pop_front();
      continue;
    }
    std::unique_lock lock(mutex_);
    Job& front = jobs_.front();
    if (front.state != Job::State::Done) return;
    const KeptFile file = std::move(front.file);
    const CompressOutcome outcome = front.outcome;
    const std::uint64_t offset = front.offset;
    const std::uint64_t length = front.length;
    jobs_.pop_front();
    ++firstJob_;
    lock.unlock();
    steps_.pop_front();
    if (!settle(file, outcome, offset, length)) return steps_.clear();
  }
}

bool Pipeline::waitForFront() {
  std::unique_lock lock(mutex_);
  progress_.wait(lock, [this] { return stopped_ || jobs_.front().state == Job::State::Done; });
  return !stopped_;
}

bool Pipeline::settle(const KeptFile& file, const CompressOutcome& outcome, std::uint64_t offset,
                      std::uint64_t length) {
  ArchiveEntry& entry = table_.records[file.record];
  const auto leaveOut = [&] {
    entry.leftOut = true;
    --table_.childCountOf(file.parent);
  };
  switch (outcome.status) {
    case CompressOutcome::Packed: break;
    case CompressOutcome::Changed:
      report_.report(ScanError{ScanError::FileChanged, entry.name, {}, 0});
      break;
    case CompressOutcome::ReadFailed:
      leaveOut();
      report_.report(ScanError{ScanError::CannotReadFile, entry.name, outcome.readError, 0});
      return true;
    case CompressOutcome::ZlibFailed:
      leaveOut();
      report_.report(ScanError{ScanError::ZlibFailed, entry.name, {}, outcome.zlibCode});
      return true;
    case CompressOutcome::StreamFailed: return false;
  }
  entry.dataOffset = offset;
  entry.blockLength = length;
  return true;
}

}  // namespace vadero
