#include "archive/compressor.hpp"

#include <algorithm>
#include <cstring>
#include <string>

#include "archive/format.hpp"

namespace vadero {
namespace {

// The return code of deflate that stands for a stream that cannot be
// written: the caller tells it apart from zlib's own failures.
constexpr int kOutputFailed = 1000;

CompressOutcome deflateFailure(int status) {
  return {status == kOutputFailed ? CompressOutcome::StreamFailed : CompressOutcome::ZlibFailed,
          {},
          status};
}

bool writeAll(BlockOutput& out, std::string_view bytes) {
  while (!bytes.empty()) {
    std::span<std::byte> room = out.freeSpace();
    if (room.empty()) return false;
    const std::size_t n = std::min(room.size(), bytes.size());
    std::memcpy(room.data(), bytes.data(), n);
    out.advance(n);
    bytes.remove_prefix(n);
  }
  return true;
}

}  // namespace

FileCompressor::FileCompressor(int level, FileProgress* progress)
    : chunk_(new std::byte[kChunkSize]), progress_(progress) {
  initStatus_ =
      deflateInit2(&stream_, level, Z_DEFLATED, kWindowBits, kMemLevel, Z_DEFAULT_STRATEGY);
}

FileCompressor::~FileCompressor() {
  if (initStatus_ == Z_OK) deflateEnd(&stream_);
}

int FileCompressor::deflateInto(BlockOutput& out, const std::byte* data, std::size_t size,
                                int flush) {
  stream_.next_in = reinterpret_cast<Bytef*>(const_cast<std::byte*>(data));
  stream_.avail_in = static_cast<uInt>(size);
  for (;;) {
    std::span<std::byte> room = out.freeSpace();
    if (room.empty()) return kOutputFailed;
    stream_.next_out = reinterpret_cast<Bytef*>(room.data());
    stream_.avail_out = static_cast<uInt>(std::min<std::size_t>(room.size(), UINT32_MAX));
    const uInt offered = stream_.avail_out;
    const int status = deflate(&stream_, flush);
    out.advance(offered - stream_.avail_out);
    if (status == Z_STREAM_END) return Z_OK;
    if (status != Z_OK && status != Z_BUF_ERROR) return status;
    // Done with this input once it is all taken and deflate did not run out
    // of room; at the finish, only the stream's end will do.
    if (flush != Z_FINISH && stream_.avail_in == 0 && stream_.avail_out > 0) return Z_OK;
  }
}

CompressOutcome FileCompressor::packContents(std::uint32_t listedSize, platform::FileReader& file,
                                             BlockOutput& out) {
  const std::uint64_t n = listedSize;
  std::uint64_t got = 0;
  bool changed = false;
  for (;;) {
    // Asking for one byte more than is left tells a file that grew; a short
    // read that stops exactly at the listed size is the end of the file, so
    // a small file takes one read.
    const std::size_t want =
        static_cast<std::size_t>(std::min<std::uint64_t>(kChunkSize, n + 1 - got));
    auto read = file.read(std::span(chunk_.get(), want));
    if (!read) return {CompressOutcome::ReadFailed, read.error()};
    const std::size_t delivered = read.value();
    if (delivered == 0) break;
    const std::size_t taken = static_cast<std::size_t>(std::min<std::uint64_t>(delivered, n - got));
    if (int status = deflateInto(out, chunk_.get(), taken, Z_NO_FLUSH); status != Z_OK) {
      return deflateFailure(status);
    }
    got += taken;
    if (progress_) progress_->bytesRead(taken);
    if (taken < delivered) {
      changed = true;  // grew: the bytes past the listed size are left out
      break;
    }
    if (delivered < want && got == n) break;
  }
  if (got < n) {
    changed = true;  // shrank: the missing bytes are zero bytes
    std::memset(chunk_.get(), 0, kChunkSize);
    while (got < n) {
      const std::size_t size =
          static_cast<std::size_t>(std::min<std::uint64_t>(kChunkSize, n - got));
      if (int status = deflateInto(out, chunk_.get(), size, Z_NO_FLUSH); status != Z_OK) {
        return deflateFailure(status);
      }
      got += size;
      if (progress_) progress_->bytesRead(size);
    }
  }
  if (int status = deflateInto(out, nullptr, 0, Z_FINISH); status != Z_OK) {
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
  if (int status = deflateReset(&stream_); status != Z_OK) {
    return {CompressOutcome::ZlibFailed, {}, status};
  }
  std::string prefix;
  writeLittleEndian32(prefix, listedSize);
  if (!writeAll(out, prefix)) return {CompressOutcome::StreamFailed, {}, Z_OK};
  if (progress_) progress_->fileStarted(listedSize);
  const CompressOutcome outcome = packContents(listedSize, file, out);
  if (progress_) progress_->fileFinished();
  return outcome;
}

}  // namespace vadero
