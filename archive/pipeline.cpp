#include "archive/pipeline.hpp"

#include <algorithm>
#include <cstring>
#include <exception>
#include <new>
#include <string_view>
#include <system_error>
#include <thread>

#include "platform/file_system.hpp"
#include "platform/interrupt.hpp"

namespace vadero {
namespace {

// What a worker may deflate before its job's turn comes: the bound on what a
// job waiting for its turn holds, whatever its files' sizes.
constexpr std::size_t kWorkBuffer = 1 << 20;
// Files up to this size listed are gathered into jobs of several, up to
// these limits, so that small files do not cost a hand-over each.
constexpr std::uint64_t kSmallFile = 64 * 1024;
constexpr std::size_t kFilesPerJob = 8;
constexpr std::uint64_t kBytesPerJob = 256 * 1024;
// Files handed over and not yet taken by a worker, per worker. Each is open,
// as is each file of the jobs being compressed, so that with kFilesPerJob
// this bounds the descriptors.
constexpr std::size_t kQueuedFilesPerWorker = 2;
// Jobs handed over and not yet settled, per worker.
constexpr std::size_t kJobsPerWorker = 64;
// Complete blocks waiting for their turn may hold this much, per worker, in
// all; a worker whose blocks do not fit waits for its turn instead.
constexpr std::size_t kParkedBytesPerWorker = 1 << 20;
// Blocks this small are copied for parking before the lock is taken.
constexpr std::size_t kSmallCopy = 64 * 1024;
// Events that may wait behind a job still being compressed before the walk
// waits too.
constexpr std::size_t kMaxWaitingSteps = 4096;

bool isKept(const CompressOutcome& outcome) {
  return outcome.status == CompressOutcome::Packed || outcome.status == CompressOutcome::Changed;
}

std::string_view asChars(const std::byte* data, std::size_t size) {
  return std::string_view(reinterpret_cast<const char*>(data), size);
}

bool isFileFound(const ScanEvent& event) {
  const auto* entry = std::get_if<EntryFound>(&event);
  return entry && !entry->isDirectory;
}

// How many files the pipeline may hold open at once: half of what the walk
// leaves (it keeps up to half of the descriptors for its way back up), less a
// few for the archive, the standard streams and the file being looked at, and
// one for each of `threads` compressing threads, which opens the file it
// packs for reading while it still holds the one the walk looked at.
std::size_t openFilesBudget(unsigned threads) {
  const std::size_t reserved = 8 + std::size_t{threads};
  const std::size_t left = platform::anchorBudget();
  return std::max<std::size_t>((left - std::min(left, reserved)) / 2, 1);
}

// The observer of compressing thread `index`, if there are observers.
FileProgress* observerOf(std::span<FileProgress* const> progress, std::size_t index) {
  return index < progress.size() ? progress[index] : nullptr;
}

}  // namespace

// One file of a job. Its block starts `start` bytes after the job's first.
struct Pipeline::Member {
  KeptFile file;
  std::uint32_t listedSize = 0;
  CompressOutcome outcome{CompressOutcome::StreamFailed, {}, 0};  // until compressed
  std::uint64_t start = 0;
  std::uint64_t length = 0;
};

// Consecutive files in table order, whose blocks are written one after the
// other.
struct Pipeline::Job {
  enum class State {
    Queued,       // waits for a worker
    Compressing,  // a worker has it
    Parked,       // complete before its turn: whoever has the turn writes it
    Done,         // written, or left out; ready to be settled
  };

  Job(std::uint64_t n, std::vector<Member> m) : number(n), members(std::move(m)) {}

  const std::uint64_t number;
  std::vector<Member> members;
  State state = State::Queued;
  Worker* worker = nullptr;
  Buffer parked;  // a parked job's bytes
  std::size_t parkedSize = 0;
  std::uint64_t offset = 0;  // where its first block went
};

struct Pipeline::Worker {
  Worker(int level, bool buffered, FileProgress* progress)
      : compressor(level, progress), buffer(buffered ? new std::byte[kWorkBuffer] : nullptr) {}

