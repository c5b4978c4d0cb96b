// What the process may take of the system, read once by each program's run
// driver and passed down to whatever shares it out.
#pragma once

#include <cstddef>
#include <cstdint>
#include <optional>

namespace vadero::platform {

struct ProcessLimits {
  std::size_t openFiles = 0;                  // as openFilesLimit() says
  std::optional<std::uint64_t> addressSpace;  // left to map; nothing where not limited
  unsigned processors = 1;                    // usable
};

ProcessLimits readProcessLimits();

// The most threads, up to `asked`, of which each takes `perThread` beyond
// what one thread needs, that fit in half of `addressSpace` (what is left;
// nothing where it is not limited): the other half stays for what one thread
// needs as well, which a run on more threads must never be short of. 0 where
// not even one fits.
unsigned threadsWithinAddressSpace(unsigned asked, std::optional<std::uint64_t> addressSpace,
                                   std::uint64_t perThread);

}  // namespace vadero::platform
