#include "archive/byte_source.hpp"

#include <algorithm>
#include <cstring>

namespace vadero {

platform::Result<std::size_t> MemorySource::readAt(std::uint64_t offset,
                                                   std::span<unsigned char> buffer) {
  if (offset >= bytes_.size()) return std::size_t{0};
  const std::size_t count =
      std::min<std::uint64_t>(buffer.size(), bytes_.size() - static_cast<std::size_t>(offset));
  std::memcpy(buffer.data(), bytes_.data() + offset, count);
  return count;
}

}  // namespace vadero
