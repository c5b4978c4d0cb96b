/*
 * Counts the set bits of the process's affinity mask, asks the standard library when the mask
 * cannot be read, and turns a zero into one.
 */
#include <windows.h>

#include <algorithm>
#include <bit>
#include <thread>

#include "platform/processors.hpp"

namespace vadero::platform {

unsigned usableProcessors() {
  DWORD_PTR process = 0;
  DWORD_PTR system = 0;
  unsigned count = 0;
  if (GetProcessAffinityMask(GetCurrentProcess(), &process, &system)) {
    count = static_cast<unsigned>(std::popcount(static_cast<unsigned long long>(process)));
  } else {
    count = std::thread::hardware_concurrency();
  }
  return std::max(count, 1u);
}

}  // namespace vadero::platform
