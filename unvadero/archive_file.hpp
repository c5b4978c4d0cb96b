// The archive on disk as the reading code sees it.
#pragma once

#include "archive/byte_source.hpp"
#include "platform/read_only_file.hpp"

namespace vadero::unvadero {

class ArchiveFile final : public ByteSource {
 public:
  explicit ArchiveFile(platform::ReadOnlyFile file) : file_(std::move(file)) {}

  std::uint64_t size() const override { return file_.size(); }
  platform::Result<std::size_t> readAt(std::uint64_t offset,
                                       std::span<unsigned char> buffer) override {
    return file_.readAt(offset, buffer);
  }

 private:
  platform::ReadOnlyFile file_;
};

}  // namespace vadero::unvadero
