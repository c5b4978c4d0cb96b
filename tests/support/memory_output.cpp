/*
 * Holds an archive and its scratch spaces in memory and charges both to one Disk. Writes and
 * truncations go through resize(), which counts the change, lets it fail if a test asked for that,
 * and takes or gives back room before bytes are touched; a commit is only counted. Scratch spaces
 * take room without counting as changes. A scratch space calls the Disk with its own lock held,
 * and the Disk calls nothing back, so the locks are taken in one order.
 */
#include "tests/support/memory_output.hpp"

#include <algorithm>
#include <cerrno>
#include <cstring>
#include <vector>

namespace vadero::test {
namespace {

// Scratch space in memory, which takes room on the disk for each of its
// blocks as a file system does, byte by byte, and gives a block's room back
// only whole, or as the space is cut short. Read and given back while another
// thread appends, as a file is: under a lock of its own.
class MemoryScratch final : public platform::ScratchSpace {
 public:
  explicit MemoryScratch(MemoryOutput::Disk& disk) : disk_(disk) {}
  // Gives back the room still held, so that the archive and other scratch spaces can use it.
  ~MemoryScratch() override { forgetFrom(0); }

  std::uint64_t size() const override {
    platform::MutexLock lock(mutex_);
    return bytes_.size();
  }

  platform::Result<void> append(std::span<const std::byte> bytes) override {
    platform::MutexLock lock(mutex_);
    // Room is taken before anything grows, so an append that does not fit leaves the space as it
    // was.
    if (!disk_.take(bytes.size())) return platform::SysError{ENOSPC};
    std::size_t at = bytes_.size();
    bytes_.insert(bytes_.end(), bytes.begin(), bytes.end());
    held_.resize(blocksIn(bytes_.size()));
    while (at < bytes_.size()) {
      // Charges each block with its own share: 5000 bytes added at 4000 put 96 in block 0, 4096 in
      // block 1 and 808 in block 2.
      const std::size_t end = std::min(bytes_.size(), (at / kBlock + 1) * kBlock);
      held_[at / kBlock] += end - at;
      at = end;
    }
    return {};
  }

  // The zeros that fill the last block count in the size but take no room: held_ is not raised for
  // them.
  void alignEnd() override {
    platform::MutexLock lock(mutex_);
    bytes_.resize(blocksIn(bytes_.size()) * kBlock);
    held_.resize(blocksIn(bytes_.size()));
  }

  platform::Result<void> read(std::uint64_t offset, std::span<std::byte> buffer) override {
    platform::MutexLock lock(mutex_);
    // A read that runs past the end fails whole; there are no short reads here.
    if (offset + buffer.size() > bytes_.size()) return platform::SysError{EIO};
    std::memcpy(buffer.data(), bytes_.data() + offset, buffer.size());
    return {};
  }

  void giveBack(std::uint64_t from, std::uint64_t to) override {
    platform::MutexLock lock(mutex_);
    to = std::min<std::uint64_t>(to, bytes_.size());
    // Only blocks wholly inside the range go, `from` rounded up and `to` down: of 100 to 9000,
    // just block 1, bytes 4096 to 8191.
    for (std::size_t block = blocksIn(from); block < to / kBlock; ++block) {
      keepIn(block, 0);
      // What a file system reads where it gave the room back.
      std::fill_n(bytes_.begin() + block * kBlock, kBlock, std::byte{0});
    }
  }

  void forgetFrom(std::uint64_t length) override {
    platform::MutexLock lock(mutex_);
    length = std::min<std::uint64_t>(length, bytes_.size());
    for (std::size_t block = length / kBlock; block < held_.size(); ++block) {
      // Cutting 9000 bytes to 5000 keeps 904 in block 1 and none in block 2. The inner min stops
      // the subtraction from wrapping for blocks past the new end.
      keepIn(block, length - std::min<std::uint64_t>(length, block * kBlock));
    }
    bytes_.resize(length);
    held_.resize(blocksIn(length));
  }

 private:
  static constexpr std::size_t kBlock = 4096;
  static std::size_t blocksIn(std::uint64_t bytes) { return (bytes + kBlock - 1) / kBlock; }

