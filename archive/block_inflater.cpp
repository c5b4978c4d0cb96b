/*
 * Inflates one data block, checks it against its size prefix and puts any fault into words.
 * inflate brackets the work with progress calls; inflateBlock checks the block's bounds, reads the
 * prefix and tries a small block whole with libdeflate. Whatever that attempt does not accept goes
 * through zlib piece by piece, and the zlib loop decides the verdict. An inflater keeps its
 * read-ahead, output buffer and decompressors from block to block, so it can serve only one call
 * at a time.
 */
#include "archive/block_inflater.hpp"

#include <libdeflate.h>
#include <zlib.h>

#include <algorithm>

#include "archive/archive.hpp"
#include "archive/format.hpp"
#include "archive/lenient_streams.hpp"
#include "text/counted.hpp"

namespace vadero {

std::string describeBlock(const BlockOutcome& outcome) {
  const std::string declared = std::to_string(outcome.declaredSize);
  switch (outcome.status) {
    case BlockStatus::Sound: return "";
    case BlockStatus::OutsideRegion: return "the block lies outside the data region";
    case BlockStatus::Overlaps: return "the block overlaps another entry's block";
    case BlockStatus::ShorterThanPrefix: return "the block is shorter than its size prefix";
    case BlockStatus::PastEndOfFile: return "the block runs past the end of the archive";
    case BlockStatus::ReadFailed: return "cannot be read: " + outcome.error.text();
    case BlockStatus::Broken: return "the stream is broken: " + outcome.zlibText;
    case BlockStatus::EndsEarly:
      return "the stream ends " + counted(outcome.unusedBytes, "byte", "bytes") +
             " before the block does";
    case BlockStatus::CutShort: return "the stream is cut short at the end of the block";
    case BlockStatus::LongerThanPrefix: return "it inflates to more than its size " + declared;
    case BlockStatus::ShorterOutput:
      return "it inflates to " + std::to_string(outcome.inflatedSize) + " bytes, not its size " +
             declared;
    case BlockStatus::SinkFailed: return "cannot be written: " + outcome.error.text();
    case BlockStatus::ZlibFailed: return "zlib failed: " + outcome.zlibText;
  }
  return "";
}

// For a status that needs no details: the outcome's other fields keep their defaults, so a reason
// that quotes sizes or error texts would show those.
std::string describeBlock(BlockStatus status) {
  BlockOutcome outcome;
  outcome.status = status;
  return describeBlock(outcome);
}

// Expects an outcome whose status is still Sound, and changes it only on a misfit. The offset is
// compared with archiveSize - storedSize because adding offset and length could wrap: in an
// archive of 100 bytes, a block of 30 at offset 80 fails, as 80 is more than 70.
bool blockFitsArchive(BlockOutcome& outcome, std::uint64_t archiveSize, std::uint64_t offset,
                      std::uint64_t storedSize) {
  if (storedSize < kBlockPrefixSize) {
    outcome.status = BlockStatus::ShorterThanPrefix;
  } else if (storedSize > archiveSize || offset > archiveSize - storedSize) {
    outcome.status = BlockStatus::PastEndOfFile;
  }
  return outcome.status == BlockStatus::Sound;
}

// Bytes left after the stream's end are reported before a wrong size, so a block with both faults
// is described as ending early.
void settleStreamEnd(BlockOutcome& outcome, std::uint64_t unused) {
  outcome.unusedBytes = unused;
  if (unused > 0) {
    outcome.status = BlockStatus::EndsEarly;
  } else if (outcome.inflatedSize != outcome.declaredSize) {
    outcome.status = BlockStatus::ShorterOutput;
  }
}

void failForZlib(BlockOutcome& outcome, int result, const char* message) {
  // Want of memory says nothing about the block, so it is kept apart from a broken stream.
  if (result == Z_MEM_ERROR) {
    outcome.status = BlockStatus::ZlibFailed;
    outcome.zlibText = "out of memory";
    return;
  }
  outcome.status = BlockStatus::Broken;
  outcome.zlibText = result == Z_NEED_DICT ? "it needs a preset dictionary"
                     : message != nullptr  ? message
                                           : "zlib returned code " + std::to_string(result);
}

// What an inflater reuses between blocks. The output buffer holds kPieceSize bytes, the largest
// declared size that inflateWhole is called for.
struct BlockInflater::State {
  explicit State(ByteSource& source)
      : input(source, kWholeBlock, kChunkSize), whole(libdeflate_alloc_decompressor()) {}

  z_stream stream{};
  bool initialised = false;
  ReadAhead input;
  std::unique_ptr<unsigned char[]> output{new unsigned char[kPieceSize]};
  // Without it, where it had no memory, every block goes through zlib.
  libdeflate_decompressor* whole;

