#include "archive/packer.hpp"

#include <algorithm>
#include <cstring>
#include <exception>
#include <new>
#include <string_view>

#include "platform/file_system.hpp"
#include "platform/interrupt.hpp"
#include "platform/thread.hpp"

namespace vadero {
namespace {

// What a worker may deflate into memory before its job's turn comes: the
// bound on the memory a job waiting for its turn holds, whatever its files'
// sizes.
constexpr std::size_t kWorkBuffer = 1 << 20;
// Files up to this size listed are gathered into jobs of several, up to
// these limits, so that small files do not cost a hand-over each.
constexpr std::uint64_t kSmallFile = 64 * 1024;
constexpr std::size_t kFilesPerJob = 32;
constexpr std::uint64_t kBytesPerJob = 256 * 1024;
// Of the workers, those that may examine groups at once: half. Each file
// examined is opened twice and closed once, and the process's table of
// descriptors is locked for each: with more of them (as measured on eight
// and fifteen cores) the openers wait for one another more than they gain,
// and the fewer workers left compressing fall behind.
std::size_t examinersAmong(std::size_t workers) { return std::max<std::size_t>(workers / 2, 1); }
// Files handed over and not yet taken by a worker, per worker: how far ahead
// of the workers big files can be found and started. The descriptors the
// files hold once examined are bounded on their own.
constexpr std::size_t kQueuedFilesPerWorker = 512;
// Jobs handed over and not yet settled, per worker.
constexpr std::size_t kJobsPerWorker = 256;
// Complete blocks waiting for their turn may hold this much memory, per
// worker, in all; blocks that do not fit wait on disk, or else their worker
// waits for the turn. Small, as the disk takes the rest at little cost.
constexpr std::size_t kParkedBytesPerWorker = 256 << 10;
// Blocks this small are copied for parking before the lock is taken.
constexpr std::size_t kSmallCopy = 64 * 1024;
// A compressing thread's stack. Its deepest calls are zlib's deflate and
// the system calls that read a file or write the archive, whose frames are
// small: under 9 KiB in all, thread-local storage included, whatever the
// level and wherever its blocks wait. A quarter of a MiB leaves ample room,
// where the system's default (8 MiB of address space on Linux) would make a
// thread cost far more than its buffers.
constexpr std::size_t kWorkerStack = 256 << 10;
// What the queues between the walk and the workers may hold, per worker: the
// jobs and the events waiting behind them, names included.
constexpr std::size_t kQueuedBytesPerWorker = 256 << 10;
// The address space a compressing thread takes beyond what one thread needs:
// its stack, its work buffer and compressor, its share of the blocks parked
// in memory and a small block's copy, and the queues' room for it.
constexpr std::uint64_t kWorkerAddressSpace = kWorkerStack + kWorkBuffer + FileCompressor::kMemory +
                                              kParkedBytesPerWorker + kSmallCopy +
                                              kQueuedBytesPerWorker;
// Events that may wait behind a job still being compressed before the walk
// waits too, per worker: enough for the others to keep busy while one big
// file is compressed.
constexpr std::size_t kWaitingStepsPerWorker = 1024;

bool isKept(const CompressOutcome& outcome) {
  return outcome.status == CompressOutcome::Packed || outcome.status == CompressOutcome::Changed;
}

std::string_view asChars(const std::byte* data, std::size_t size) {
  return std::string_view(reinterpret_cast<const char*>(data), size);
}

// Of the descriptors the walk leaves (`walkLeaves`: it keeps as many for its
// way back up), a few go to the archive and the standard streams, one to
// each of `threads` compressing threads, which opens a file it examines for
// reading while it still holds the descriptor that looked at it, and the
// rest to the files held open (each file examined, and the directories they
// were found in) and the scratch files.
std::size_t descriptorsLeft(unsigned threads, std::size_t walkLeaves) {
  const std::size_t reserved = 8 + std::size_t{threads};
  return walkLeaves - std::min(walkLeaves, reserved);
}

// Scratch files: two per worker at most, one it writes and one a job parked
// with it holds, within a quarter of what is left.
std::size_t scratchFilesBudget(unsigned threads, std::size_t walkLeaves) {
  return threads > 1 ? std::min<std::size_t>(2 * std::size_t{threads},
                                             descriptorsLeft(threads, walkLeaves) / 4)
                     : 0;
}

// How many files the pipeline may hold open at once: half of what is left
// beside the scratch files and the parking lot.
std::size_t openFilesBudget(unsigned threads, std::size_t walkLeaves) {
  const std::size_t left = descriptorsLeft(threads, walkLeaves);
  const std::size_t scratchFiles = scratchFilesBudget(threads, walkLeaves) + 1;
  return std::max<std::size_t>((left - std::min(left, scratchFiles)) / 2, 1);
}

// The most threads, up to `asked`, of which each can hold a file of its own
// open within the budget.
unsigned threadsServedByDescriptors(unsigned asked, std::size_t walkLeaves) {
  while (asked > 1 && openFilesBudget(asked, walkLeaves) < asked) --asked;
  return asked;
}

// The most threads, up to `asked`, whose address space fits in half of what
// is left: the other half stays for what one thread needs as well (the walk,
// the table, the report), which a run on more threads must never be short of.
unsigned threadsWithinAddressSpace(unsigned asked, std::optional<std::uint64_t> addressSpace) {
  if (!addressSpace) return asked;
  return static_cast<unsigned>(
      std::min<std::uint64_t>(asked, *addressSpace / 2 / kWorkerAddressSpace));
}

// Where a job's blocks are held before its turn: the first `onDisk` bytes in
// a scratch file from `base` on, and what follows them in memory at `rest`.
struct Held {
  platform::ScratchFile* scratch = nullptr;
  std::uint64_t base = 0;
  std::uint64_t onDisk = 0;
  const std::byte* rest = nullptr;
};

// Writes bytes [from, to) of a job's blocks to the archive. The part on disk
// ends early should the scratch file's room be given back meanwhile.
void writeRange(ArchiveStream& stream, const Held& held, std::uint64_t from, std::uint64_t to) {
  if (from < held.onDisk) {
    const std::uint64_t end = std::min(to, held.onDisk);
    stream.writeFrom(*held.scratch, held.base + from, end - from);
    if (held.scratch->size() == 0) return;  // emptied to make room
    from = end;
  }
  if (from < to) {
    stream.write(asChars(held.rest + (from - held.onDisk), static_cast<std::size_t>(to - from)));
  }
}

// The observer of compressing thread `index`, if there are observers.
FileProgress* observerOf(std::span<FileProgress* const> progress, std::size_t index) {
  return index < progress.size() ? progress[index] : nullptr;
}

}  // namespace

unsigned compressingThreads(unsigned asked, std::size_t walkLeaves,
                            std::optional<std::uint64_t> addressSpace) {
  const unsigned threads = std::min(threadsServedByDescriptors(asked, walkLeaves),
                                    threadsWithinAddressSpace(asked, addressSpace));
  return std::max(threads, 1u);
}

// One file of a job, examined before the job is made. Its block starts
// `start` bytes after the job's first; a file left out has none. A file kept
// stays open until the block is in the archive, in case it must be
// compressed again.
struct Pipeline::Member {
  FoundFile file;
  bool chargesDirectory = false;  // the first of a run found in one directory
  FileVerdict verdict{};
  std::uint32_t listedSize = 0;
  CompressOutcome outcome{CompressOutcome::StreamFailed, {}, 0};  // until compressed
  std::uint64_t start = 0;
  std::uint64_t length = 0;
};

// Files the walk handed over together, in table order: examined by one
// worker, then made into jobs once the groups before them are.
struct Pipeline::Group {
  explicit Group(std::vector<Member> m) : members(std::move(m)) {}
  std::vector<Member> members;
  bool examined = false;
};

// Consecutive files in table order, whose blocks are written one after the
// other. Not under a lock but passed from hand to hand: the walk makes it,
// its worker compresses it, whoever has the turn writes it, and the calling
// thread settles it; each hand-over is made under mutex_, as the job's state
// in turns_ changes.
struct Pipeline::Job {
  Job(std::uint64_t n, std::vector<Member> m) : number(n), members(std::move(m)) {}

