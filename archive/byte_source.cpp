/*
 * Serves byte ranges of an in-memory archive, and puts one refillable buffer before any source so
 * that neighbouring requests share a read.
 */
#include "archive/byte_source.hpp"

#include <algorithm>
#include <cstring>

namespace vadero {

platform::Result<std::size_t> MemorySource::readAt(std::uint64_t offset,
                                                   std::span<unsigned char> buffer) {
  // An offset at or past the end yields zero bytes, not an error, and the subtraction below cannot
  // wrap.
  if (offset >= bytes_.size()) return std::size_t{0};
  const std::size_t count =
      std::min<std::uint64_t>(buffer.size(), bytes_.size() - static_cast<std::size_t>(offset));
  std::memcpy(buffer.data(), bytes_.data() + offset, count);
  return count;
}

ReadAhead::ReadAhead(ByteSource& source, std::size_t bufferSize, std::size_t readSize)
    : source_(source),
      bufferSize_(bufferSize),
      readSize_(readSize == 0 ? bufferSize : std::min(readSize, bufferSize)),
      buffer_(new unsigned char[bufferSize]) {}

platform::Result<std::span<const unsigned char>> ReadAhead::bytesAt(std::uint64_t offset,
                                                                    std::size_t atLeast) {
  // With 50 bytes held from 100, a request for 20 at 130 is met from the buffer; one for 21 reads
  // again from 130.
  if (offset < start_ || offset - start_ + atLeast > length_) {
    const std::uint64_t size = source_.size();
    const std::uint64_t left = offset < size ? size - offset : 0;
    const std::size_t read = std::min(std::max(atLeast, readSize_), bufferSize_);
    const std::size_t want = static_cast<std::size_t>(std::min<std::uint64_t>(left, read));
    auto got = source_.readAt(offset, std::span(buffer_.get(), want));
    if (!got) return got.error();
    start_ = offset;
    length_ = got.value();
  }
  // The span points into the buffer, so the next refill overwrites what it shows.
  const std::size_t skip = static_cast<std::size_t>(offset - start_);
  return std::span<const unsigned char>(buffer_.get() + skip, length_ - skip);
}

}  // namespace vadero