  ~State() {
    // zlib's state exists only once inflateInit has succeeded; libdeflate's free function accepts
    // null.
    if (initialised) inflateEnd(&stream);
    libdeflate_free_decompressor(whole);
  }
  // A copy would release the same zlib and libdeflate memory twice.
  State(const State&) = delete;
  State& operator=(const State&) = delete;

  // Ready for a new stream; false when zlib cannot have its memory.
  bool reset() {
    // A reset keeps the memory zlib already has, so inflateInit succeeds at most once for each
    // inflater.
    if (initialised) return inflateReset(&stream) == Z_OK;
    initialised = inflateInit(&stream) == Z_OK;
    return initialised;
  }
};

BlockInflater::BlockInflater(ByteSource& source)
    : source_(source), state_(std::make_unique<State>(source)) {}
BlockInflater::~BlockInflater() = default;

bool BlockInflater::holds(std::uint64_t offset) const { return state_->input.holds(offset); }

// Tells three cases apart: an error when the read fails, an empty optional when fewer than four
// bytes are there, otherwise the declared size.
platform::Result<std::optional<std::uint32_t>> readSizePrefix(ByteSource& source,
                                                              std::uint64_t offset) {
  unsigned char prefix[kBlockPrefixSize];
  auto got = source.readAt(offset, prefix);
  if (!got) return got.error();
  if (got.value() < kBlockPrefixSize) return std::optional<std::uint32_t>();
  return std::optional<std::uint32_t>(readLittleEndian32(prefix));
}

// Gives the same three answers as readSizePrefix, but reads through the inflater's own read-ahead.
platform::Result<std::optional<std::uint32_t>> BlockInflater::sizePrefix(std::uint64_t offset) {
  auto prefix = state_->input.bytesAt(offset, kBlockPrefixSize);
  if (!prefix) return prefix.error();
  if (prefix->size() < kBlockPrefixSize) return std::optional<std::uint32_t>();
  return std::optional<std::uint32_t>(readLittleEndian32(prefix->data()));
}

// The observer is held for this call alone, and fileFinished follows fileStarted however the block
// turns out.
BlockOutcome BlockInflater::inflate(std::uint64_t offset, std::uint64_t storedSize, BlockSink* sink,
                                    FileProgress* progress) {
  progress_ = progress;
  if (progress_) progress_->fileStarted(storedSize);
  const BlockOutcome outcome = inflateBlock(offset, storedSize, sink);
  if (progress_) progress_->fileFinished();
  progress_ = nullptr;
  return outcome;
}

// No result means that zlib must do the block from its start, not that the block is bad. The
// outcome is taken by value, so a failed attempt leaves the caller's as it was. Needs storedSize
// to be at least the prefix's four bytes, which blockFitsArchive has ensured.
std::optional<BlockOutcome> BlockInflater::inflateWhole(std::uint64_t offset,
                                                        std::uint64_t storedSize,
                                                        BlockOutcome outcome, BlockSink* sink) {
  State& state = *state_;
  const std::size_t size = static_cast<std::size_t>(storedSize) - kBlockPrefixSize;
  auto bytes = state.input.bytesAt(offset + kBlockPrefixSize, size);
  if (!bytes || bytes->size() < size || !libdeflateJudgesAsZlib(bytes.value())) return std::nullopt;
  unsigned char* const room = sink != nullptr ? sink->room(outcome.declaredSize) : nullptr;
  std::size_t used = 0;
  std::size_t produced = 0;
  // The declared size is the output limit, so a stream that holds more fails here and zlib then
  // reports it as LongerThanPrefix.
  const libdeflate_result result = libdeflate_zlib_decompress_ex(
      state.whole, bytes->data(), size, room ? room : state.output.get(), outcome.declaredSize,
      &used, &produced);
  // Exactly the size prefix's worth, the stream ending with the block, its
  // Adler-32 checked.
  if (result != LIBDEFLATE_SUCCESS || used != size || produced != outcome.declaredSize) {
    return std::nullopt;
  }
  // Told only after success: after a failed attempt the zlib loop reports these same bytes, and
  // they would count twice.
  if (progress_) progress_->bytesRead(size);
  outcome.inflatedSize = produced;
  // took and accept are called only for a result already checked in full, so the fallback never
  // repeats output to the sink.
  if (room != nullptr) {
    sink->took(produced);
  } else if (produced > 0 && sink != nullptr) {
    if (auto accepted = sink->accept(std::span(state.output.get(), produced)); !accepted) {
      outcome.status = BlockStatus::SinkFailed;
      outcome.error = accepted.error();
    }
  }
  return outcome;
}

BlockOutcome BlockInflater::inflateBlock(std::uint64_t offset, std::uint64_t storedSize,
                                         BlockSink* sink) {
  BlockOutcome outcome;
  if (!blockFitsArchive(outcome, source_.size(), offset, storedSize)) return outcome;
  State& state = *state_;
  auto prefix = state.input.bytesAt(offset, kBlockPrefixSize);
  if (!prefix || prefix->size() < kBlockPrefixSize) {
    outcome.status = prefix ? BlockStatus::PastEndOfFile : BlockStatus::ReadFailed;
    outcome.error = prefix.error();
    return outcome;
  }
  outcome.declaredSize = readLittleEndian32(prefix->data());
  if (progress_) progress_->bytesRead(kBlockPrefixSize);
  // Both limits matter: a few stored bytes can declare a huge size, and a small declared size can
  // come with a long block.
  if (state.whole && outcome.declaredSize <= kPieceSize && storedSize <= kWholeBlock) {
    if (auto whole = inflateWhole(offset, storedSize, outcome, sink)) return *whole;
  }
  z_stream& stream = state.stream;
  // zlib fails to start only for want of memory.
  if (!state.reset()) {
    failForZlib(outcome, Z_MEM_ERROR, nullptr);
    return outcome;
  }

  std::uint64_t position = offset + kBlockPrefixSize;
  std::uint64_t remaining = storedSize - kBlockPrefixSize;
  // Straight into the sink's room while the size prefix's worth lasts; past
  // it, into the buffer, where any byte at all is one too many.
  unsigned char* const room = sink != nullptr ? sink->room(outcome.declaredSize) : nullptr;
  // The last block may have stopped with input unused, which must not be fed to this stream.
  stream.avail_in = 0;
  for (;;) {
    if (stream.avail_in == 0) {
      // A zlib stream ends with a four-byte checksum, so a complete one reports its end no later
      // than its last byte. No input left and no end seen means that bytes are lacking.
      if (remaining == 0) {
        outcome.status = BlockStatus::CutShort;
        return outcome;
      }
      // One byte is the least that will do; whatever more the read-ahead returns is used too.
      auto bytes = state.input.bytesAt(position, 1);
      if (!bytes) {
        outcome.status = BlockStatus::ReadFailed;
        outcome.error = bytes.error();
        return outcome;
      }
      if (bytes->empty()) {
        outcome.status = BlockStatus::PastEndOfFile;
        return outcome;
      }
      // The read-ahead may reach into the next block, so its bytes are capped at what remains of
      // this one.
      const std::size_t taken =
          static_cast<std::size_t>(std::min<std::uint64_t>(remaining, bytes->size()));
      // zlib does not write to its input; the cast only meets its interface.
      stream.next_in = const_cast<unsigned char*>(bytes->data());
      stream.avail_in = static_cast<uInt>(taken);
      position += taken;
      remaining -= taken;
      if (progress_) progress_->bytesRead(taken);
    }
    // Cannot wrap, as the loop returns before inflatedSize could pass declaredSize. At 0 the loop
    // still runs on, because zlib has yet to read the stream's end and checksum.
    const std::uint64_t left = outcome.declaredSize - outcome.inflatedSize;
    const bool direct = room != nullptr && left > 0;
    const std::size_t chunk =
        direct ? static_cast<std::size_t>(std::min<std::uint64_t>(left, kChunkSize)) : kChunkSize;
    stream.next_out = direct ? room + outcome.inflatedSize : state.output.get();
    stream.avail_out = static_cast<uInt>(chunk);
    const int result = ::inflate(&stream, Z_NO_FLUSH);
    const std::size_t produced = chunk - stream.avail_out;
    // Tested before the sink is given anything: with 10 bytes left and 12 produced, none of the 12
    // is passed on.
    if (produced > left) {
      outcome.status = BlockStatus::LongerThanPrefix;
      return outcome;
    }
    outcome.inflatedSize += produced;
    if (direct) {
      sink->took(produced);
    } else if (produced > 0 && sink != nullptr) {
      if (auto accepted = sink->accept(std::span(state.output.get(), produced)); !accepted) {
        outcome.status = BlockStatus::SinkFailed;
        outcome.error = accepted.error();
        return outcome;
      }
    }
    if (result == Z_STREAM_END) {
      // Counts what zlib left of the current input and what was not yet fetched: if a stream takes
      // 90 of a block's 100 bytes after the prefix, 10 are unused.
      settleStreamEnd(outcome, stream.avail_in + remaining);
      return outcome;
    }
    // Z_BUF_ERROR only means that zlib could not go on with what it had. Each turn offers fresh
    // output room, so input is what it lacks, and the next turn fetches more or finds the block
    // cut short.
    if (result == Z_OK || result == Z_BUF_ERROR) continue;
    failForZlib(outcome, result, stream.msg);
    return outcome;
  }
}

}  // namespace vadero
