#include "archive/job_plan.hpp"

#include <algorithm>
#include <utility>

namespace vadero {
namespace {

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

}  // namespace

bool JobPlan::hasRoom() const {
  return queuedFiles_ < queuedFilesLimit() && unsettled() < jobsLimit();
}

// Woken when the queue is half empty again, not at every job taken.
bool JobPlan::crowded() const {
  return queuedFiles_ > queuedFilesLimit() / 2 || unsettled() >= jobsLimit();
}

void JobPlan::handOver(std::vector<PackMember> files) {
  queuedFiles_ += files.size();
  groups_.emplace_back(std::move(files));
  ++groupsToExamine_;
}

void JobPlan::handOverExamined(std::vector<PackMember> files) {
  queuedFiles_ += files.size();
  makeJobs(std::move(files));
}

JobPlan::Work JobPlan::findWork() const {
  if (groupsToExamine_ > 0 && examining_ < examinersAmong(workers_)) return Work::Examine;
  return choice_.empty() ? Work::None : Work::Compress;
}

PackGroup& JobPlan::startExamining() {
  PackGroup& group = groups_[groups_.size() - groupsToExamine_];
  --groupsToExamine_;
  ++examining_;
  return group;
}

std::uint64_t JobPlan::examined(PackGroup& group) {
  --examining_;
  group.examined = true;
  const std::uint64_t before = turns_.handedOver();
  while (!groups_.empty() && groups_.front().examined) {
    makeJobs(std::move(groups_.front().members));
    groups_.pop_front();
  }
  return turns_.handedOver() - before;
}

// A big file alone, small ones together up to a job's worth, and a file
// bigger than a piece in a job for each piece; files left out take no room in
// a job, but are settled in their place all the same.
void JobPlan::makeJobs(std::vector<PackMember> members) {
  std::vector<PackMember> gathered;
  std::uint64_t size = 0;
  for (PackMember& member : members) {
    const bool small = member.listedSize <= kSmallFile;
    if (member.listedSize > kPieceSize) {
      if (!gathered.empty()) queueJob(std::move(gathered), size);
      gathered.clear();
      size = 0;
      queuePieces(std::move(member));
      continue;
    }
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

// The first piece carries the file, as the file is settled with it; every
// piece holds the file open until it is in the archive. Each piece counts as
// a file queued until a worker takes it.
void JobPlan::queuePieces(PackMember member) {
  const std::uint32_t size = member.listedSize;
  const FileVerdict::Kind kind = member.verdict.kind;
  const auto count =
      static_cast<std::uint32_t>((std::uint64_t{size} + kPieceSize - 1) / kPieceSize);
  auto pieces = std::make_shared<PieceFile>(std::move(member.verdict.input));
  queuedFiles_ += count - 1;
  for (std::uint32_t index = 0; index < count; ++index) {
    PackMember piece;
    if (index == 0) {
      piece = std::move(member);
    } else {
      piece.verdict.kind = kind;
      piece.verdict.size = size;
      piece.listedSize = size;
    }
    piece.pieces = pieces;
    piece.piece = FilePiece{index, count};
    std::vector<PackMember> job;
    job.push_back(std::move(piece));
    queueJob(std::move(job),
             std::min<std::uint64_t>(kPieceSize, size - FilePiece{index, count}.offset()));
  }
}

void JobPlan::queueJob(std::vector<PackMember> members, std::uint64_t size) {
  const std::uint64_t number = turns_.handOver(std::move(members)).number;
  // Up to a job's worth of small files, a job costs its hand-over more than
  // its bytes: those all weigh the same, and go in table order.
  choice_.add(number, size > kBytesPerJob ? size : 0);
}

JobPlan::Taken JobPlan::takeJob() {
  const std::uint64_t first = choice_.first();
  const std::uint64_t number = outOfOrder_ + 1 < workers_ ? choice_.heaviest() : first;
  choice_.remove(number);
  const bool outOfOrder = number != first;
  if (outOfOrder) ++outOfOrder_;
  PackJob& job = turns_.take(number);
  queuedFiles_ -= job.members.size();
  return Taken{job, outOfOrder};
}

void JobPlan::jobFinished(bool outOfOrder) {
  if (outOfOrder) --outOfOrder_;
}

std::size_t JobPlan::queuedFilesLimit() const {
  return std::max(kQueuedFilesPerWorker * workers_, 2 * kFilesPerJob);
}

std::size_t JobPlan::jobsLimit() const { return kJobsPerWorker * workers_; }

}  // namespace vadero
