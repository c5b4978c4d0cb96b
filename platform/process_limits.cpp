#include "platform/process_limits.hpp"

#include "platform/file_system.hpp"
#include "platform/processors.hpp"
#include "platform/thread.hpp"

namespace vadero::platform {

ProcessLimits readProcessLimits() {
  return ProcessLimits{openFilesLimit(), addressSpaceLeft(), usableProcessors()};
}

}  // namespace vadero::platform
