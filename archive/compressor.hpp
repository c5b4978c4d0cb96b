// Turns one file into its data block: the size prefix, then one complete
// zlib stream of the file's contents, appended to an output: the end of the
// archive, or a buffer that waits for its turn to go there.
#pragma once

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

// Where a block goes, written in place: the compressor deflates straight
// into the room it is given.
class BlockOutput {
 public:
  // Free room for the next bytes; empty when nothing more can be written.
  virtual std::span<std::byte> freeSpace() = 0;
  // Takes the first n bytes of the last freeSpace() as written.
  virtual void advance(std::size_t n) = 0;

 protected:
  ~BlockOutput() = default;
};

// One deflate state serves the whole run and is reset for each file, and the
// file is read in fixed-size chunks, so memory does not depend on file sizes.
// The stream is the one compress2 makes of the same bytes at the same level.
class FileCompressor {
 public:
  // `progress`, when given, is told of every file and chunk packed.
  explicit FileCompressor(int level, FileProgress* progress = nullptr);
  FileCompressor(const FileCompressor&) = delete;
  FileCompressor& operator=(const FileCompressor&) = delete;
  ~FileCompressor();

  // Whether zlib could set up its state (it needs memory).
  bool ready() const { return initStatus_ == Z_OK; }

  // The file is read in chunks of this size.
  static constexpr std::size_t kChunkSize = 256 * 1024;
  // zlib's defaults, as compress2 uses them.
  static constexpr int kWindowBits = 15;
  static constexpr int kMemLevel = 8;
  // The memory one holds, whatever it packs: its chunk, and zlib's state,
  // which zlib's manual puts at (1 << (windowBits + 2)) + (1 << (memLevel + 9))
  // bytes and a few KiB more.
  static constexpr std::size_t kMemory = kChunkSize + (std::size_t{1} << (kWindowBits + 2)) +
                                         (std::size_t{1} << (kMemLevel + 9)) + 16 * 1024;

  // Writes the block of a file listed at `listedSize`: exactly that many
  // bytes are packed, the missing ones as zero bytes. Whatever the outcome,
  // the caller decides what becomes of the bytes written so far.
  CompressOutcome compressFile(std::uint32_t listedSize, platform::FileReader& file,
                               BlockOutput& out);

 private:
  int deflateInto(BlockOutput& out, const std::byte* data, std::size_t size, int flush);
  CompressOutcome packContents(std::uint32_t listedSize, platform::FileReader& file,
                               BlockOutput& out);

  z_stream stream_{};
  int initStatus_;
  std::unique_ptr<std::byte[]> chunk_;
  FileProgress* progress_;
};

}  // namespace vadero