  FileCompressor compressor;
  Buffer buffer;
  std::condition_variable turnCame;
  std::thread thread;
};

// Where a job's blocks go: the worker's buffer until the job's turn comes,
// then the archive itself. Once it has the turn it keeps it until the job is
// finished, since no later block can be written before these.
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
    written_ += n;
  }

  // Only while the job has the turn: what was buffered goes first, file by
  // file, so that a failed write is the same file's as with one thread.
  void startStreaming() {
    start_ = pipeline_.stream_.position();
    streaming_ = true;
    for (std::size_t i = 0; i <= current_; ++i) {
      const std::uint64_t from = job_.members[i].start;
      const std::uint64_t to = i < current_ ? from + job_.members[i].length : used_;
      pipeline_.stream_.write(asChars(buffer_ + from, static_cast<std::size_t>(to - from)));
      if (pipeline_.stream_.failed()) {
        job_.members[i].outcome.status = CompressOutcome::StreamFailed;
        break;
      }
    }
    used_ = 0;
  }

  // The next file begins.
  void beginMember(std::size_t index) {
    current_ = index;
    job_.members[index].start = written_;
  }
  // Drops what was written since the current file began.
  void dropMember() {
    const std::uint64_t start = job_.members[current_].start;
    if (streaming_) {
      pipeline_.stream_.rewindTo(start_ + start);
    } else {
      used_ = static_cast<std::size_t>(start);
    }
    written_ = start;
  }

  bool streaming() const { return streaming_; }
  std::size_t used() const { return used_; }
  std::uint64_t written() const { return written_; }
  std::uint64_t start() const { return start_; }

 private:
  Pipeline& pipeline_;
  Job& job_;
  std::byte* buffer_;
  std::size_t used_ = 0;       // in the buffer, before streaming
  std::uint64_t written_ = 0;  // by the job in all
  std::size_t current_ = 0;
  bool streaming_ = false;
  std::uint64_t start_ = 0;  // where the job's first block went
};

