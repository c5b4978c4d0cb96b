// Random access to the bytes of an archive being read: a file on disk, or
// bytes already in memory.
#pragma once

#include <cstddef>
#include <cstdint>
#include <memory>
#include <span>
#include <string_view>

#include "platform/result.hpp"

namespace vadero {

class ByteSource {
 public:
  virtual std::uint64_t size() const = 0;
  // Fills the buffer from `offset` on; fewer bytes only where the source ends.
  virtual platform::Result<std::size_t> readAt(std::uint64_t offset,
                                               std::span<unsigned char> buffer) = 0;

 protected:
  ~ByteSource() = default;
};

class MemorySource final : public ByteSource {
 public:
  explicit MemorySource(std::string_view bytes) : bytes_(bytes) {}

  std::uint64_t size() const override { return bytes_.size(); }
  platform::Result<std::size_t> readAt(std::uint64_t offset,
                                       std::span<unsigned char> buffer) override;

 private:
  std::string_view bytes_;
};

// Reads a source ahead through one buffer: the table's records follow one
// another, and so do the blocks, so most are found in what the last read
// brought.
class ReadAhead {
 public:
  // Each read brings `readSize` bytes, or more where more are asked for at
  // once, up to the buffer's size; without it, a whole buffer.
  ReadAhead(ByteSource& source, std::size_t bufferSize, std::size_t readSize = 0);

  ByteSource& source() const { return source_; }
  // The bytes from `offset` on, at least `atLeast` of them (at most the
  // buffer's size) unless the source ends first, read ahead as far as the
  // buffer goes; the source is read only when the buffer does not hold them.
  platform::Result<std::span<const unsigned char>> bytesAt(std::uint64_t offset,
                                                           std::size_t atLeast);
  // Whether the buffer holds the byte at `offset`.
  bool holds(std::uint64_t offset) const { return offset >= start_ && offset - start_ < length_; }

 private:
  ByteSource& source_;
  std::size_t bufferSize_;
  std::size_t readSize_;
  std::unique_ptr<unsigned char[]> buffer_;
  std::uint64_t start_ = 0;
  std::size_t length_ = 0;
};

}  // namespace vadero
