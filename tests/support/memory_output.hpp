// An archive written to memory, whose writes fail where a test says: a full
// disk or a failing one, met in the middle of a run, in-process. Its scratch
// space is in memory too, on the same disk as the archive.
#pragma once

#include <atomic>
#include <cstddef>
#include <cstdint>
#include <limits>
#include <memory>
#include <span>
#include <string>

#include "platform/file_system.hpp"
#include "platform/mutex.hpp"

namespace vadero::test {

class MemoryOutput final : public platform::ArchiveOutput {
 public:
  // The room on the disk, which the archive's bytes and those its scratch
  // space holds share: taken and given back on any thread.
  class Disk {
   public:
    void setCapacity(std::uint64_t capacity) EXCLUDES(mutex_);
    // Takes `bytes` of room; false, with nothing taken, where they do not fit.
    bool take(std::uint64_t bytes) EXCLUDES(mutex_);
    void giveBack(std::uint64_t bytes) EXCLUDES(mutex_);

   private:
    platform::Mutex mutex_;
    std::uint64_t capacity_ GUARDED_BY(mutex_) = std::numeric_limits<std::uint64_t>::max();
    std::uint64_t used_ GUARDED_BY(mutex_) = 0;
  };

  // The k-th change from now on (1: the next; a write, a write in place, a
  // truncation or the commit) fails with `error`, writing nothing; so does
  // every one after it when `lasting`, as on a disk that stays full.
  void failChange(std::size_t k, unsigned long error, bool lasting);
  // A disk of `capacity` bytes, none by default: a change the archive's
  // bytes would not fit in beside those held in scratch space fails with
  // ENOSPC, writing nothing, as does an append to scratch space that would
  // not fit. Before anything is written.
  void setCapacity(std::uint64_t capacity) { disk_.setCapacity(capacity); }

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
  // Scratch space in memory, whose bytes take room on the disk until they
  // are given back. It must not outlive the output.
  platform::Result<std::unique_ptr<platform::ScratchSpace>> openScratch() const override;
  platform::Result<void> commit() override;

 private:
  // Counts a change; the error it meets, 0 for none.
  unsigned long change();
  // Counts a change that makes the archive `length` bytes long; the error
  // it meets, 0 for none, with the room for it taken.
  unsigned long resize(std::uint64_t length);
  void put(std::uint64_t offset, std::span<const std::byte> bytes);

  std::string bytes_;
  std::uint64_t position_ = 0;
  bool committed_ = false;
  std::size_t changes_ = 0;
  std::size_t failingChange_ = 0;  // 0: none
  unsigned long error_ = 0;
  bool lasting_ = false;
  std::size_t failed_ = 0;
  // Scratch space is opened, and takes room, on any thread.
  mutable std::atomic<std::size_t> scratchOpened_ = 0;
  mutable Disk disk_;
};

}  // namespace vadero::test
