/*
 * Collects the archive's bytes in one buffer and hands them to the output whenever it fills. write
 * copies through freeSpace and advance, the same pair a caller uses to fill the buffer in place.
 * The first error latches through fail, which also drops the waiting bytes, so finish truncates
 * and commits only a stream that has not failed.
 */
#include "archive/archive_stream.hpp"

#include <algorithm>
#include <cstring>

namespace vadero {
namespace {

constexpr std::size_t kBufferSize = 1 << 20;

std::span<const std::byte> bytesOf(std::string_view text) {
  return std::as_bytes(std::span(text.data(), text.size()));
}

}  // namespace

ArchiveStream::ArchiveStream(std::unique_ptr<platform::ArchiveOutput> output)
    : output_(std::move(output)), buffer_(new std::byte[kBufferSize]) {}

ArchiveStream::ArchiveStream(platform::OutputFile file)
    : ArchiveStream(std::make_unique<platform::OutputFile>(std::move(file))) {}

void ArchiveStream::fail(platform::SysError error) {
  if (!failed_) error_ = error;
  failed_ = true;
  used_ = 0;
}

platform::Result<void> ArchiveStream::writeBuffer() {
  return output_->write(std::span(buffer_.get(), used_));
}

void ArchiveStream::flush() {
  if (failed_ || used_ == 0) return;
  platform::Result<void> written = writeBuffer();
  if (!written && written.error().outOfRoom() && giveBackRoom_ && giveBackRoom_()) {
    // Once more from where the buffer starts, over whatever of it got through.
    written = output_->seek(flushed_);
    if (written) written = writeBuffer();
  }
  if (!written) {
    fail(written.error());
    return;
  }
  // Moved only after a whole write: until then flushed_ still marks where the buffer begins, which
  // the second try seeks to.
  flushed_ += used_;
  used_ = 0;
  highWater_ = std::max(highWater_, flushed_);
}

void ArchiveStream::write(std::string_view bytes) {
  while (!bytes.empty() && !failed_) {
    std::span<std::byte> room = freeSpace();
    if (room.empty()) return;  // the flush that made room failed
    const std::size_t n = std::min(room.size(), bytes.size());
    std::memcpy(room.data(), bytes.data(), n);
    advance(n);
    bytes.remove_prefix(n);
  }
}

std::span<std::byte> ArchiveStream::freeSpace() {
  if (used_ == bufferEnd()) flush();
  if (failed_) return {};
  return std::span(buffer_.get() + used_, bufferEnd() - used_);
}

std::size_t ArchiveStream::bufferEnd() const {
  // With flushed_ at 1,500,000 this gives 597,152, so a full buffer ends at 2,097,152, twice its
  // size. The result is at least 1, so a flush that succeeds leaves room.
  return kBufferSize - static_cast<std::size_t>(flushed_ % kBufferSize);
}

void ArchiveStream::rewindTo(std::uint64_t offset) {
  if (failed_ || offset >= position()) return;
  highWater_ = std::max(highWater_, position());
  // The target is still in the buffer, so dropping the tail is enough and the output needs no
  // seek.
  if (offset >= flushed_) {
    used_ = static_cast<std::size_t>(offset - flushed_);
    return;
  }
  used_ = 0;
  if (auto sought = output_->seek(offset); !sought) {
    fail(sought.error());
    return;
  }
  flushed_ = offset;
}

void ArchiveStream::patch(std::uint64_t offset, std::string_view bytes) {
  // The bytes to overwrite may still wait in the buffer, and flushing them later would undo the
  // patch.
  flush();
  if (failed_) return;
  if (auto written = output_->writeAt(offset, bytesOf(bytes)); !written) fail(written.error());
}

void ArchiveStream::finish() {
  flush();
  if (failed_) return;
  if (highWater_ > flushed_) {
    if (auto cut = output_->truncate(flushed_); !cut) return fail(cut.error());
  }
  if (auto committed = output_->commit(); !committed) fail(committed.error());
}

}  // namespace vadero
