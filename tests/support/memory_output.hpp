// An archive written to memory, whose writes fail where a test says: a full
// disk or a failing one, met in the middle of a run, in-process.
#pragma once

#include <atomic>
#include <cstddef>
#include <cstdint>
#include <span>
#include <string>

#include "platform/file_system.hpp"

namespace vadero::test {

class MemoryOutput final : public platform::ArchiveOutput {
 public:
  // Scratch space is made beside `scratch`, an archive on disk that is never
  // written.
  explicit MemoryOutput(platform::OutputFile scratch) : scratch_(std::move(scratch)) {}

  // The k-th change from now on (1: the next; a write, a write in place, a
  // truncation or the commit) fails with `error`, writing nothing; so does
  // every one after it when `lasting`, as on a disk that stays full.
  void failChange(std::size_t k, unsigned long error, bool lasting);

  const std::string& bytes() const { return bytes_; }
  bool committed() const { return committed_; }
  std::size_t changes() const { return changes_; }
  std::size_t failedChanges() const { return failed_; }
  std::size_t scratchFilesOpened() const { return scratchOpened_.load(); }

  platform::FileId id() const override { return platform::FileId{0, 1}; }
  platform::Result<void> write(std::span<const std::byte> bytes) override;
  platform::Result<void> writeAt(std::uint64_t offset, std::span<const std::byte> bytes) override;
  platform::Result<void> seek(std::uint64_t offset) override;
  platform::Result<void> truncate(std::uint64_t length) override;
  platform::Result<platform::ScratchFile> openScratch() const override;
  platform::Result<void> commit() override;

 private:
  // Counts a change; the error it meets, 0 for none.
  unsigned long change();
  void put(std::uint64_t offset, std::span<const std::byte> bytes);

  platform::OutputFile scratch_;
  std::string bytes_;
  std::uint64_t position_ = 0;
  bool committed_ = false;
  std::size_t changes_ = 0;
  std::size_t failingChange_ = 0;  // 0: none
  unsigned long error_ = 0;
  bool lasting_ = false;
  std::size_t failed_ = 0;
  // Scratch files are opened on any thread.
  mutable std::atomic<std::size_t> scratchOpened_ = 0;
};

}  // namespace vadero::test
