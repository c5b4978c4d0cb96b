// What the packer's threads pass from hand to hand: the files the walk hands
// over, in groups, and the jobs made of them. None is under a lock of its
// own: each field says who sets it and who reads it, and each hand-over is
// made under the workers' lock, as the job's state in the plan changes.
#pragma once

#include <cstddef>
#include <cstdint>
#include <memory>
#include <optional>
#include <utility>
#include <vector>

#include "archive/compressor.hpp"
#include "archive/waiting_room.hpp"
#include "archive/walk.hpp"
#include "platform/file_system.hpp"
#include "platform/mutex.hpp"

namespace vadero {

class PackWorker;
using BlockBuffer = std::unique_ptr<std::byte[]>;

// What the pieces of a file bigger than kPieceSize share, each a job of its
// own: the file, opened for reading once and read by each piece at its own
// offset, and what whoever writes the pieces, in table order, carries from
// one to the next. Each job holds it until its piece is in the archive.
class PieceFile {
 public:
  explicit PieceFile(platform::OpenedReader input) : input_(std::move(input)) {}

  // The file, opened for reading by the first piece that asks; the error of
  // that opening for every piece.
  platform::Result<platform::FileReader*> open() EXCLUDES(mutex_) {
    platform::MutexLock lock(mutex_);
    if (!opened_) opened_ = input_->openForReading();
    if (!*opened_) return opened_->error();
    return &*input_;
  }

  // Set and read only by whoever writes the file's pieces, one after the
  // other, each in its turn: the turn passed on orders them.
  std::uint64_t blockStart = 0;  // where the file's block begins in the archive
  std::uint32_t adler = 1;       // of the pieces written
  std::uint32_t endsWith = 1;    // the last piece written's PieceChecks::endsWith
  bool leftOut = false;          // a piece could not be packed: none of the file stays

 private:
  platform::Mutex mutex_;
  platform::OpenedReader input_ GUARDED_BY(mutex_);
  std::optional<platform::Result<void>> opened_ GUARDED_BY(mutex_);
};

// One file of a job, examined before the job is made. Its block starts
// `start` bytes after the job's first; a file left out has none. A file kept
// stays open until the block is in the archive, in case it must be
// compressed again.
struct PackMember {
  // Set by the calling thread as it hands the file over.
  FoundFile file;
  bool chargesDirectory = false;  // the first of a run found in one directory
  // Set by the worker that examines its group; read by the one that
  // compresses its job, and by the calling thread as it settles the file.
  FileVerdict verdict{};
  std::uint32_t listedSize = 0;
  // Set by whoever compresses the job (its worker, or the one with the turn
  // when it starts over); read as the file is settled.
  CompressOutcome outcome{CompressOutcome::StreamFailed, {}, 0};  // until compressed
  std::uint64_t start = 0;
  std::uint64_t length = 0;
  // A piece of a big file (see PieceFile): set as the job is made, under the
  // lock; then, like outcome, by whoever compresses it. `primed`: with the
  // bytes before it, unless those turned out not to be what the piece
  // before it deflated.
  std::shared_ptr<PieceFile> pieces{};
  FilePiece piece{};
  bool primed = true;
  PieceChecks checks{};
};

// Files the walk handed over together, in table order: examined by one
// worker, then made into jobs once the groups before them are.
struct PackGroup {
  explicit PackGroup(std::vector<PackMember> m) : members(std::move(m)) {}
  std::vector<PackMember> members;
  bool examined = false;  // set by its examiner, under the lock
};

// Consecutive files in table order, whose blocks are written one after the
// other: its worker compresses it, whoever has the turn writes it, and the
// calling thread settles it.
struct PackJob {
  PackJob(std::uint64_t n, std::vector<PackMember> m) : number(n), members(std::move(m)) {}

  const std::uint64_t number;
  std::vector<PackMember> members;
  // Set as a worker takes it, under the lock; read by whoever passes the
  // turn on to it, to wake it.
  PackWorker* worker = nullptr;
  // Parked without its bytes, whose room the archive needed: compressed
  // again when its turn comes. Set by whoever gives the room back, under the
  // lock, or by its worker as it parks it; read by whoever has the turn.
  bool again = false;
  // A parked job's bytes: in memory, or in the parking lot. Set by its
  // worker before it parks the job, under the lock; then read, and let go
  // of, by whoever has the turn.
  BlockBuffer parked;
  std::size_t parkedSize = 0;
  std::optional<ParkingLot::Place> inLot;
  // Where its first block went: set by whoever writes it, read as it is
  // settled.
  std::uint64_t offset = 0;
};

// A file done, as the calling thread takes it over to settle it.
struct SettledFile {
  FoundFile file;
  bool chargesDirectory = false;
  FileVerdict verdict;
  CompressOutcome outcome;
  std::uint64_t offset = 0;
  std::uint64_t length = 0;
};

// Looks at a member's file and opens it.
inline void examine(PackMember& member) {
  member.verdict = examineFile(member.file, true);
  if (member.verdict.kind == FileVerdict::Kept) {
    member.listedSize = static_cast<std::uint32_t>(member.verdict.size);  // larger ones are refused
  }
}

// Whether a file compressed keeps its block.
inline bool isKept(const CompressOutcome& outcome) {
  return outcome.status == CompressOutcome::Packed || outcome.status == CompressOutcome::Changed;
}

}  // namespace vadero