  const std::uint64_t number;
  std::vector<Member> members;
  Worker* worker = nullptr;
  // Parked without its bytes, whose room the archive needed: compressed
  // again when its turn comes.
  bool again = false;
  // A parked job's bytes: in memory, in a scratch file of its own, or in the
  // parking lot.
  Buffer parked;
  std::size_t parkedSize = 0;
  std::optional<platform::ScratchFile> spill;
  std::optional<ParkingLot::Place> inLot;
  std::uint64_t offset = 0;  // where its first block went
};

struct Pipeline::Worker final : platform::ThreadBody {
  Worker(Pipeline& owner, int level, bool buffered, FileProgress* progress)
      : pipeline(owner),
        compressor(level, progress),
        buffer(buffered ? new std::byte[kWorkBuffer] : nullptr) {}

  void run() noexcept override { pipeline.work(*this); }

  Pipeline& pipeline;
  FileCompressor compressor;
  Buffer buffer;
  // Where the buffer goes when it fills before the job's turn; opened when
  // first needed, and handed on with a job parked in it. Set only by its
  // worker, under mutex_, which whoever gives back the room of every scratch
  // file holds to look at it; the worker reads its own without the lock.
  std::optional<platform::ScratchFile> scratch;
  // What the scratch file held had its room given back for the archive. An
  // atomic: set by the one giving the room back, and looked at by the worker
  // at each piece of output, without the lock.
  std::atomic<bool> spillLost = false;
  std::condition_variable turnCame;
  std::optional<platform::Thread> thread;
  bool outOfOrder = false;  // its job was taken before an earlier one queued; under mutex_
};

// Where a job's blocks go: the worker's buffer until the job's turn comes,
// then the archive itself. A buffer that fills before then goes on to scratch
// space, where there is some, so that a big file need not wait for the ones
// before it; else the worker waits for the turn. Once the job has the turn it
// keeps it until it is finished, since no later block can be written before
// these.
class Pipeline::JobOutput final : public BlockOutput {
 public:
  JobOutput(Pipeline& pipeline, Job& job, Worker& worker)
      : pipeline_(pipeline), job_(job), worker_(worker), buffer_(worker.buffer.get()) {}

