/*
 * Loops over getrandom until the whole span is filled or a real error ends it.
 */
#include "platform/random.hpp"

#include <sys/random.h>

#include <cerrno>

namespace vadero::platform {

Result<void> fillRandom(std::span<unsigned char> bytes) {
  std::size_t filled = 0;
  while (filled < bytes.size()) {
    const ssize_t got = getrandom(bytes.data() + filled, bytes.size() - filled, 0);
    if (got < 0) {
      // A signal came before any bytes did; filled is unchanged, so ask again.
      if (errno == EINTR) continue;
      return SysError{static_cast<unsigned long>(errno)};
    }
    filled += static_cast<std::size_t>(got);
  }
  return {};
}

}  // namespace vadero::platform
