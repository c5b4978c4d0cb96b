// Random access to the bytes of an archive being read: a file on disk, or
// bytes already in memory.
#pragma once

#include <cstddef>
#include <cstdint>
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

}  // namespace vadero
