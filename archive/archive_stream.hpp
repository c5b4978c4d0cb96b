// The buffered output stream on the archive being written.
#pragma once

#include <cstddef>
#include <cstdint>
#include <functional>
#include <memory>
#include <span>
#include <string_view>

#include "platform/file_system.hpp"

namespace vadero {

// Writes go through one large buffer, so that the byte-sized fields of the
// table and the compressor's output reach the file in big writes. The first
// failure is kept and every later operation does nothing: callers test
// failed() where they can stop.
class ArchiveStream {
 public:
  explicit ArchiveStream(std::unique_ptr<platform::ArchiveOutput> output);
  explicit ArchiveStream(platform::OutputFile file);

  platform::FileId fileId() const { return output_->id(); }
  std::uint64_t position() const { return flushed_ + used_; }
  bool failed() const { return failed_; }
  platform::SysError error() const { return error_; }

  // Asked, when the archive's file system is full, to give back the room
  // that bytes waiting for the archive take there: true when it did, and
  // the write is tried once more.
  void whenFull(std::function<bool()> giveBackRoom) { giveBackRoom_ = std::move(giveBackRoom); }

  void write(std::string_view bytes);
  // Free room at the end of the buffer, for writing in place (the compressor
  // deflates straight into it); empty once the stream has failed.
  std::span<std::byte> freeSpace();
  // Takes the first n bytes of the last freeSpace() as written.
  void advance(std::size_t n) { used_ += n; }
  // Scratch space where the archive is, for bytes that must wait their turn.
  platform::Result<std::unique_ptr<platform::ScratchSpace>> openScratch() const {
    return output_->openScratch();
  }
  // Forgets everything written from `offset` on; the next write goes there.
  void rewindTo(std::uint64_t offset);
  // Overwrites bytes already written, at an absolute offset.
  void patch(std::uint64_t offset, std::string_view bytes);
  // Writes out the rest, cuts off anything past the position, syncs and puts
  // the archive in its final place.
  void finish();
  // Fails the stream: bytes it was to be given cannot be had.
  void fail(platform::SysError error);

 private:
  void flush();
  platform::Result<void> writeBuffer();
  // The buffer ends where a whole number of buffers does in the archive, so
  // that each write of it falls in the same place, and meets a full disk at
  // the same byte, whatever came before: rewinds and the threads' order.
  std::size_t bufferEnd() const;

  std::unique_ptr<platform::ArchiveOutput> output_;
  std::unique_ptr<std::byte[]> buffer_;
  std::uint64_t flushed_ = 0;    // bytes already handed to the file
  std::uint64_t highWater_ = 0;  // the file's length, before any rewind is cut off
  std::size_t used_ = 0;
  bool failed_ = false;
  platform::SysError error_;
  std::function<bool()> giveBackRoom_;
};

}  // namespace vadero
