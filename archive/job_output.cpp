#include "archive/job_output.hpp"

#include <stdexcept>
#include <string_view>

#include "archive/job_plan.hpp"
#include "archive/pack_budget.hpp"

namespace vadero {
namespace {

std::string_view asChars(const std::byte* data, std::size_t size) {
  return std::string_view(reinterpret_cast<const char*>(data), size);
}

// Every job's blocks fit a worker's buffer before its turn: a file or a piece
// of up to kPieceSize bytes by the buffer's own reckoning, and a job of small
// files, each at most in stored blocks with its prefix, header and check.
static_assert(JobPlan::kBytesPerJob +
                  JobPlan::kFilesPerJob *
                      (packing::blockBound(JobPlan::kSmallFile) - JobPlan::kSmallFile) <=
              packing::kWorkBuffer);

// What a fault of the packer's says, should the buffer ever be outgrown: no
// message of the program's, as no input can bring it about.
constexpr char kOutgrown[] = "a job's blocks outgrew its worker's buffer before its turn";

}  // namespace

void writeHeld(ArchiveStream& stream, const std::byte* held, std::uint64_t from, std::uint64_t to) {
  stream.write(asChars(held + from, static_cast<std::size_t>(to - from)));
}

std::span<std::byte> JobOutput::freeSpace() {
  if (turn_.stopped()) return {};
  if (!streaming_ && turn_.isTurnOf(job_)) startStreaming();
  if (streaming_) return stream_.freeSpace();
  if (used_ < space_.capacity) return std::span(buffer_ + used_, space_.capacity - used_);
  throw std::logic_error(kOutgrown);
}

void JobOutput::startStreaming() {
  start_ = stream_.position();
  streaming_ = true;
  for (std::size_t i = 0; i <= current_; ++i) {
    const std::uint64_t from = job_.members[i].start;
    const std::uint64_t to = i < current_ ? from + job_.members[i].length : written_;
    writeHeld(stream_, buffer_, from, to);
    if (stream_.failed()) {
      job_.members[i].outcome.status = CompressOutcome::StreamFailed;
      break;
    }
  }
  used_ = 0;
}

void JobOutput::dropMember() {
  const std::uint64_t start = job_.members[current_].start;
  if (streaming_) {
    stream_.rewindTo(start_ + start);
  } else {
    used_ = static_cast<std::size_t>(start);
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
