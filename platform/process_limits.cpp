/*
 * Gathers the process's limits and caps a thread count by the address space left.
 */
#include "platform/process_limits.hpp"

#include <algorithm>

#include "platform/file_system.hpp"
#include "platform/processors.hpp"
#include "platform/thread.hpp"

namespace vadero::platform {

ProcessLimits readProcessLimits() {
  return ProcessLimits{openFilesLimit(), addressSpaceLeft(), usableProcessors()};
}

unsigned threadsWithinAddressSpace(unsigned asked, std::optional<std::uint64_t> addressSpace,
                                   std::uint64_t perThread) {
  if (!addressSpace) return asked;
  // `perThread` must not be 0. The minimum never exceeds `asked`, so the cast fits: 8 asked, 100
  // left, 20 each gives 2.
  return static_cast<unsigned>(std::min<std::uint64_t>(asked, *addressSpace / 2 / perThread));
}

}  // namespace vadero::platform
