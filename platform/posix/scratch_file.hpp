// The system's scratch space: an unnamed file (O_TMPFILE) on the archive's
// own file system, whose room is given back by punching holes in it.
#pragma once

#include <cstddef>
#include <cstdint>
#include <memory>
#include <span>

#include "platform/file_system.hpp"
#include "platform/result.hpp"

namespace vadero::platform::posix {

class ScratchFile final : public ScratchSpace {
 public:
  // Makes one in the directory open as `dirFd`, which stays open and is not
  // owned. Fails where the file system cannot make unnamed files or give
  // room back.
  static Result<std::unique_ptr<ScratchSpace>> openIn(int dirFd);

  ScratchFile(const ScratchFile&) = delete;
  ScratchFile& operator=(const ScratchFile&) = delete;
  ~ScratchFile() override;

  std::uint64_t size() const override { return size_; }
  Result<void> append(std::span<const std::byte> bytes) override;
  void alignEnd() override;
  Result<void> read(std::uint64_t offset, std::span<std::byte> buffer) override;
  void giveBack(std::uint64_t from, std::uint64_t to) override;
  void forgetFrom(std::uint64_t length) override;

 private:
  ScratchFile(int fd, std::uint64_t block) : fd_(fd), block_(block) {}
  int fd_;
  std::uint64_t block_;  // the file system's block size
  std::uint64_t size_ = 0;
};

}  // namespace vadero::platform::posix
