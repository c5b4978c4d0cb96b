#include "platform/random.hpp"

// clang-format off
#include <windows.h>
#include <bcrypt.h>
// clang-format on

namespace vadero::platform {

Result<void> fillRandom(std::span<unsigned char> bytes) {
  const NTSTATUS status = BCryptGenRandom(nullptr, bytes.data(), static_cast<ULONG>(bytes.size()),
                                          BCRYPT_USE_SYSTEM_PREFERRED_RNG);
  // The status is no system error code; the caller only needs to know it failed.
  if (status < 0) return SysError{ERROR_GEN_FAILURE};
  return {};
}

}  // namespace vadero::platform
