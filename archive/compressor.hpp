// Turns one file into its data block: the size prefix, then one complete
// zlib stream of the file's contents, appended to an output: the end of the
// archive, or a buffer that waits for its turn to go there.
#pragma once

#include <libdeflate.h>
#include <zlib.h>

#include <cstdint>
#include <memory>
#include <span>

#include "archive/archive.hpp"
#include "archive/file_progress.hpp"
#include "platform/file_system.hpp"

namespace vadero {

struct CompressOutcome {
  enum Status {
    Packed,
    Changed,       // packed at its listed size, but the file was not that long
    ReadFailed,    // left out: nothing of it stays in the archive
    ZlibFailed,    // left out
    StreamFailed,  // the archive could not be written: the run must stop
  };
  Status status = Packed;
  platform::SysError readError;
  int zlibCode = Z_OK;
};

// Where a block goes: the compressor copies what it deflated into the room
// it is given, however little that is each time.
class BlockOutput {
 public:
  // Free room for the next bytes; empty when nothing more can be written.
  virtual std::span<std::byte> freeSpace() = 0;
  // Takes the first n bytes of the last freeSpace() as written.
  virtual void advance(std::size_t n) = 0;

 protected:
  ~BlockOutput() = default;
};

// The compression states serve the whole run and are reset for each file,
// and a file is read into buffers of a fixed size, so memory does not depend
// on file sizes. A file of at most kPieceSize bytes is deflated whole by
// libdeflate; a larger one is handed to zlib chunk by chunk, and so is one
// of a few bytes, which zlib makes smaller. Either way the stream depends on
// the file's bytes and the level alone: every deflate call gets input and
// output room of sizes fixed by the file's size, never by where the output
// happens to end.
class FileCompressor {
 public:
  // `progress`, when given, is told of every file and chunk packed.
  explicit FileCompressor(int level, FileProgress* progress = nullptr);
  FileCompressor(const FileCompressor&) = delete;
  FileCompressor& operator=(const FileCompressor&) = delete;
  ~FileCompressor();

  // Whether zlib and libdeflate could set up their states (they need memory).
  bool ready() const { return initStatus_ == Z_OK; }

  // A file larger than kPieceSize is read in chunks of this size, and zlib's
  // output taken in chunks of this size too.
  static constexpr std::size_t kChunkSize = 256 * 1024;
  // zlib's defaults, as compress2 uses them.
  static constexpr int kWindowBits = 15;
  static constexpr int kMemLevel = 8;
  // The memory one holds, whatever it packs: a whole file and one byte more,
  // the most libdeflate makes of it (the file in stored blocks, 5 bytes for
  // every 5,000 and a few more), libdeflate's state (its hash chains and a
  // block's matches: under 704 KiB at levels up to 9), and zlib's state,
  // which zlib's manual puts at (1 << (windowBits + 2)) + (1 << (memLevel +
  // 9)) bytes and a few KiB more.
  static constexpr std::size_t kMemory = 2 * kPieceSize + kPieceSize / 512 + (704 << 10) +
                                         (std::size_t{1} << (kWindowBits + 2)) +
                                         (std::size_t{1} << (kMemLevel + 9)) + 16 * 1024;

  // Writes the block of a file listed at `listedSize`: exactly that many
  // bytes are packed, the missing ones as zero bytes. Whatever the outcome,
  // the caller decides what becomes of the bytes written so far.
  CompressOutcome compressFile(std::uint32_t listedSize, platform::FileReader& file,
                               BlockOutput& out);

 private:
  int deflateChunk(BlockOutput& out, const std::byte* data, std::size_t size, int flush);
  CompressOutcome packWhole(std::uint32_t listedSize, platform::FileReader& file, BlockOutput& out);
  CompressOutcome packStreamed(std::uint32_t listedSize, platform::FileReader& file,
                               BlockOutput& out);

  struct FreeCompressor {
    void operator()(libdeflate_compressor* c) const { libdeflate_free_compressor(c); }
  };

  z_stream stream_{};
  bool zlibReady_ = false;
  int initStatus_;
  std::unique_ptr<libdeflate_compressor, FreeCompressor> whole_;
  std::size_t outputSize_ = 0;
  std::unique_ptr<std::byte[]> input_;   // kPieceSize + 1 bytes
  std::unique_ptr<std::byte[]> output_;  // outputSize_ bytes, and at least kChunkSize
  FileProgress* progress_;
};

}  // namespace vadero
