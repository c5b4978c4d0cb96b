// One data block read as a stream, in pieces of whatever size the reader
// asks for, with the checks BlockInflater makes.
#pragma once

#include <zlib.h>

#include <cstddef>
#include <cstdint>
#include <memory>
#include <span>

#include "archive/block_claims.hpp"
#include "archive/block_inflater.hpp"
#include "archive/byte_source.hpp"

namespace vadero {

class BlockStream {
 public:
  // How much of the block is read at a time.
  static constexpr std::size_t kInputSize = 64 * 1024;

  // The block of `storedSize` bytes at `offset`; nothing is read yet.
  BlockStream(ByteSource& source, std::uint64_t offset, std::uint64_t storedSize);
  BlockStream(const BlockStream&) = delete;
  BlockStream& operator=(const BlockStream&) = delete;
  ~BlockStream();

  // Fills the buffer (not empty) with the next inflated bytes, fewer only at
  // the end; 0 once the stream has ended exactly at the block's end with the
  // size its prefix gives and its Adler-32 holding, or once it has failed:
  // outcome() then says which. Never hands out more than the size prefix.
  std::size_t read(std::span<unsigned char> buffer);
  const BlockOutcome& outcome() const { return outcome_; }
  bool failed() const { return outcome_.status != BlockStatus::Sound; }

 private:
  bool start();
  bool fill();
  std::size_t fail(BlockStatus status, std::size_t done);
  std::size_t ended(std::size_t done);

  ByteSource& source_;
  std::uint64_t offset_;
  std::uint64_t storedSize_;
  std::uint64_t position_ = 0;   // of the next byte to read
  std::uint64_t remaining_ = 0;  // of the block, not yet read
  z_stream stream_{};
  bool initialised_ = false;
  bool ended_ = false;
  std::unique_ptr<unsigned char[]> input_;
  BlockOutcome outcome_;
};

}  // namespace vadero
