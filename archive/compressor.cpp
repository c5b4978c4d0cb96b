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
    std::memcpy(room.data(), bytes.data(), n);
    out.advance(n);
    bytes = bytes.subspan(n);
  }
  return true;
}

// Reads until the buffer is full or the file ends: how many bytes go to
// deflate at a time must not depend on how the system splits the reads. A
// buffer that reaches one byte past the listed size (`listedEnd` bytes into
// it) takes a short read that stops exactly there as the end of the file,
// so that a small file takes one read.
platform::Result<std::size_t> readFull(platform::FileReader& file, std::span<std::byte> buffer,
                                       std::size_t listedEnd) {
  std::size_t got = 0;
  while (got < buffer.size()) {
    auto read = file.read(buffer.subspan(got));
    if (!read) return read.error();
    if (read.value() == 0) break;
    got += read.value();
    if (got == listedEnd) break;
  }
  return got;
}

constexpr std::size_t kNoListedEnd = SIZE_MAX;

// libdeflate only stores an input of up to 55 - 4 × level bytes (51 at level
// 1), where zlib's fixed codes make it a few bytes smaller: files of up to
// this many bytes go to zlib.
constexpr std::uint32_t kStoredByLibdeflate = 64;

// libdeflate's levels go beyond zlib's; zlib's default is its 6.
int libdeflateLevel(int level) { return level < 0 ? 6 : level; }

}  // namespace

FileCompressor::FileCompressor(int level, FileProgress* progress)
    : whole_(libdeflate_alloc_compressor(libdeflateLevel(level))),
      input_(new std::byte[kPieceSize + 1]),
      progress_(progress) {
  const int zlib =
      deflateInit2(&stream_, level, Z_DEFLATED, kWindowBits, kMemLevel, Z_DEFAULT_STRATEGY);
  zlibReady_ = zlib == Z_OK;
  initStatus_ = !zlibReady_ ? zlib : whole_ ? Z_OK : Z_MEM_ERROR;
  if (whole_) outputSize_ = libdeflate_zlib_compress_bound(whole_.get(), kPieceSize);
  output_.reset(new std::byte[std::max(outputSize_, kChunkSize)]);
}

FileCompressor::~FileCompressor() {
  if (zlibReady_) deflateEnd(&stream_);
}

int FileCompressor::deflateChunk(BlockOutput& out, const std::byte* data, std::size_t size,
                                 int flush) {
  stream_.next_in = reinterpret_cast<Bytef*>(const_cast<std::byte*>(data));
  stream_.avail_in = static_cast<uInt>(size);
  // The same room for every call: zlib's stored blocks at level 0 take
  // their lengths from it.
  do {
    stream_.next_out = reinterpret_cast<Bytef*>(output_.get());
    stream_.avail_out = static_cast<uInt>(kChunkSize);
    const int status = deflate(&stream_, flush);
    if (status != Z_OK && status != Z_STREAM_END && status != Z_BUF_ERROR) return status;
    if (!writeAll(out, std::span(output_.get(), kChunkSize - stream_.avail_out))) {
      return kOutputFailed;
    }
  } while (stream_.avail_out == 0);
  return Z_OK;
}

CompressOutcome FileCompressor::packWhole(std::uint32_t listedSize, platform::FileReader& file,
                                          BlockOutput& out) {
  const std::size_t n = listedSize;
  // One byte more than listed tells a file that grew; its bytes past the
  // listed size are left out, and missing ones are zero bytes.
  auto read = readFull(file, std::span(input_.get(), n + 1), n);
  if (!read) return {CompressOutcome::ReadFailed, read.error()};
  const std::size_t got = read.value();
  if (got < n) std::memset(input_.get() + got, 0, n - got);
  if (progress_) progress_->bytesRead(n);
  const std::size_t size =
      libdeflate_zlib_compress(whole_.get(), input_.get(), n, output_.get(), outputSize_);
  // The output has room for the most libdeflate can make of the input.
  if (size == 0) return {CompressOutcome::ZlibFailed, {}, Z_BUF_ERROR};
  if (!writeAll(out, std::span(output_.get(), size))) {
    return {CompressOutcome::StreamFailed, {}, Z_OK};
  }
  return {got == n ? CompressOutcome::Packed : CompressOutcome::Changed, {}, Z_OK};
}

CompressOutcome FileCompressor::packStreamed(std::uint32_t listedSize, platform::FileReader& file,
                                             BlockOutput& out) {
  if (int status = deflateReset(&stream_); status != Z_OK) {
    return {CompressOutcome::ZlibFailed, {}, status};
  }
  const std::uint64_t n = listedSize;
  std::uint64_t got = 0;
  bool changed = false;
  for (;;) {
    // Asking for one byte more than is left tells a file that grew.
    const std::uint64_t left = n + 1 - got;
    const std::size_t want = static_cast<std::size_t>(std::min<std::uint64_t>(kChunkSize, left));
    auto read =
        readFull(file, std::span(input_.get(), want), want == left ? want - 1 : kNoListedEnd);
    if (!read) return {CompressOutcome::ReadFailed, read.error()};
    const std::size_t delivered = read.value();
    const std::size_t taken = static_cast<std::size_t>(std::min<std::uint64_t>(delivered, n - got));
    if (taken > 0) {
      if (int status = deflateChunk(out, input_.get(), taken, Z_NO_FLUSH); status != Z_OK) {
        return deflateFailure(status);
      }
    }
    got += taken;
    if (progress_) progress_->bytesRead(taken);
    if (taken < delivered) {
      changed = true;  // grew: the bytes past the listed size are left out
      break;
    }
    if (delivered < want) break;  // the end of the file
  }
  if (got < n) {
    changed = true;  // shrank: the missing bytes are zero bytes
    std::memset(input_.get(), 0, kChunkSize);
    while (got < n) {
      const std::size_t size =
          static_cast<std::size_t>(std::min<std::uint64_t>(kChunkSize, n - got));
      if (int status = deflateChunk(out, input_.get(), size, Z_NO_FLUSH); status != Z_OK) {
        return deflateFailure(status);
      }
      got += size;
      if (progress_) progress_->bytesRead(size);
    }
  }
  if (int status = deflateChunk(out, nullptr, 0, Z_FINISH); status != Z_OK) {
    return deflateFailure(status);
  }
  return {changed ? CompressOutcome::Changed : CompressOutcome::Packed, {}, Z_OK};
}

CompressOutcome FileCompressor::compressFile(std::uint32_t listedSize, platform::FileReader& file,
                                             BlockOutput& out) {
  // Opened for reading first: a file that cannot be is reported as such,
  // whatever else would fail, and is never shown as being packed.
  if (auto opened = file.openForReading(); !opened) {
    return {CompressOutcome::ReadFailed, opened.error()};
  }
  if (initStatus_ != Z_OK) return {CompressOutcome::ZlibFailed, {}, initStatus_};
  std::string prefix;
  writeLittleEndian32(prefix, listedSize);
  if (!writeAll(out, std::as_bytes(std::span(prefix)))) {
    return {CompressOutcome::StreamFailed, {}, Z_OK};
  }
  if (progress_) progress_->fileStarted(listedSize);
  const bool whole = listedSize > kStoredByLibdeflate && listedSize <= kPieceSize;
  const CompressOutcome outcome =
      whole ? packWhole(listedSize, file, out) : packStreamed(listedSize, file, out);
  if (progress_) progress_->fileFinished();
  return outcome;
}

}  // namespace vadero
