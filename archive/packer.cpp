#include "archive/packer.hpp"

#include <algorithm>
#include <string>
#include <utility>

namespace vadero {
namespace {

// Events that may wait behind a job still being compressed before the walk
// waits too, per worker: enough for the others to keep busy while one big
// file is compressed.
constexpr std::size_t kWaitingStepsPerWorker = 1024;

}  // namespace

Packer::Packer(PendingTable& table, ArchiveStream& stream, ScanReport& report, int level,
               const PackBudget& budget, std::span<FileProgress* const> progress)
    : table_(table),
      report_(report),
      workers_(stream, level, budget, progress),
      openFilesBudget_(budget.openFiles) {}

void Packer::report(ScanEvent event) {
  if (workers_.stopped()) return;  // after the file that could not be written: never shown
  if (steps_.empty()) return report_.report(event);
  steps_.emplace_back(std::move(event));
  const std::size_t mostWaiting =
      std::max<std::size_t>(kWaitingStepsPerWorker * workers_.count(), 4096);
  while (steps_.size() > mostWaiting) {
    drain();
    if (steps_.size() > mostWaiting && !waitForFront()) return;
  }
}

void Packer::pack(FoundFile file) {
  if (!workers_.threaded()) return packInline(std::move(file));
  if (workers_.stopped()) return;
  // Each file stays open until it is settled, once examined, and so does the
  // directory it was found in: within the budget, the walk waits for the
  // oldest to be done rather than run the process out of descriptors, which
  // would stop the run.
  const bool newRun = file.directory != lastDirectory_;
  const std::size_t cost = newRun ? 2 : 1;
  while (openFiles_ > 0 && openFiles_ + directoriesHeld_ + cost > openFilesBudget_) {
    handOver();
    if (!workers_.waitForFront(true)) return;
    drain();
  }
  ++openFiles_;
  PackMember& member = gathering_.emplace_back(PackMember{std::move(file)});
  if (newRun) {
    ++directoriesHeld_;
    lastDirectory_ = member.file.directory;
    member.chargesDirectory = true;
  }
  steps_.emplace_back(Part{});
  if (gathering_.size() == JobPlan::kFilesPerJob) handOver();
}

void Packer::packInline(FoundFile file) {
  std::vector<PackMember> members;
  examine(members.emplace_back(PackMember{std::move(file)}));
  steps_.emplace_back(Part{});
  workers_.packInline(std::move(members));
  drain();
}

void Packer::handOver() {
  if (gathering_.empty()) return;
  for (bool handed = false; !handed;) {
    const PackWorkers::Offer offered = workers_.offer(gathering_, settled_);
    if (offered == PackWorkers::Offer::Stopped) break;
    handed = offered == PackWorkers::Offer::Handed;
    drain(false);
  }
  gathering_.clear();
}

bool Packer::mustStop() const { return workers_.stopped() || report_.lost(); }

// A run's directory is no longer held for it once the next run's first file
// is settled, as all of its own files are then.
void Packer::releaseDescriptors(const SettledFile& done) {
  --openFiles_;
  if (!done.chargesDirectory) return;
  if (settledARun_) --directoriesHeld_;
  settledARun_ = true;
}

// A shortage of the process's own (descriptors, memory) would leave out one
// file after another: the run stops instead, so that an archive short of them
// never replaces a good one.
bool Packer::stopForShortage() {
  exhausted_ = true;
  workers_.stop();
  return false;
}

bool Packer::finish() {
  handOver();
  for (;;) {
    drain();
    if (steps_.empty()) break;
    if (!waitForFront()) {
      drain();  // what came before the file that could not be written
      break;
    }
  }
  return workers_.finish();
}

void Packer::drain(bool collect) {
  while (!steps_.empty()) {
    if (auto* event = std::get_if<ScanEvent>(&steps_.front())) {
      report_.report(*event);
      steps_.pop_front();
      continue;
    }
    if (settled_.empty() && (!collect || !workers_.collectDone(settled_))) return;
    const bool settled = settle(settled_.front());
    settled_.pop_front();
    steps_.pop_front();
    if (!settled) {
      settled_.clear();
      return steps_.clear();
    }
  }
}

bool Packer::waitForFront() {
  handOver();
  return workers_.waitForFront(false);
}

bool Packer::settle(const SettledFile& done) {
  if (workers_.threaded()) releaseDescriptors(done);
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
