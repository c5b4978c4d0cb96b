// The checked inflation of an archive's data blocks, one after another.
#pragma once

#include <cstddef>
#include <cstdint>
#include <memory>
#include <optional>
#include <span>
#include <string>
#include <string_view>

#include "archive/archive.hpp"
#include "archive/byte_source.hpp"
#include "archive/file_progress.hpp"
#include "platform/result.hpp"

namespace vadero {

// Where inflated bytes go.
class BlockSink {
 public:
  virtual platform::Result<void> accept(std::span<const unsigned char> bytes) = 0;
  // Where the whole of a block's `size` bytes may be inflated straight into,
  // sparing a copy; null when the sink has no such room. Bytes written there
  // are the sink's once told to took(), and what a failed inflation left
  // there is overwritten by the next try.
  virtual unsigned char* room(std::size_t /*size*/) { return nullptr; }
  virtual void took(std::size_t /*count*/) {}

 protected:
  ~BlockSink() = default;
};

// What became of a block, or why it is not read at all: its record puts it
// outside the data region or over another record's block.
enum class BlockStatus {
  Sound,
  OutsideRegion,      // it does not lie inside the data region
  Overlaps,           // it shares bytes with a block an earlier record claimed
  ShorterThanPrefix,  // fewer bytes than the size prefix takes
  PastEndOfFile,      // the block runs past the end of the archive
  ReadFailed,
  Broken,            // not a valid zlib stream, or its Adler-32 does not hold
  EndsEarly,         // the stream ends before the block does
  CutShort,          // the block ends before the stream does
  LongerThanPrefix,  // inflates to more than the size prefix
  ShorterOutput,     // inflates to less than the size prefix
  SinkFailed,
  ZlibFailed,  // zlib itself could not work (out of memory)
};

struct BlockOutcome {
  BlockStatus status = BlockStatus::Sound;
  std::uint32_t declaredSize = 0;  // the size prefix, once read
  std::uint64_t inflatedSize = 0;
  std::uint64_t unusedBytes = 0;  // EndsEarly: how many
  platform::SysError error;       // ReadFailed, SinkFailed
  std::string zlibText;           // Broken, ZlibFailed
};

// What is wrong with a block, as a reason ("the stream is cut short"); empty
// for a sound one. Every reason given for a block is made here.
std::string describeBlock(const BlockOutcome& outcome);
// The same for a status that needs no more than itself to be told.
std::string describeBlock(BlockStatus status);

// The rules every way of inflating a block keeps, each setting the outcome's
// status (and what the reason needs) when the block breaks it:
// - its bounds: room for the size prefix, and no byte past the archive's end;
bool blockFitsArchive(BlockOutcome& outcome, std::uint64_t archiveSize, std::uint64_t offset,
                      std::uint64_t storedSize);
// - its end: the stream, ended with `unused` bytes of the block after it,
//   must end with the block, having made the size prefix's worth;
void settleStreamEnd(BlockOutcome& outcome, std::uint64_t unused);
// - zlib's failures: `result`, none of Z_OK, Z_STREAM_END and Z_BUF_ERROR,
//   with zlib's own message, if any.
void failForZlib(BlockOutcome& outcome, int result, const char* message);

// Inflates the blocks of one archive, one after another, with one zlib
// state, one libdeflate state, one read-ahead buffer and one for the bytes
// inflated. A block of a file of at most kPieceSize bytes, no longer than
// the packer makes of such a file, is inflated whole by libdeflate, as fast
// as it goes, where its stream is of a shape libdeflate judges as zlib does;
// any other, and one whole inflation finds fault with, through zlib as it is
// read, which tells what is wrong with it.
class BlockInflater {
 public:
  // How much is read, and inflated, at a time through zlib.
  static constexpr std::size_t kChunkSize = 256 * 1024;
  // The longest block inflated whole: a prefix and the stored blocks of
  // kPieceSize bytes, with room to spare.
  static constexpr std::size_t kWholeBlock = kBlockPrefixSize + kPieceSize + kPieceSize / 512;
  // The memory one takes: its two buffers, and the states: zlib's, whose
  // window is 32 KiB and the rest under 8 KiB, and libdeflate's, under 16 KiB.
  static constexpr std::size_t kMemory = kWholeBlock + kPieceSize + (64 << 10);

  explicit BlockInflater(ByteSource& source);
  BlockInflater(const BlockInflater&) = delete;
  BlockInflater& operator=(const BlockInflater&) = delete;
  ~BlockInflater();

  // Checks the block of `storedSize` bytes at `offset`: one complete stream
  // that ends exactly at the block's end, whose inflated length is the size
  // prefix and whose Adler-32 holds. Never inflates past the size prefix.
  // The bytes go to `sink`, when there is one, as they come; on any problem
  // the sink has had at most the size prefix's worth. `progress`, when
  // given, is told of the block and every piece of it read.
  BlockOutcome inflate(std::uint64_t offset, std::uint64_t storedSize, BlockSink* sink,
                       FileProgress* progress = nullptr);
  // The size prefix of the block at `offset`, read through the read-ahead
  // buffer, so that the prefixes of blocks read in order take one read of
  // the archive for many; nothing when the archive ends first.
  platform::Result<std::optional<std::uint32_t>> sizePrefix(std::uint64_t offset);
  // Whether what it read ahead holds the byte at `offset`: a block there is
  // begun without reading the archive.
  bool holds(std::uint64_t offset) const;

 private:
  struct State;
  BlockOutcome inflateBlock(std::uint64_t offset, std::uint64_t storedSize, BlockSink* sink);
  // The block after its prefix, inflated whole; nothing, with nothing given
  // to the sink, where that finds any fault.
  std::optional<BlockOutcome> inflateWhole(std::uint64_t offset, std::uint64_t storedSize,
                                           BlockOutcome outcome, BlockSink* sink);

  ByteSource& source_;
  std::unique_ptr<State> state_;
  FileProgress* progress_ = nullptr;  // of the block being inflated
};

// The size prefix of the block at `offset`, or nothing when the archive ends first.
platform::Result<std::optional<std::uint32_t>> readSizePrefix(ByteSource& source,
                                                              std::uint64_t offset);

}  // namespace vadero
