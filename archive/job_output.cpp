#include "archive/job_output.hpp"

#include <algorithm>
#include <string_view>

#include "archive/pack_budget.hpp"

namespace vadero {
namespace {

std::string_view asChars(const std::byte* data, std::size_t size) {
  return std::string_view(reinterpret_cast<const char*>(data), size);
}

}  // namespace

void writeHeld(ArchiveStream& stream, const HeldBytes& held, std::uint64_t from, std::uint64_t to) {
  if (from < held.onDisk) {
    const std::uint64_t end = std::min(to, held.onDisk);
    stream.writeFrom(*held.scratch, from, end - from);
    if (held.scratch->size() == 0) return;  // emptied to make room
    from = end;
  }
  if (from < to) {
    stream.write(asChars(held.rest + (from - held.onDisk), static_cast<std::size_t>(to - from)));
  }
}

std::span<std::byte> JobOutput::freeSpace() {
  const std::size_t capacity = space_.capacity;
  if (turn_.stopped()) return {};
  if (!streaming_ && turn_.isTurnOf(job_) && !takeTurn()) return {};
  if (streaming_) return stream_.freeSpace();
  if (lost()) return {};
  if (used_ < capacity) return std::span(buffer_ + used_, capacity - used_);
  if (spill()) return std::span(buffer_, capacity);
  if (!turn_.waitForTurn(job_)) return {};
  if (!takeTurn()) return {};
  return stream_.freeSpace();
}

bool JobOutput::spill() {
  if (used_ == 0) return true;
  platform::ScratchSpace* scratch = spillRefused_ ? nullptr : turn_.scratch();
  if (!scratch || !room_.append(*scratch, std::span(buffer_, used_))) {
    spillRefused_ = true;  // the job waits for its turn instead
    return false;
  }
  spilled_ += used_;
  used_ = 0;
  return true;
}

bool JobOutput::startStreaming() {
  start_ = stream_.position();
  streaming_ = true;
  platform::ScratchSpace* scratch = space_.scratch.get();
  const HeldBytes held{scratch, spilled_, buffer_};
  for (std::size_t i = 0; i <= current_; ++i) {
    const std::uint64_t from = job_.members[i].start;
    const std::uint64_t to = i < current_ ? from + job_.members[i].length : written_;
    writeHeld(stream_, held, from, to);
    if (lost()) {
      stream_.rewindTo(start_);
      streaming_ = false;
      return false;
    }
    if (stream_.failed()) {
      job_.members[i].outcome.status = CompressOutcome::StreamFailed;
      break;
    }
  }
  if (scratch) scratch->forgetFrom(0);
  used_ = 0;
  spilled_ = 0;
  return true;
}

void JobOutput::dropMember() {
  const std::uint64_t start = job_.members[current_].start;
  if (streaming_) {
    stream_.rewindTo(start_ + start);
  } else if (start >= spilled_) {
    used_ = static_cast<std::size_t>(start - spilled_);
  } else {
    room_.forgetFrom(*space_.scratch, start);
    spilled_ = start;
    used_ = 0;
  }
  written_ = start;
}

namespace {

CompressOutcome compressMember(FileCompressor& compressor, PackMember& member, JobOutput& output) {
  if (!member.pieces)
    return compressor.compressFile(member.listedSize, *member.verdict.input, output);
  auto file = member.pieces->open();
  if (!file) return {CompressOutcome::ReadFailed, file.error()};
  return compressor.compressPiece(member.listedSize, member.piece, member.primed, *file.value(),
                                  output, member.checks);
}

}  // namespace

void compressJob(FileCompressor& compressor, PackJob& job, JobOutput& output,
                 const ArchiveStream& stream) {
  for (std::size_t i = 0; i < job.members.size(); ++i) {
    PackMember& member = job.members[i];
    output.beginMember(i);
    if (member.verdict.kind != FileVerdict::Kept) continue;  // left out: no block
    CompressOutcome outcome = compressMember(compressor, member, output);
    if (output.lost()) return;  // started over
    if (output.streaming() && stream.failed()) outcome.status = CompressOutcome::StreamFailed;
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

}  // namespace vadero
