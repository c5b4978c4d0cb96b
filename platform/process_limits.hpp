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

}  // namespace vadero::platform
