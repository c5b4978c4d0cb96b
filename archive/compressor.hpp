// Turns one file into its data block: the size prefix, then one complete
// zlib stream of the file's contents, appended to an output: the end of the
// archive, or a buffer that waits for its turn to go there.
#pragma once

#include <libdeflate.h>
#include <zlib.h>

#include <cstdint>
#include <memory>
#include <span>
#include <string>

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
  // Room for `n` bytes in one piece that the output holds but does not need
  // until they are written to it; empty where it has none.
  virtual std::span<std::byte> spareRoom(std::size_t /*n*/) { return {}; }
  // The part of the output's own buffer that none of the block is in yet,
  // or empty where it has none: what comes next is written to its front,
  // either straight or through spareRoom(), which is its front too. The
  // compressor may read input into its end.
  virtual std::span<std::byte> ownRoom() { return {}; }

 protected:
  ~BlockOutput() = default;
};

// Which piece of a file bigger than kPieceSize: the file is deflated in
// pieces of kPieceSize bytes (the last one shorter), each on whichever
// worker is free, and their deflated bytes follow one another in one zlib
// stream. A file of at most kPieceSize bytes is one piece of one.
struct FilePiece {
  std::uint32_t index = 0;
  std::uint32_t count = 1;
  bool last() const { return index + 1 == count; }
  // The first byte of the file it deflates.
  std::uint64_t offset() const { return std::uint64_t{index} * kPieceSize; }
};

// What the one who writes a file's pieces in order needs of each, to end
// the stream with the Adler-32 of the whole file, and to tell that a piece
// was primed with bytes other than those the piece before it deflated.
struct PieceChecks {
  std::uint32_t adler = 1;       // of the piece's bytes
  std::uint32_t length = 0;      // how many they are
  std::uint32_t primedWith = 1;  // the Adler-32 of the bytes it was primed with
  std::uint32_t endsWith = 1;    // the Adler-32 of its last kWindowSize bytes
};

// The compression states serve the whole run and are reset for each file or
// piece, and a file is read into a buffer of a fixed size, so memory does not
// depend on file sizes. A file of at most kPieceSize bytes is deflated whole
// by libdeflate; a bigger one by zlib piece by piece, each piece but the
// first primed with the kWindowSize bytes before it and each but the last
// ended on a byte boundary, so that the pieces, deflated apart, make one
// stream; and a file of a few bytes by zlib too, which makes it smaller.
// Either way the stream depends on the file's bytes and the level alone:
// every deflate call gets input and output room of sizes fixed by the file's
// size, never by where the output happens to end.
class FileCompressor {
 public:
  // `progress`, when given, is told of every file and piece packed.
  explicit FileCompressor(int level, FileProgress* progress = nullptr);
  FileCompressor(const FileCompressor&) = delete;
  FileCompressor& operator=(const FileCompressor&) = delete;
  ~FileCompressor();

  // Whether zlib and libdeflate could set up their states (they need memory).
  bool ready() const { return initStatus_ == Z_OK; }
  // Whether it made buffers of its own, for an output without room of its own.
  bool madeBuffers() const { return input_ || output_; }

  // zlib's output is taken in chunks of this size.
  static constexpr std::size_t kChunkSize = 256 * 1024;
  // zlib's defaults, as compress2 uses them: its window is what a piece is
  // primed with.
  static constexpr int kWindowBits = 15;
  static constexpr std::size_t kWindowSize = std::size_t{1} << kWindowBits;
  static constexpr int kMemLevel = 8;
  // The memory one holds whatever it packs, into an output with room of its
  // own for what is deflated (a worker's buffer): libdeflate's state (its
  // hash chains and a block's matches: under 704 KiB at levels up to 9), and
  // zlib's state, which zlib's manual puts at (1 << (windowBits + 2)) + (1 <<
  // (memLevel + 9)) bytes and a few KiB more. Into any other output it makes,
  // as first needed, a buffer for a piece, the window before it and one byte
  // more, and one for the most libdeflate makes of a whole file (the file in
  // stored blocks, 5 bytes for every 5,000 and a few more).
  static constexpr std::size_t kMemory = (704 << 10) + (std::size_t{1} << (kWindowBits + 2)) +
                                         (std::size_t{1} << (kMemLevel + 9)) + 16 * 1024;

  // Writes the block of a file of at most kPieceSize bytes, listed at
  // `listedSize`: exactly that many bytes are packed, the missing ones as
  // zero bytes. Whatever the outcome, the caller decides what becomes of
  // the bytes written so far.
  CompressOutcome compressFile(std::uint32_t listedSize, platform::FileReader& file,
                               BlockOutput& out);
  // Writes a piece of the block of a bigger file, open for reading, in the
  // same way: the first piece with the block's size prefix and the stream's
  // header; every piece without the Adler-32 that ends the stream, which
  // only the pieces' checks, taken together, give.
  CompressOutcome compressPiece(std::uint32_t listedSize, FilePiece piece, bool primed,
                                platform::FileReader& file, BlockOutput& out, PieceChecks& checks);

 private:
  int deflateChunk(BlockOutput& out, const std::byte* data, std::size_t size, int flush);
  // Where `n` bytes are deflated into when the output's free space is
  // shorter: its spare room, else the compressor's own buffer, made when
  // first needed.
  std::span<std::byte> scratch(BlockOutput& out, std::size_t n);
  // The compressor's own buffer for what it deflates, made when first needed.
  std::byte* ownInput();
  CompressOutcome packWhole(std::uint32_t listedSize, platform::FileReader& file, BlockOutput& out);
  CompressOutcome packPiece(std::uint32_t listedSize, FilePiece piece, bool primed,
                            platform::FileReader& file, BlockOutput& out, PieceChecks& checks);
  bool writeHead(std::uint32_t listedSize, BlockOutput& out);

  struct FreeCompressor {
    void operator()(libdeflate_compressor* c) const { libdeflate_free_compressor(c); }
  };

  int level_;
  z_stream stream_{};  // raw deflate: the stream's header and check are written here
  bool zlibReady_ = false;
  int initStatus_;
  std::unique_ptr<libdeflate_compressor, FreeCompressor> whole_;
  std::size_t outputSize_ = 0;
  // Made only for outputs without room of their own (see kMemory):
  // kWindowSize + kPieceSize + 1 bytes for what is deflated, and
  // outputSize_ bytes, and at least kChunkSize, for what deflate makes.
  std::unique_ptr<std::byte[]> input_;
  std::unique_ptr<std::byte[]> output_;
  FileProgress* progress_;
};

// The four bytes that end a zlib stream whose bytes have this Adler-32.
std::string streamCheck(std::uint32_t adler);

}  // namespace vadero
