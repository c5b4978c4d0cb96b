#include "archive/compressor.hpp"

#include <algorithm>
#include <cstring>
#include <string>

#include "archive/format.hpp"

namespace vadero {
namespace {

static_assert(kPieceSize >= FileCompressor::kChunkSize);

// The return code of deflate that stands for a stream that cannot be
// written: the caller tells it apart from zlib's own failures.
constexpr int kOutputFailed = 1000;

CompressOutcome deflateFailure(int status) {
  return {status == kOutputFailed ? CompressOutcome::StreamFailed : CompressOutcome::ZlibFailed,
          {},
          status};
}

bool writeAll(BlockOutput& out, std::span<const std::byte> bytes) {
  while (!bytes.empty()) {
    std::span<std::byte> room = out.freeSpace();
    if (room.empty()) return false;
    const std::size_t n = std::min(room.size(), bytes.size());
    // The bytes may be in the output's own room, past where they go.
    std::memmove(room.data(), bytes.data(), n);
    out.advance(n);
    bytes = bytes.subspan(n);
  }
  return true;
}

// Reads from `offset` until the buffer is full or the file ends: how many
// bytes go to deflate at a time must not depend on how the system splits the
// reads. A buffer that reaches one byte past the listed size (`listedEnd`
// bytes into it) takes a short read that stops exactly there as the end of
// the file, so that a small file takes one read.
platform::Result<std::size_t> readFull(platform::FileReader& file, std::uint64_t offset,
                                       std::span<std::byte> buffer, std::size_t listedEnd) {
  std::size_t got = 0;
  while (got < buffer.size()) {
    auto read = file.readAt(offset + got, buffer.subspan(got));
    if (!read) return read.error();
    if (read.value() == 0) break;
    got += read.value();
    if (got == listedEnd) break;
  }
  return got;
}

// The two bytes zlib starts a stream with at `level`, with its default
// window and no preset dictionary: the method, the window, and how hard the
// level tries (its check bits make the pair a multiple of 31).
std::string streamHeader(int level) {
  const unsigned effort = level < 0 || level == 6 ? 2 : level < 2 ? 0 : level < 6 ? 1 : 3;
  unsigned header = (Z_DEFLATED + ((FileCompressor::kWindowBits - 8) << 4)) << 8 | effort << 6;
  header += 31 - header % 31;
  return {static_cast<char>(header >> 8), static_cast<char>(header & 0xFF)};
}

std::uint32_t adlerOf(const std::byte* data, std::size_t size) {
  return static_cast<std::uint32_t>(
      adler32(1, reinterpret_cast<const Bytef*>(data), static_cast<uInt>(size)));
}

// libdeflate only stores an input of up to 55 - 4 × level bytes (51 at level
// 1), where zlib's fixed codes make it a few bytes smaller: files of up to
// this many bytes go to zlib.
constexpr std::uint32_t kStoredByLibdeflate = 64;

// libdeflate's levels go beyond zlib's; zlib's default is its 6.
int libdeflateLevel(int level) { return level < 0 ? 6 : level; }

}  // namespace

FileCompressor::FileCompressor(int level, FileProgress* progress)
    : level_(level),
      whole_(libdeflate_alloc_compressor(libdeflateLevel(level))),
      progress_(progress) {
  const int zlib =
      deflateInit2(&stream_, level, Z_DEFLATED, -kWindowBits, kMemLevel, Z_DEFAULT_STRATEGY);
  zlibReady_ = zlib == Z_OK;
  initStatus_ = !zlibReady_ ? zlib : whole_ ? Z_OK : Z_MEM_ERROR;
  if (whole_) outputSize_ = libdeflate_zlib_compress_bound(whole_.get(), kPieceSize);
}

FileCompressor::~FileCompressor() {
  if (zlibReady_) deflateEnd(&stream_);
}

std::byte* FileCompressor::ownInput() {
  if (!input_) input_.reset(new std::byte[kWindowSize + kPieceSize + 1]);
  return input_.get();
}

std::span<std::byte> FileCompressor::scratch(BlockOutput& out, std::size_t n) {
  std::span<std::byte> spare = out.spareRoom(n);
  if (spare.size() >= n) return spare.first(n);
  if (!output_) output_.reset(new std::byte[std::max(outputSize_, kChunkSize)]);
  return std::span(output_.get(), n);
}

int FileCompressor::deflateChunk(BlockOutput& out, const std::byte* data, std::size_t size,
                                 int flush) {
  stream_.next_in = reinterpret_cast<Bytef*>(const_cast<std::byte*>(data));
  stream_.avail_in = static_cast<uInt>(size);
  // The same room for every call, wherever it is: zlib's stored blocks at
  // level 0 take their lengths from it.
  do {
    std::span<std::byte> room = out.freeSpace();
    const bool inPlace = room.size() >= kChunkSize;
    if (!inPlace) room = scratch(out, kChunkSize);
    stream_.next_out = reinterpret_cast<Bytef*>(room.data());
    stream_.avail_out = static_cast<uInt>(kChunkSize);
    const int status = deflate(&stream_, flush);
    if (status != Z_OK && status != Z_STREAM_END && status != Z_BUF_ERROR) return status;
    const std::size_t made = kChunkSize - stream_.avail_out;
    if (inPlace) {
      out.advance(made);
    } else if (!writeAll(out, room.first(made))) {
      return kOutputFailed;
    }
  } while (stream_.avail_out == 0);
  return Z_OK;
}

std::string streamCheck(std::uint32_t adler) {
  std::string check;
  writeBigEndian32(check, adler);
  return check;
}

CompressOutcome FileCompressor::packWhole(std::uint32_t listedSize, platform::FileReader& file,
                                          BlockOutput& out) {
  const std::size_t n = listedSize;
  // libdeflate's room for any input of n bytes: what it makes of them is the
  // same in any room that holds it, and fits this one.
  const std::size_t bound = libdeflate_zlib_compress_bound(whole_.get(), n);
  // Where the output has room of its own for the file and, after it, for
  // what libdeflate makes of it, both go there, and the block is then moved
  // to the room's front: a worker touches one buffer for the two.
  std::span<std::byte> own = out.ownRoom();
  const bool inOwnRoom = own.size() >= n + 1 + bound;
  std::byte* input = inOwnRoom ? own.data() : ownInput();
  // One byte more than listed tells a file that grew; its bytes past the
  // listed size are left out, and missing ones are zero bytes.
  auto read = readFull(file, 0, std::span(input, n + 1), n);
  if (!read) return {CompressOutcome::ReadFailed, read.error()};
  const std::size_t got = read.value();
  if (got < n) std::memset(input + got, 0, n - got);
  if (progress_) progress_->bytesRead(n);
  // Else straight into the output where it has the room.
  std::span<std::byte> room = inOwnRoom ? own.subspan(n + 1, bound) : out.freeSpace();
  const bool inPlace = !inOwnRoom && room.size() >= bound;
  if (!inOwnRoom && !inPlace) room = scratch(out, bound);
  const std::size_t size = libdeflate_zlib_compress(whole_.get(), input, n, room.data(), bound);
  if (size == 0) return {CompressOutcome::ZlibFailed, {}, Z_BUF_ERROR};
  if (inPlace) {
    out.advance(size);
  } else if (!writeAll(out, room.first(size))) {
    return {CompressOutcome::StreamFailed, {}, Z_OK};
  }
  return {got == n ? CompressOutcome::Packed : CompressOutcome::Changed, {}, Z_OK};
}

CompressOutcome FileCompressor::packPiece(std::uint32_t listedSize, FilePiece piece, bool primed,
                                          platform::FileReader& file, BlockOutput& out,
                                          PieceChecks& checks) {
  if (int status = deflateReset(&stream_); status != Z_OK) {
    return {CompressOutcome::ZlibFailed, {}, status};
  }
  const std::uint64_t offset = piece.offset();
  const std::size_t length =
      static_cast<std::size_t>(std::min<std::uint64_t>(kPieceSize, listedSize - offset));
  const std::size_t window = primed && piece.index > 0 ? kWindowSize : 0;
  // The window before the piece, the piece, and for the last one byte more,
  // which tells a file that grew: its bytes past the listed size are left
  // out. Bytes missing are zero bytes, in the window too, as the piece
  // before deflated them.
  const std::size_t wanted = window + length;
  const std::size_t asked = wanted + (piece.last() ? 1 : 0);
  // In the output's own room where it has one, kChunkSize bytes past its
  // front, so that one buffer holds the piece and its block: zlib copies its
  // input into its own window as it takes it and looks back at no more than
  // kWindowSize bytes of what it took (at level 0 it copies stored blocks of
  // up to 64 KiB straight from the input), and what it writes, from the
  // room's front, is never more than a byte or two in 4 KiB beyond what it
  // took. So its output only ever goes where input was, and no nearer than
  // kChunkSize bytes to what it has yet to take.
  std::span<std::byte> own = out.ownRoom();
  std::byte* input = own.size() >= kChunkSize + asked ? own.data() + kChunkSize : ownInput();
  auto read = readFull(file, offset - window, std::span(input, asked), wanted);
  if (!read) return {CompressOutcome::ReadFailed, read.error()};
  const std::size_t got = read.value();
  if (got < wanted) std::memset(input + got, 0, wanted - got);
  const std::byte* bytes = input + window;
  if (progress_) progress_->bytesRead(length);
  if (window > 0) {
    const int status = deflateSetDictionary(&stream_, reinterpret_cast<const Bytef*>(input),
                                            static_cast<uInt>(window));
    if (status != Z_OK) return {CompressOutcome::ZlibFailed, {}, status};
  }
  // Taken before deflate starts, as its output may go where the input was.
  checks = PieceChecks{
      adlerOf(bytes, length), static_cast<std::uint32_t>(length), adlerOf(input, window),
      adlerOf(bytes + length - std::min(length, kWindowSize), std::min(length, kWindowSize))};
  if (piece.index == 0 && !writeHead(listedSize, out)) {
    return {CompressOutcome::StreamFailed, {}, Z_OK};
  }
  if (int status = deflateChunk(out, bytes, length, piece.last() ? Z_FINISH : Z_SYNC_FLUSH);
      status != Z_OK) {
    return deflateFailure(status);
  }
  if (piece.count == 1) {
    const std::string check = streamCheck(checks.adler);
    if (!writeAll(out, std::as_bytes(std::span(check)))) {
      return {CompressOutcome::StreamFailed, {}, Z_OK};
    }
  }
  return {got == wanted ? CompressOutcome::Packed : CompressOutcome::Changed, {}, Z_OK};
}

bool FileCompressor::writeHead(std::uint32_t listedSize, BlockOutput& out) {
  std::string head;
  writeLittleEndian32(head, listedSize);
  head += streamHeader(level_);
  return writeAll(out, std::as_bytes(std::span(head)));
}

CompressOutcome FileCompressor::compressFile(std::uint32_t listedSize, platform::FileReader& file,
                                             BlockOutput& out) {
  // Opened for reading first: a file that cannot be is reported as such,
  // whatever else would fail, and is never shown as being packed.
  if (auto opened = file.openForReading(); !opened) {
    return {CompressOutcome::ReadFailed, opened.error()};
  }
  if (initStatus_ != Z_OK) return {CompressOutcome::ZlibFailed, {}, initStatus_};
  if (progress_) progress_->fileStarted(listedSize);
  CompressOutcome outcome;
  if (listedSize > kStoredByLibdeflate) {
    std::string prefix;
    writeLittleEndian32(prefix, listedSize);
    outcome = writeAll(out, std::as_bytes(std::span(prefix)))
                  ? packWhole(listedSize, file, out)
                  : CompressOutcome{CompressOutcome::StreamFailed, {}, Z_OK};
  } else {
    PieceChecks checks;
    outcome = packPiece(listedSize, FilePiece{}, false, file, out, checks);
  }
  if (progress_) progress_->fileFinished();
  return outcome;
}

CompressOutcome FileCompressor::compressPiece(std::uint32_t listedSize, FilePiece piece,
                                              bool primed, platform::FileReader& file,
                                              BlockOutput& out, PieceChecks& checks) {
  if (initStatus_ != Z_OK) return {CompressOutcome::ZlibFailed, {}, initStatus_};
  if (progress_)
    progress_->fileStarted(std::min<std::uint64_t>(kPieceSize, listedSize - piece.offset()));
  const CompressOutcome outcome = packPiece(listedSize, piece, primed, file, out, checks);
  // The file is counted once, as its last piece is done.
  if (progress_ && piece.last()) progress_->fileFinished();
  if (progress_ && !piece.last()) progress_->pieceFinished();
  return outcome;
}

}  // namespace vadero
