// The inflaters of an archive's whole-block reads, handed out one to a read
// and taken back after it, so that readers on any number of threads share a
// few inflaters and each read ahead through a run of blocks.
#pragma once

#include <cstdint>
#include <memory>
#include <optional>
#include <span>
#include <thread>
#include <vector>

#include "archive/block_inflater.hpp"
#include "archive/byte_source.hpp"
#include "archive/file_progress.hpp"
#include "platform/mutex.hpp"

namespace vadero {

// The archive as one whole-block read sees it: nothing beyond the block being read, unless
// the block follows the one the inflater read last. An inflater reads ahead as far as its
// buffer goes, which serves one reader going through the blocks in order; but readers on
// many threads each take the next block, and what one inflater read ahead would be
// another's to inflate.
class BlockWindow final : public ByteSource {
 public:
  explicit BlockWindow(ByteSource& archive) : archive_(archive) {}

  // The block that ends here is the one read next.
  void endAt(std::uint64_t end) { end_ = end; }
  std::uint64_t size() const override { return archive_.size(); }
  platform::Result<std::size_t> readAt(std::uint64_t offset,
                                       std::span<unsigned char> buffer) override;

 private:
  ByteSource& archive_;
  std::uint64_t end_ = 0;
};

// An inflater of whole-block reads with its window on the archive.
struct WindowInflater {
  explicit WindowInflater(ByteSource& archive) : window(archive), inflater(window) {}

  // `progress`, when given, is told of the block and every piece of it read.
  BlockOutcome inflate(std::uint64_t offset, std::uint64_t storedSize, BlockSink* sink,
                       FileProgress* progress = nullptr) {
    const std::uint64_t end = endOf(offset, storedSize);
    window.endAt(offset == lastEnd ? UINT64_MAX : end);
    lastEnd = end;
    return inflater.inflate(offset, storedSize, sink, progress);
  }
  // The size prefix alone: nothing more is read unless the block follows
  // the one read last, as the blocks of a listing do.
  platform::Result<std::optional<std::uint32_t>> sizePrefix(std::uint64_t offset,
                                                            std::uint64_t storedSize) {
    window.endAt(offset == lastEnd ? UINT64_MAX : offset + kBlockPrefixSize);
    lastEnd = endOf(offset, storedSize);
    return inflater.sizePrefix(offset);
  }
  static std::uint64_t endOf(std::uint64_t offset, std::uint64_t storedSize) {
    return storedSize > UINT64_MAX - offset ? UINT64_MAX : offset + storedSize;
  }

  BlockWindow window;
  BlockInflater inflater;
  std::uint64_t lastEnd = 0;  // of the block read last
  std::thread::id lastUser;   // the thread that read it
};

// The inflaters, kept between reads: there are never more than the reads
// that ran at once, each of BlockInflater::kMemory.
class InflaterPool {
 public:
  explicit InflaterPool(ByteSource& source) : source_(source) {}

  // One for the block at `offset`: of those idle, one that has read it ahead
  // already, else the one that read the block just before it, else the one
  // idle longest, so that a reader going through a run of blocks in order,
  // among readers on other threads, reads ahead through them as one reader
  // alone does.
  std::unique_ptr<WindowInflater> take(std::uint64_t offset) EXCLUDES(mutex_);
  // Kept for the next read, or let go when there is no memory to keep it.
  void give(std::unique_ptr<WindowInflater> inflater) EXCLUDES(mutex_);

 private:
  ByteSource& source_;
  platform::Mutex mutex_;
  std::vector<std::unique_ptr<WindowInflater>> idle_ GUARDED_BY(mutex_);
};

}  // namespace vadero