  // Empty, too, once the bytes spilled were given back: the job starts over.
  std::span<std::byte> freeSpace() override {
    if (pipeline_.stopped_.load()) return {};
    if (!streaming_ && pipeline_.isTurnOf(job_) && !takeTurn()) return {};
    if (streaming_) return pipeline_.stream_.freeSpace();
    if (lost()) return {};
    if (used_ < kWorkBuffer) return std::span(buffer_ + used_, kWorkBuffer - used_);
    if (spill()) return std::span(buffer_, kWorkBuffer);
    platform::MutexLock lock(pipeline_.mutex_);
    const bool turnCame = pipeline_.waitForTurn(job_);
    lock.unlock();
    if (!turnCame) return {};
    if (!takeTurn()) return {};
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

  // Moves what the buffer holds to scratch space. False, and nothing moved,
  // where there is none or it cannot be written.
  bool spill() {
    if (used_ == 0) return true;
    platform::ScratchFile* scratch = spillRefused_ ? nullptr : pipeline_.scratchOf(worker_);
    if (!scratch || !pipeline_.appendToScratch(*scratch, std::span(buffer_, used_))) {
      spillRefused_ = true;  // the job waits for its turn instead
      return false;
    }
    spilled_ += used_;
    used_ = 0;
    return true;
  }

  // Whether the bytes spilled so far had their room given back.
  bool lost() const { return spilled_ > 0 && worker_.spillLost.load(); }

  // Only while the job has the turn: what was held goes first, file by file,
  // so that a failed write is the same file's as with one thread. False,
  // with what it wrote taken back, where the archive filled the disk and
  // the rest of what was held had its room given back meanwhile.
  bool startStreaming() {
    start_ = pipeline_.stream_.position();
    streaming_ = true;
    platform::ScratchFile* scratch = worker_.scratch ? &*worker_.scratch : nullptr;
    const Held held{scratch, 0, spilled_, buffer_};
    for (std::size_t i = 0; i <= current_; ++i) {
      const std::uint64_t from = job_.members[i].start;
      const std::uint64_t to = i < current_ ? from + job_.members[i].length : written_;
      writeRange(pipeline_.stream_, held, from, to);
      if (lost()) {
        pipeline_.stream_.rewindTo(start_);
        streaming_ = false;
        return false;
      }
      if (pipeline_.stream_.failed()) {
        job_.members[i].outcome.status = CompressOutcome::StreamFailed;
        break;
      }
    }
    if (scratch) scratch->forgetFrom(0);
    used_ = 0;
    spilled_ = 0;
    return true;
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
    } else if (start >= spilled_) {
      used_ = static_cast<std::size_t>(start - spilled_);
    } else {
      pipeline_.forgetScratchFrom(*worker_.scratch, start);
      spilled_ = start;
      used_ = 0;
    }
    written_ = start;
  }

  bool streaming() const { return streaming_; }
  std::size_t used() const { return used_; }
  std::uint64_t spilled() const { return spilled_; }
  std::uint64_t start() const { return start_; }
  std::uint64_t written() const { return written_; }

 private:
  // Starts streaming, unless what was spilled is lost.
  bool takeTurn() { return !lost() && startStreaming(); }

