// What a packing run may take of the process's limits: how many threads
// compress, and the descriptors and memory they share. One plain function of
// the limits, so that every share follows from the same figures.
#pragma once

#include <cstddef>
#include <cstdint>
#include <optional>

#include "archive/compressor.hpp"
#include "archive/worker_threads.hpp"

namespace vadero {
namespace packing {

// The most a file or piece of `bytes` bytes makes of its block: all of it in
// stored blocks, with its size prefix, its stream's header and check.
constexpr std::size_t blockBound(std::size_t bytes) { return bytes + bytes / 512 + 64; }
// What a worker may deflate into memory before its job's turn comes: the
// bound on the memory a job waiting for its turn holds, whatever its files'
// sizes. Room for the biggest block a job makes, that of a piece or of a
// whole file of kPieceSize bytes, so that a job complete before its turn is
// held whole, and parked. And room for what is deflated, read into it
// before the block is written (see FileCompressor): a whole file of up to
// kPieceSize bytes, one byte more, and then its block; or a piece with its
// window, kChunkSize bytes past the front.
inline constexpr std::size_t kWorkBuffer = kPieceSize + 1 + blockBound(kPieceSize);
static_assert(kWorkBuffer >=
              FileCompressor::kChunkSize + FileCompressor::kWindowSize + kPieceSize + 1);
// Complete blocks waiting for their turn may hold this much memory, per
// worker, in all; blocks that do not fit wait on disk, or else their worker
// waits for the turn. Small, as the disk takes the rest at little cost.
inline constexpr std::size_t kParkedBytesPerWorker = 256 << 10;
// Blocks this small are copied for parking before the lock is taken.
inline constexpr std::size_t kSmallCopy = 64 * 1024;
// What the queues between the walk and the workers may hold, per worker: the
// jobs and the events waiting behind them, names included.
inline constexpr std::size_t kQueuedBytesPerWorker = 256 << 10;
// The address space a compressing thread takes beyond what one thread needs:
// its stack, its work buffer and compressor, its share of the blocks parked
// in memory and a small block's copy, and the queues' room for it.
inline constexpr std::uint64_t kWorkerAddressSpace =
    WorkerThreads::kStack + kWorkBuffer + FileCompressor::kMemory + kParkedBytesPerWorker +
    kSmallCopy + kQueuedBytesPerWorker;

}  // namespace packing

struct PackBudget {
  unsigned threads = 1;  // 1: the calling thread alone
  // What the files handed over and not yet settled may hold open: a file
  // each, once examined, and the directories they were found in.
  std::size_t openFiles = 1;
  // Descriptors to make room for in the process's table before the workers
  // start: all the packer may open beyond what the walk holds.
  std::size_t descriptors = 0;
};

// The budget of a run that asks for `asked` threads, where the walk leaves
// `walkLeaves` descriptors (DescriptorBudget::besideTheWalk) and
// `addressSpace` is left (nothing where it is not limited).
PackBudget packBudget(unsigned asked, std::size_t walkLeaves,
                      std::optional<std::uint64_t> addressSpace);

// How many threads compress in a run that asks for `asked`: as many as the
// descriptors the walk leaves can serve with a file open for each, and whose
// memory fits in half of the address space left; 1, the calling thread
// alone, where a second one cannot be served.
unsigned compressingThreads(unsigned asked, std::size_t walkLeaves,
                            std::optional<std::uint64_t> addressSpace);

}  // namespace vadero
