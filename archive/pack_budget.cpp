#include "archive/pack_budget.hpp"

#include <algorithm>

#include "platform/process_limits.hpp"

namespace vadero {
namespace {

// Of the descriptors the walk leaves (`walkLeaves`: it keeps as many for its
// way back up), a few go to the archive and the standard streams, one to
// each of `threads` compressing threads, which opens a file it examines for
// reading while it still holds the descriptor that looked at it, and the
// rest to the files held open (each file examined, and the directories they
// were found in), the parking lot and a reserve.
std::size_t descriptorsLeft(unsigned threads, std::size_t walkLeaves) {
  const std::size_t reserved = 8 + std::size_t{threads};
  return walkLeaves - std::min(walkLeaves, reserved);
}

// Descriptors kept in reserve: two per worker at most, within a quarter of
// what is left.
std::size_t reserveBudget(unsigned threads, std::size_t walkLeaves) {
  return threads > 1 ? std::min<std::size_t>(2 * std::size_t{threads},
                                             descriptorsLeft(threads, walkLeaves) / 4)
                     : 0;
}

// How many files the packer may hold open at once: half of what is left
// beside the reserve and the parking lot.
std::size_t openFilesBudget(unsigned threads, std::size_t walkLeaves) {
  const std::size_t left = descriptorsLeft(threads, walkLeaves);
  const std::size_t aside = reserveBudget(threads, walkLeaves) + 1;
  return std::max<std::size_t>((left - std::min(left, aside)) / 2, 1);
}

// The most threads, up to `asked`, of which each can hold a file of its own
// open within the budget.
unsigned threadsServedByDescriptors(unsigned asked, std::size_t walkLeaves) {
  while (asked > 1 && openFilesBudget(asked, walkLeaves) < asked) --asked;
  return asked;
}

}  // namespace

unsigned compressingThreads(unsigned asked, std::size_t walkLeaves,
                            std::optional<std::uint64_t> addressSpace) {
  const unsigned threads = std::min(
      threadsServedByDescriptors(asked, walkLeaves),
      platform::threadsWithinAddressSpace(asked, addressSpace, packing::kWorkerAddressSpace));
  return std::max(threads, 1u);
}

PackBudget packBudget(unsigned asked, std::size_t walkLeaves,
                      std::optional<std::uint64_t> addressSpace) {
  const unsigned threads = compressingThreads(asked, walkLeaves, addressSpace);
  return PackBudget{threads, openFilesBudget(threads, walkLeaves),
                    descriptorsLeft(threads, walkLeaves)};
}

}  // namespace vadero