  Pipeline& pipeline_;
  Job& job_;
  Worker& worker_;
  std::byte* buffer_;
  // Before streaming, the job's first bytes are in the scratch file and
  // those after them in the buffer.
  std::uint64_t spilled_ = 0;
  std::size_t used_ = 0;
  std::uint64_t written_ = 0;  // by the job in all
  std::size_t current_ = 0;
  bool streaming_ = false;
  bool spillRefused_ = false;
  std::uint64_t start_ = 0;  // where the job's first block went
};

Pipeline::Pipeline(PendingTable& table, ArchiveStream& stream, ScanReport& report, int level,
                   unsigned threads, std::span<FileProgress* const> progress)
    : table_(table), stream_(stream), report_(report), budget_(0, 0), lot_([&stream] {
        return stream.openScratch();
      }) {
  const std::size_t walkLeaves = platform::anchorBudget();
  threads = compressingThreads(threads, walkLeaves, platform::addressSpaceLeft());
  budget_ = WaitingBudget(0, scratchFilesBudget(threads, walkLeaves));
  openFilesBudget_ = openFilesBudget(threads, walkLeaves);
  if (threads > 1) {
    // The files examined ahead of the workers stay open, thousands of them:
    // room for them all while this thread is still alone, as a table grown
    // under the workers would hold up the walk and every worker each time.
    platform::reserveDescriptors(descriptorsLeft(threads, walkLeaves));
    startWorkers(threads, level, progress);
  }
  if (workers_.empty()) {
    workers_.push_back(std::make_unique<Worker>(*this, level, false, observerOf(progress, 0)));
  }
  // Called by whoever has the turn, as only it writes to the stream; set
  // and taken away while no worker writes.
  if (threaded_) stream_.whenFull([this] { return giveBackScratchRoom(); });
}

Pipeline::~Pipeline() {
  {
    platform::MutexLock lock(mutex_);
    closed_ = true;
    stopAll();
  }
  for (auto& worker : workers_) worker->thread.reset();
  // Once no worker can be writing, as the one with the turn calls it.
  stream_.whenFull({});
}

void Pipeline::startWorkers(unsigned count, int level, std::span<FileProgress* const> progress) {
  // Each with its memory before it starts, as many as memory allows: fewer
  // threads pack the same archive, where a run that gave up would not.
  try {
    for (unsigned i = 0; i < count; ++i) {
      auto worker = std::make_unique<Worker>(*this, level, true, observerOf(progress, i));
      if (!worker->compressor.ready()) break;
      workers_.push_back(std::move(worker));
    }
  } catch (const std::bad_alloc&) {
  }
  if (workers_.size() < 2) return workers_.clear();  // the calling thread alone does better
  setWorkers(workers_.size());
  // Started with the interrupt signals held back, which they inherit, so that
  // the handler that removes the temporary archive runs on this thread.
  platform::InterruptsHeldForNewThreads held;
  std::size_t started = 0;
  for (; started < workers_.size(); ++started) {
    Worker& worker = *workers_[started];
    auto thread = platform::Thread::start(kWorkerStack, worker);
    if (!thread) break;  // the system would start no more: the ones started do the work
    worker.thread.emplace(std::move(thread.value()));
  }
  setWorkers(started);
  threaded_ = !workers_.empty();
}

void Pipeline::setWorkers(std::size_t count) {
  // The workers started may look at how many there are already.
  platform::MutexLock lock(mutex_);
  workers_.resize(count);
  budget_.setMemory(kParkedBytesPerWorker * count);
}

// --- the workers -----------------------------------------------------------

void Pipeline::work(Worker& self) {
  platform::MutexLock lock(mutex_);
  try {
    while (Job* job = takeJob(self)) {
      runJob(self, *job);
      if (self.outOfOrder) {
        self.outOfOrder = false;
        --outOfOrder_;
      }
    }
  } catch (...) {
    // Carried to the calling thread, which rethrows it once every worker is
    // stopped. The lock is held here again: it is only given up for a scope.
    if (!failure_) failure_ = std::current_exception();
    stopAll();
  }
}

// Groups first, as examining them is quick and finds the big files early.
Pipeline::Job* Pipeline::takeJob(Worker& self) {
  for (;;) {
    ++idleWorkers_;
    while (!stopped_ && !closed_ && !mayExamine() && choice_.empty()) mutex_.wait(jobsReady_);
    --idleWorkers_;
    if (stopped_) return nullptr;
    if (!mayExamine()) break;
    ++examining_;
    examineNextGroup();
    --examining_;
  }
  if (choice_.empty()) return nullptr;
  // Out of table order only while another worker is left for the job whose
  // turn it is: the ones out of order may have to wait for their turns.
  const std::uint64_t first = choice_.first();
  const std::uint64_t number = outOfOrder_ + 1 < workers_.size() ? choice_.heaviest() : first;
  choice_.remove(number);
  self.outOfOrder = number != first;
  if (self.outOfOrder) ++outOfOrder_;
  Job& job = turns_.take(number);
  job.worker = &self;
  queuedFiles_ -= job.members.size();
  if (mainWaiting_ && queuedFiles_ <= queuedFilesLimit() / 2) progress_.notify_one();
  return &job;
}

void Pipeline::examineNextGroup() {
  Group& group = groups_[groups_.size() - groupsToExamine_];
  --groupsToExamine_;
  {
    platform::MutexUnlock unlocked(mutex_);
    for (Member& member : group.members) examine(member);
  }
  group.examined = true;
  const std::uint64_t before = turns_.handedOver();
  while (!groups_.empty() && groups_.front().examined) {
    makeJobs(std::move(groups_.front().members));
    groups_.pop_front();
  }
  // This worker takes one of the jobs made, unless it examines more; the
  // others wake for the rest.
  const std::uint64_t made = turns_.handedOver() - before;
  const std::uint64_t mine = groupsToExamine_ > 0 ? 0 : 1;
  for (std::uint64_t woken = mine; woken < made && woken < mine + idleWorkers_; ++woken) {
    jobsReady_.notify_one();
  }
}

// A big file alone, small ones together up to a job's worth; files left out
// take no room in a job, but are settled in their place all the same.
void Pipeline::makeJobs(std::vector<Member> members) {
  std::vector<Member> gathered;
  std::uint64_t size = 0;
  for (Member& member : members) {
    const bool small = member.listedSize <= kSmallFile;
    if (!gathered.empty() && (!small || size + member.listedSize > kBytesPerJob)) {
      queueJob(std::move(gathered), size);
      gathered.clear();
      size = 0;
    }
    size += member.listedSize;
    gathered.push_back(std::move(member));
    if (!small) {
      queueJob(std::move(gathered), size);
      gathered.clear();
      size = 0;
    }
  }
  if (!gathered.empty()) queueJob(std::move(gathered), size);
}

void Pipeline::queueJob(std::vector<Member> members, std::uint64_t size) {
  const std::uint64_t number = turns_.handOver(std::move(members)).number;
  // Up to a job's worth of small files, a job costs its hand-over more than
  // its bytes: those all weigh the same, and go in table order.
  choice_.add(number, size > kBytesPerJob ? size : 0);
}

bool Pipeline::mayExamine() const {
  return groupsToExamine_ > 0 && examining_ < examinersAmong(workers_.size());
}

std::size_t Pipeline::unsettled() const { return turns_.unsettled() + groups_.size(); }

void Pipeline::runJob(Worker& self, Job& job) {
  JobOutput output(*this, job, self);
  bool lost = false;
  bool spilled = false;
  Buffer copy;
  {
    platform::MutexUnlock unlocked(mutex_);
    compressMembers(self.compressor, job, output, false);
    lost = output.lost();
    if (!lost && output.streaming()) {
      job.offset = output.start();
      closeFiles(job);
    } else if (!lost && output.spilled() > 0) {
      // Gone to scratch space already: parked there, whole, if there is room.
      spilled = output.spill();
    } else if (!lost) {
      copy = smallCopy(self, output.used());
    }
  }
  if (lost) {
    if (!stopped_) startOver(self, job);
    return;
  }
  if (!output.streaming()) {
    const bool turnCame = output.spilled() > 0 ? holdOnDisk(self, job, output, spilled)
                                               : holdInMemory(self, job, output, std::move(copy));
    if (!turnCame) return;
    platform::MutexUnlock unlocked(mutex_);
    if (output.startStreaming()) {
      job.offset = output.start();
    } else {
      compressInTurn(self, job);
    }
    closeFiles(job);
  }
  passTurn(self, &job);
}

void Pipeline::compressMembers(FileCompressor& compressor, Job& job, JobOutput& output,
                               bool again) {
  for (std::size_t i = 0; i < job.members.size(); ++i) {
    Member& member = job.members[i];
    output.beginMember(i);
    if (member.verdict.kind != FileVerdict::Kept) continue;  // left out: no block
    CompressOutcome outcome{CompressOutcome::ReadFailed, {}, Z_OK};
    platform::InputFile& input = *member.verdict.input;
    if (auto rewound = again ? input.rewind() : platform::Result<void>(); !rewound) {
      outcome.readError = rewound.error();
    } else {
      outcome = compressor.compressFile(member.listedSize, input, output);
    }
    if (output.lost()) return;  // started over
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
}

void Pipeline::startOver(Worker& self, Job& job) {
  if (!isTurnOf(job)) {
    job.again = true;
    turns_.park(job.number);
    return;
  }
  {
    platform::MutexUnlock unlocked(mutex_);
    compressInTurn(self, job);
    closeFiles(job);
  }
  passTurn(self, &job);
}

void Pipeline::compressInTurn(Worker& self, Job& job) {
  JobOutput output(*this, job, self);
  compressMembers(self.compressor, job, output, true);
  if (!output.streaming()) output.startStreaming();
  job.offset = output.start();
}

Pipeline::Buffer Pipeline::smallCopy(Worker& self, std::size_t size) {
  Buffer copy;
  if (size > 0 && size <= kSmallCopy) {
    copy.reset(new (std::nothrow) std::byte[size]);
    if (copy) std::memcpy(copy.get(), self.buffer.get(), size);
  }
  return copy;
}

bool Pipeline::holdInMemory(Worker& self, Job& job, JobOutput& output, Buffer copy) {
  const std::size_t size = output.used();
  if (stopped_) return false;  // abandoned
  if (isTurnOf(job)) return true;
  if (size == 0) {
    turns_.park(job.number);
    return false;
  }
  // Without memory for its copy, a block goes on as one the budget has no
  // room for.
  if (budget_.takeMemory(size)) {
    if (copy) {
      job.parked = std::move(copy);
      job.parkedSize = size;
      turns_.park(job.number);
      return false;
    }
    if (park(self, job, self.buffer.get(), size)) return false;
  }
  std::optional<ParkingLot::Place> parkedAt;
  {
    platform::MutexUnlock unlocked(mutex_);
    parkedAt = parkInLot(self.buffer.get(), size);
  }
  if (stopped_) return false;
  // Should the lot's room have been given back meanwhile, the block is
  // still in the buffer.
  if (!parkedAt || scratchClosed_) return isTurnOf(job) || waitForTurn(job);
  job.inLot = parkedAt;
  job.parkedSize = size;
  if (!isTurnOf(job)) {
    turns_.park(job.number);
    return false;
  }
  // The turn came while the block was parked: no one else writes it now,
  // and taking it from the lot gives its room back.
  writeParkedNow(self, job);
  return false;
}

bool Pipeline::holdOnDisk(Worker& self, Job& job, JobOutput& output, bool spilled) {
  // Parked on disk, whole, where the rest followed the bytes spilled there;
  // else the worker waits for the turn. Either way, the bytes spilled may
  // have had their room given back meanwhile.
  if (stopped_) return false;
  if (!spilled && !output.lost() && !waitForTurn(job)) return false;
  if (output.lost()) {
    startOver(self, job);
    return false;
  }
  if (isTurnOf(job)) return true;
  job.spill = std::move(self.scratch);
  self.scratch.reset();
  turns_.park(job.number);
  return false;
}

void Pipeline::writeParkedNow(Worker& self, Job& job) {
  {
    platform::MutexUnlock unlocked(mutex_);
    writeParked(self, job);
    closeFiles(job);
  }
  passTurn(self, &job);
}

std::optional<ParkingLot::Place> Pipeline::parkInLot(const std::byte* block, std::size_t size) {
  platform::SharedLock gate(scratchGate_);
  if (scratchClosed_) return std::nullopt;
  platform::MutexLock lock(lotMutex_);
  return lot_.park(std::span(block, size));
}

platform::ScratchFile* Pipeline::scratchOf(Worker& self) {
  if (self.scratch) return &*self.scratch;
  {
    platform::MutexLock lock(mutex_);
    if (scratchClosed_ || !budget_.takeScratchFile()) return nullptr;
  }
  auto opened = stream_.openScratch();
  // Under the lock, as whoever gives back the room of every scratch file
  // looks at the workers' there.
  platform::MutexLock lock(mutex_);
  if (opened) return &self.scratch.emplace(std::move(opened.value()));
  // Where none can be made, none is tried again.
  budget_.scratchFileRefused();
  return nullptr;
}

bool Pipeline::appendToScratch(platform::ScratchFile& scratch, std::span<const std::byte> bytes) {
  platform::SharedLock gate(scratchGate_);
  return !scratchClosed_ && scratch.append(bytes);
}

void Pipeline::forgetScratchFrom(platform::ScratchFile& scratch, std::uint64_t length) {
  platform::SharedLock gate(scratchGate_);
  scratch.forgetFrom(length);
}

bool Pipeline::giveBackScratchRoom() {
  // Nothing goes into a scratch file meanwhile, nor ever after.
  platform::ExclusiveLock gate(scratchGate_);
  if (scratchClosed_) return false;
  scratchClosed_ = true;
  platform::MutexLock lock(mutex_);
  // The lot's blocks are all parked jobs', or in their workers' buffers
  // still: the block being written was read out whole before.
  {
    platform::MutexLock lot(lotMutex_);
    lot_.close();
  }
  // Even the bytes of the job being written, which then starts over where
  // its block began, so that the disk holds what one thread's would. The
  // writer, on this thread, keeps its scratch file, emptied.
  for (std::uint64_t n = turns_.turn(); n < turns_.handedOver(); ++n) {
    Job& job = turns_.at(n);
    if (turns_.stateOf(n) != Turns::State::Parked || (!job.spill && !job.inLot)) continue;
    if (job.spill && turns_.isTurnOf(n)) {
      job.spill->forgetFrom(0);
    } else if (job.spill) {
      budget_.giveScratchFile();
      job.spill.reset();
    }
    job.inLot.reset();
    job.again = true;
  }
  for (auto& worker : workers_) {
    if (!worker->scratch) continue;
    worker->scratch->forgetFrom(0);
    worker->spillLost = true;
  }
  return true;
}

bool Pipeline::park(Worker& self, Job& job, const std::byte* block, std::size_t size) {
  Buffer copy;
  {
    platform::MutexUnlock unlocked(mutex_);
    copy.reset(new (std::nothrow) std::byte[size]);
    if (copy) std::memcpy(copy.get(), block, size);
  }
  if (!copy) {
    budget_.giveMemory(size);
    return false;
  }
  if (stopped_) return true;
  job.parked = std::move(copy);
  job.parkedSize = size;
  if (!isTurnOf(job)) {
    turns_.park(job.number);
    return true;
  }
  // The turn came while the block was copied: no one else writes it now.
  writeParkedNow(self, job);
  return true;
}

bool Pipeline::waitForTurn(Job& job) {
  while (!stopped_ && !isTurnOf(job)) mutex_.wait(job.worker->turnCame);
  return !stopped_;
}

void Pipeline::writeParked(Worker& self, Job& job) {
  job.offset = stream_.position();
  Held held{nullptr, 0, 0, job.parked.get()};
  if (job.spill) held = Held{&*job.spill, 0, job.spill->size(), nullptr};
  if (job.inLot) {
    // Out of the lot whole before any of it reaches the archive, so that,
    // should the archive fill the disk, none of it takes room there.
    takeFromLot(job, self.buffer.get());
    held = Held{nullptr, 0, 0, self.buffer.get()};
  }
  // File by file, so that a failed write is the same file's as with one thread.
  for (Member& member : job.members) {
    if (!isKept(member.outcome)) continue;
    writeRange(stream_, held, member.start, member.start + member.length);
    if (job.again) {
      // The archive filled the disk, and the rest had its room given back.
      stream_.rewindTo(job.offset);
      return compressInTurn(self, job);
    }
    if (stream_.failed()) {
      member.outcome.status = CompressOutcome::StreamFailed;
      return;
    }
  }
}

void Pipeline::takeFromLot(Job& job, std::byte* into) {
  const auto read = lot_.take(*job.inLot, std::span(into, job.parkedSize));
  job.inLot.reset();
  if (!read) stream_.fail(read.error());
}

// Its blocks are in the archive: its files are read no more.
void Pipeline::closeFiles(Job& job) {
  for (Member& member : job.members) member.verdict.input.reset();
}

void Pipeline::passTurn(Worker& self, Job* job) {
  for (;;) {
    turns_.done(job->number);
    if (mainWaiting_ && turns_.isFirst(job->number)) progress_.notify_one();
    if (stream_.failed()) {
      streamFailed_ = true;
      return stopAll();
    }
    if (stopped_) return;
    if (job->parked) {
      budget_.giveMemory(job->parkedSize);
      job->parked.reset();
    }
    if (job->spill) {
      budget_.giveScratchFile();
      job->spill.reset();
    }
    const auto passed = turns_.passTurn();
    turn_.store(turns_.turn());
    switch (passed.state) {
      case Turns::State::Compressing: return passed.job->worker->turnCame.notify_one();
      case Turns::State::Parked: break;
      default: return;  // its worker finds the turn when it starts, if it is handed over
    }
    Job& next = *passed.job;
    // Complete already, or to be compressed again: written here, with the
    // lock released, and so on along the jobs that are complete.
    {
      platform::MutexUnlock unlocked(mutex_);
      if (next.again) {
        compressInTurn(self, next);
      } else if (next.parked || next.spill || next.inLot) {
        writeParked(self, next);
      }
      closeFiles(next);
    }
    job = &next;
  }
}

void Pipeline::stopAll() {
  stopped_ = true;
  jobsReady_.notify_all();
  progress_.notify_all();
  for (auto& worker : workers_) worker->turnCame.notify_all();
}

bool Pipeline::isTurnOf(const Job& job) const { return turn_.load() == job.number; }

// --- the calling thread ----------------------------------------------------

void Pipeline::report(ScanEvent event) {
  if (stopped_) return;  // after the file that could not be written: never shown
  if (steps_.empty()) return report_.report(event);
  steps_.emplace_back(std::move(event));
  const std::size_t mostWaiting =
      std::max<std::size_t>(kWaitingStepsPerWorker * workers_.size(), 4096);
  while (steps_.size() > mostWaiting) {
    drain();
    if (steps_.size() > mostWaiting && !waitForFront()) return;
  }
}

void Pipeline::pack(FoundFile file) {
  if (!threaded_) return packInline(std::move(file));
  if (stopped_) return;
  // Each file stays open until it is settled, once examined, and so does the
  // directory it was found in: within the budget, the walk waits for the
  // oldest to be done rather than run the process out of descriptors, which
  // would stop the run.
  const bool newRun = file.directory != lastDirectory_;
  const std::size_t cost = newRun ? 2 : 1;
  while (openFiles_ > 0 && openFiles_ + directoriesHeld_ + cost > openFilesBudget_) {
    handOver();
    {
      platform::MutexLock lock(mutex_);
      waitWhile([this]() REQUIRES(mutex_) { return unsettled() > 0; });
      if (stopped_) return;
    }
    drain();
  }
  ++openFiles_;
  Member& member = gathering_.emplace_back(Member{std::move(file)});
  if (newRun) {
    ++directoriesHeld_;
    lastDirectory_ = member.file.directory;
    member.chargesDirectory = true;
  }
  steps_.emplace_back(Part{});
  if (gathering_.size() == kFilesPerJob) handOver();
}

void Pipeline::packInline(FoundFile file) {
  std::vector<Member> members;
  examine(members.emplace_back(Member{std::move(file)}));
  steps_.emplace_back(Part{});
  {
    platform::MutexLock lock(mutex_);
    const std::uint64_t number = turns_.handOver(std::move(members)).number;
    Job& job = turns_.take(number);
    job.worker = workers_.front().get();
    runJob(*workers_.front(), job);
  }
  drain();
}

void Pipeline::examine(Member& member) {
  member.verdict = examineFile(member.file, true);
  if (member.verdict.kind == FileVerdict::Kept) {
    member.listedSize = static_cast<std::uint32_t>(member.verdict.size);  // larger ones are refused
  }
}

// What is done is collected under the same lock, which the workers need
// more than this thread does.
void Pipeline::handOver() {
  if (gathering_.empty()) return;
  for (bool handed = false; !handed;) {
    {
      platform::MutexLock lock(mutex_);
      takeDone();
      if (stopped_) break;  // the files are never examined
      if (queuedFiles_ < queuedFilesLimit() && unsettled() < jobsLimit()) {
        queuedFiles_ += gathering_.size();
        groups_.emplace_back(std::move(gathering_));
        ++groupsToExamine_;
        if (idleWorkers_ > 0) jobsReady_.notify_one();
        handed = true;
      } else {
        // Woken when the queue is half empty again, not at every job taken.
        waitWhile([this]() REQUIRES(mutex_) {
          return queuedFiles_ > queuedFilesLimit() / 2 || unsettled() >= jobsLimit();
        });
        takeDone();
      }
    }
    drain(false);
  }
  gathering_.clear();
}

std::size_t Pipeline::queuedFilesLimit() const {
  return std::max(kQueuedFilesPerWorker * workers_.size(), 2 * kFilesPerJob);
}

std::size_t Pipeline::jobsLimit() const { return kJobsPerWorker * workers_.size(); }

template <class Predicate>
void Pipeline::waitWhile(Predicate busy) {
  mainWaiting_ = true;
  while (!stopped_ && !turns_.frontDone() && busy()) {
    mutex_.wait(progress_);
  }
  mainWaiting_ = false;
}

bool Pipeline::mustStop() const { return stopped_ || report_.lost(); }

// A run's directory is no longer held for it once the next run's first file
// is settled, as all of its own files are then.
void Pipeline::releaseDescriptors(const Settled& done) {
  --openFiles_;
  if (!done.chargesDirectory) return;
  if (settledARun_) --directoriesHeld_;
  settledARun_ = true;
}

// A shortage of the process's own (descriptors, memory) would leave out one
// file after another: the run stops instead, so that an archive short of them
// never replaces a good one.
bool Pipeline::stopForShortage() {
  exhausted_ = true;
  platform::MutexLock lock(mutex_);
  stopAll();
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
    platform::MutexLock lock(mutex_);
    closed_ = true;
    jobsReady_.notify_all();
  }
  for (auto& worker : workers_) worker->thread.reset();
  platform::MutexLock lock(mutex_);
  if (failure_) std::rethrow_exception(failure_);
  return !streamFailed_;
}

void Pipeline::drain(bool collect) {
  while (!steps_.empty()) {
    if (auto* event = std::get_if<ScanEvent>(&steps_.front())) {
      report_.report(*event);
      steps_.pop_front();
      continue;
    }
    if (settled_.empty() && (!collect || !collectDone())) return;
    const bool settled = settle(settled_.front());
    settled_.pop_front();
    steps_.pop_front();
    if (!settled) {
      settled_.clear();
      return steps_.clear();
    }
  }
}

bool Pipeline::collectDone() {
  platform::MutexLock lock(mutex_);
  takeDone();
  return !settled_.empty();
}

// All the jobs done at the front at once, under one lock.
void Pipeline::takeDone() {
  turns_.settleDone([this](Job& job) {
    for (Member& member : job.members) {
      settled_.push_back(Settled{std::move(member.file), member.chargesDirectory,
                                 std::move(member.verdict), member.outcome,
                                 job.offset + member.start, member.length});
    }
  });
}

bool Pipeline::waitForFront() {
  handOver();
  platform::MutexLock lock(mutex_);
  waitWhile([] { return true; });
  return !stopped_;
}

bool Pipeline::settle(const Settled& done) {
  if (threaded_) releaseDescriptors(done);
  const CompressOutcome& outcome = done.outcome;
  PendingRecord& entry = table_.records[done.file.record];
  const auto leaveOut = [&] {
    entry.leftOut = true;
    --table_.childCountOf(done.file.parent);
  };
  reportVerdict(done.file.name, done.verdict, report_);
  if (done.verdict.kind != FileVerdict::Kept) {
    leaveOut();
    return !isShortage(done.verdict) || stopForShortage();
  }
  entry.listedSize = static_cast<std::uint32_t>(done.verdict.size);
  switch (outcome.status) {
    case CompressOutcome::Packed: break;
    case CompressOutcome::Changed:
      report_.report(ScanError{ScanError::FileChanged, std::string(entry.name), {}, 0});
      break;
    case CompressOutcome::ReadFailed:
      leaveOut();
      report_.report(
          ScanError{ScanError::CannotReadFile, std::string(entry.name), outcome.readError, 0});
      return !outcome.readError.outOfResources() || stopForShortage();
    case CompressOutcome::ZlibFailed:
      leaveOut();
      report_.report(
          ScanError{ScanError::ZlibFailed, std::string(entry.name), {}, outcome.zlibCode});
      // Without memory for zlib no later file could be packed either.
      return outcome.zlibCode != Z_MEM_ERROR || stopForShortage();
    case CompressOutcome::StreamFailed: return false;
  }
  entry.dataOffset = done.offset;
  entry.blockLength = done.length;
  return true;
}

}  // namespace vadero