Pipeline::Pipeline(PendingTable& table, ArchiveStream& stream, ScanReport& report, int level,
                   unsigned threads, std::span<FileProgress* const> progress)
    : table_(table), stream_(stream), report_(report), openFilesBudget_(openFilesBudget(threads)) {
  if (threads > 1) startWorkers(threads, level, progress);
  if (workers_.empty()) {
    workers_.push_back(std::make_unique<Worker>(level, false, observerOf(progress, 0)));
  }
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

void Pipeline::startWorkers(unsigned count, int level, std::span<FileProgress* const> progress) {
  // As many as memory allows: fewer threads pack the same archive, where a
  // run that gave up would not.
  try {
    for (unsigned i = 0; i < count; ++i) {
      auto worker = std::make_unique<Worker>(level, true, observerOf(progress, i));
      if (!worker->compressor.ready()) break;
      workers_.push_back(std::move(worker));
    }
  } catch (const std::bad_alloc&) {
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

// --- the workers -----------------------------------------------------------

void Pipeline::work(Worker& self) {
  std::unique_lock lock(mutex_, std::defer_lock);
  try {
    lock.lock();
    while (Job* job = takeJob(self, lock)) {
      lock.unlock();
      runJob(self, *job, lock);
    }
  } catch (...) {
    // Carried to the calling thread, which rethrows it once every worker is
    // stopped.
    if (!lock.owns_lock()) lock.lock();
    if (!failure_) failure_ = std::current_exception();
    stopAll(lock);
  }
}

Pipeline::Job* Pipeline::takeJob(Worker& self, std::unique_lock<std::mutex>& lock) {
  const auto handedOver = [this] { return firstJob_ + jobs_.size(); };
  ++idleWorkers_;
  jobsReady_.wait(lock, [&] { return stopped_ || closed_ || nextToTake_ < handedOver(); });
  --idleWorkers_;
  if (stopped_ || nextToTake_ == handedOver()) return nullptr;
  Job& job = jobAt(nextToTake_++);
  job.state = Job::State::Compressing;
  job.worker = &self;
  queuedFiles_ -= job.members.size();
  if (mainWaiting_ && queuedFiles_ <= queuedFilesLimit() / 2) progress_.notify_one();
  return &job;
}

void Pipeline::runJob(Worker& self, Job& job, std::unique_lock<std::mutex>& lock) {
  JobOutput output(*this, job, self.buffer.get());
  for (std::size_t i = 0; i < job.members.size(); ++i) {
    Member& member = job.members[i];
    output.beginMember(i);
    CompressOutcome outcome;
    {
      // Closed as soon as it is read.
      platform::InputFile input = std::move(member.file.input);
      outcome = self.compressor.compressFile(member.listedSize, input, output);
    }
    if (output.streaming() && stream_.failed()) outcome.status = CompressOutcome::StreamFailed;
    if (outcome.status == CompressOutcome::StreamFailed) {
      // The rest of the job is abandoned.
      member.outcome = outcome;
      break;
    }
    if (!isKept(outcome)) output.dropMember();
    member.outcome = outcome;
    member.length = output.written() - member.start;
  }
  finishJob(self, job, output, lock);
}

void Pipeline::finishJob(Worker& self, Job& job, JobOutput& output,
                         std::unique_lock<std::mutex>& lock) {
  if (!output.streaming()) {
    const std::size_t size = output.used();
    // A small block is copied before the lock is taken, in case it is parked.
    Buffer copy;
    if (size > 0 && size <= kSmallCopy) {
      copy.reset(new std::byte[size]);
      std::memcpy(copy.get(), self.buffer.get(), size);
    }
    lock.lock();
    if (stopped_) return;  // abandoned
    if (!isTurnOf(job)) {
      if (size == 0) {
        job.state = Job::State::Parked;
        return;
      }
      if (parkedBytes_ + size <= kParkedBytesPerWorker * workers_.size()) {
        if (!copy) return park(job, self.buffer.get(), size, lock);
        parkedBytes_ += size;
        job.parked = std::move(copy);
        job.parkedSize = size;
        job.state = Job::State::Parked;
        return;
      }
      if (!waitForTurn(job, lock)) return;
    }
    lock.unlock();
    output.startStreaming();
  }
  job.offset = output.start();
  passTurn(&job, lock);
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
  writeParked(job);
  passTurn(&job, lock);
}

bool Pipeline::waitForTurn(Job& job, std::unique_lock<std::mutex>& lock) {
  job.worker->turnCame.wait(lock, [this, &job] { return stopped_ || isTurnOf(job); });
  return !stopped_;
}

void Pipeline::writeParked(Job& job) {
  job.offset = stream_.position();
  // File by file, so that a failed write is the same file's as with one thread.
  for (Member& member : job.members) {
    if (!isKept(member.outcome)) continue;
    stream_.write(
        asChars(job.parked.get() + member.start, static_cast<std::size_t>(member.length)));
    if (stream_.failed()) {
      member.outcome.status = CompressOutcome::StreamFailed;
      return;
    }
  }
}

void Pipeline::passTurn(Job* job, std::unique_lock<std::mutex>& lock) {
  lock.lock();
  for (;;) {
    job->state = Job::State::Done;
    if (mainWaiting_ && job->number == firstJob_) progress_.notify_one();
    if (stream_.failed()) {
      streamFailed_ = true;
      return stopAll(lock);
    }
    if (stopped_) return;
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
    if (next.parked) writeParked(next);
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
  if (stopped_) return;  // after the file that could not be written: never shown
  // Files gathered wait no longer once the walk turns to something else.
  if (!isFileFound(event)) handOver();
  if (steps_.empty()) return report_.report(event);
  steps_.emplace_back(std::move(event));
  while (steps_.size() > kMaxWaitingSteps) {
    drain();
    if (steps_.size() > kMaxWaitingSteps && !waitForFront()) return;
  }
}

void Pipeline::pack(KeptFile file) {
  const auto listedSize = static_cast<std::uint32_t>(table_.records[file.record].listedSize);
  if (!threaded_) return packInline(std::move(file), listedSize);
  if (stopped_) return;
  // Each file stays open until it is settled: within the budget, the walk
  // waits for the oldest to be done rather than run the process out of
  // descriptors, which would stop the run.
  while (openFiles_ >= openFilesBudget_) {
    handOver();
    {
      std::unique_lock lock(mutex_);
      waitWhile(lock, [this] { return !jobs_.empty(); });
      if (stopped_) return;
    }
    drain();
  }
  ++openFiles_;
  const bool small = listedSize <= kSmallFile;
  if (!small || gatheredSize_ + listedSize > kBytesPerJob) handOver();
  gathering_.push_back(Member{std::move(file), listedSize});
  gatheredSize_ += listedSize;
  steps_.emplace_back(Part{});
  if (!small || gathering_.size() == kFilesPerJob) handOver();
}

void Pipeline::packInline(KeptFile file, std::uint32_t listedSize) {
  std::vector<Member> members;
  members.push_back(Member{std::move(file), listedSize});
  Job* job;
  {
    std::unique_lock lock(mutex_);
    job = &jobs_.emplace_back(jobsHandedOver_++, std::move(members));
    job->state = Job::State::Compressing;
    job->worker = workers_.front().get();
  }
  steps_.emplace_back(Part{});
  std::unique_lock lock(mutex_, std::defer_lock);
  runJob(*workers_.front(), *job, lock);
  lock.unlock();
  drain();
}

void Pipeline::handOver() {
  if (gathering_.empty()) return;
  for (;;) {
    drain();
    std::unique_lock lock(mutex_);
    if (stopped_) {
      gathering_.clear();  // the files are closed unread
      break;
    }
    if (queuedFiles_ < queuedFilesLimit() && jobs_.size() < jobsLimit()) {
      queuedFiles_ += gathering_.size();
      jobs_.emplace_back(jobsHandedOver_++, std::move(gathering_));
      if (idleWorkers_ > 0) jobsReady_.notify_one();
      break;
    }
    // Woken when the queue is half empty again, not at every job taken.
    waitWhile(lock, [this] {
      return queuedFiles_ > queuedFilesLimit() / 2 || jobs_.size() >= jobsLimit();
    });
  }
  gathering_.clear();
  gatheredSize_ = 0;
}

std::size_t Pipeline::queuedFilesLimit() const {
  return std::max(kQueuedFilesPerWorker * workers_.size(), 2 * kFilesPerJob);
}

std::size_t Pipeline::jobsLimit() const { return kJobsPerWorker * workers_.size(); }

template <class Predicate>
void Pipeline::waitWhile(std::unique_lock<std::mutex>& lock, Predicate busy) {
  mainWaiting_ = true;
  progress_.wait(lock, [&] {
    return stopped_ || (!jobs_.empty() && jobs_.front().state == Job::State::Done) || !busy();
  });
  mainWaiting_ = false;
}

bool Pipeline::mustStop() const { return stopped_ || report_.lost(); }

// A shortage of the process's own (descriptors, memory) would leave out one
// file after another: the run stops instead, so that an archive short of them
// never replaces a good one.
bool Pipeline::stopForShortage() {
  exhausted_ = true;
  std::unique_lock lock(mutex_);
  stopAll(lock);
  return false;
}

bool Pipeline::finish() {
  handOver();
  for (;;) {
    drain();
    if (steps_.empty()) break;
    if (!waitForFront()) {
      drain();  // what came before the file that could not be written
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
    if (settled_.empty() && !collectDone()) return;
    const Settled done = std::move(settled_.front());
    settled_.pop_front();
    steps_.pop_front();
    if (!settle(done)) {
      settled_.clear();
      return steps_.clear();
    }
  }
}

bool Pipeline::collectDone() {
  // All the jobs done at the front at once, under one lock.
  std::unique_lock lock(mutex_);
  while (!jobs_.empty() && jobs_.front().state == Job::State::Done) {
    Job& front = jobs_.front();
    for (Member& member : front.members) {
      settled_.push_back(Settled{std::move(member.file), member.outcome,
                                 front.offset + member.start, member.length});
    }
    jobs_.pop_front();
    ++firstJob_;
  }
  return !settled_.empty();
}

bool Pipeline::waitForFront() {
  handOver();
  std::unique_lock lock(mutex_);
  waitWhile(lock, [] { return true; });
  return !stopped_;
}

bool Pipeline::settle(const Settled& done) {
  if (threaded_) --openFiles_;
  const CompressOutcome& outcome = done.outcome;
  ArchiveEntry& entry = table_.records[done.file.record];
  const auto leaveOut = [&] {
    entry.leftOut = true;
    --table_.childCountOf(done.file.parent);
  };
  switch (outcome.status) {
    case CompressOutcome::Packed: break;
    case CompressOutcome::Changed:
      report_.report(ScanError{ScanError::FileChanged, entry.name, {}, 0});
      break;
    case CompressOutcome::ReadFailed:
      leaveOut();
      report_.report(ScanError{ScanError::CannotReadFile, entry.name, outcome.readError, 0});
      return !outcome.readError.outOfResources() || stopForShortage();
    case CompressOutcome::ZlibFailed:
      leaveOut();
      report_.report(ScanError{ScanError::ZlibFailed, entry.name, {}, outcome.zlibCode});
      // Without memory for zlib no later file could be packed either.
      return outcome.zlibCode != Z_MEM_ERROR || stopForShortage();
    case CompressOutcome::StreamFailed: return false;
  }
  entry.dataOffset = done.offset;
  entry.blockLength = done.length;
  return true;
}

}  // namespace vadero