  // Keeps at most `bytes` of a block's room, its first ones: bytes are only
  // ever added at the end.
  void keepIn(std::size_t block, std::uint64_t bytes) REQUIRES(mutex_) {
    // A block given back earlier holds less already; going on would wrap the subtraction and
    // return its room twice.
    if (held_[block] <= bytes) return;
    disk_.giveBack(held_[block] - bytes);
    held_[block] = bytes;
  }

  MemoryOutput::Disk& disk_;
  mutable platform::Mutex mutex_;
  std::vector<std::byte> bytes_ GUARDED_BY(mutex_);
  std::vector<std::uint64_t> held_ GUARDED_BY(mutex_);  // the room each block takes
};

}  // namespace

// Must not be set below what is in use, or the free room worked out in take() would wrap to a huge
// number.
void MemoryOutput::Disk::setCapacity(std::uint64_t capacity) {
  platform::MutexLock lock(mutex_);
  capacity_ = capacity;
}

bool MemoryOutput::Disk::take(std::uint64_t bytes) {
  platform::MutexLock lock(mutex_);
  // Compared with the free room, since used_ + bytes could overflow.
  if (bytes > capacity_ - used_) return false;
  used_ += bytes;
  return true;
}

void MemoryOutput::Disk::giveBack(std::uint64_t bytes) {
  platform::MutexLock lock(mutex_);
  used_ -= bytes;
}

void MemoryOutput::failChange(std::size_t k, unsigned long error, bool lasting) {
  // After 3 changes, k = 2 means the 5th; when lasting, the 6th and later fail too.
  failingChange_ = changes_ + k;
  error_ = error;
  lasting_ = lasting;
}

unsigned long MemoryOutput::change() {
  ++changes_;
  const bool fails = failingChange_ != 0 &&
                     (changes_ == failingChange_ || (lasting_ && changes_ > failingChange_));
  if (!fails) return 0;
  ++failed_;
  return error_;
}

// Counts as a change even when the length stays the same. Bytes added are zero until put() fills
// them.
unsigned long MemoryOutput::resize(std::uint64_t length) {
  if (const unsigned long error = change()) return error;
  if (length < bytes_.size()) {
    disk_.giveBack(bytes_.size() - length);
  } else if (!disk_.take(length - bytes_.size())) {
    ++failed_;
    return ENOSPC;
  }
  bytes_.resize(static_cast<std::size_t>(length));
  return 0;
}

// The range must lie inside bytes_ already; callers resize() first.
void MemoryOutput::put(std::uint64_t offset, std::span<const std::byte> bytes) {
  std::memcpy(bytes_.data() + offset, bytes.data(), bytes.size());
}

platform::Result<void> MemoryOutput::write(std::span<const std::byte> bytes) {
  if (const unsigned long error =
          resize(std::max<std::uint64_t>(bytes_.size(), position_ + bytes.size()))) {
    return platform::SysError{error};
  }
  put(position_, bytes);
  position_ += bytes.size();
  return {};
}

platform::Result<void> MemoryOutput::writeAt(std::uint64_t offset,
                                             std::span<const std::byte> bytes) {
  if (const unsigned long error =
          resize(std::max<std::uint64_t>(bytes_.size(), offset + bytes.size()))) {
    return platform::SysError{error};
  }
  put(offset, bytes);
  return {};
}

// Not counted as a change. A position past the end is allowed; the next write fills the gap with
// zeros and takes room for them.
platform::Result<void> MemoryOutput::seek(std::uint64_t offset) {
  position_ = offset;
  return {};
}

// Leaves position_ where it was, so a caller that cuts the archive must seek before writing on at
// the new end.
platform::Result<void> MemoryOutput::truncate(std::uint64_t length) {
  if (const unsigned long error = resize(length)) return platform::SysError{error};
  return {};
}

platform::Result<std::unique_ptr<platform::ScratchSpace>> MemoryOutput::openScratch() const {
  ++scratchOpened_;
  return std::unique_ptr<platform::ScratchSpace>(std::make_unique<MemoryScratch>(disk_));
}

platform::Result<void> MemoryOutput::commit() {
  if (const unsigned long error = change()) return platform::SysError{error};
  committed_ = true;
  return {};
}

}  // namespace vadero::test
