// The random part of a hidden temporary name, shared by the platforms, which
// each bring their own seed (time, process id).
#pragma once

#include <string>

namespace vadero::platform {

// Six lower-case letters (file names on Windows do not tell the cases apart)
// that differ from one call to the next and, with the seed, from one process
// to the next.
inline std::string uniqueSuffix(unsigned long long seed) {
  static unsigned long long counter = 0;
  seed ^= ++counter * 0x9E3779B97F4A7C15ull;
  std::string suffix;
  for (int i = 0; i < 6; ++i) {
    seed = seed * 6364136223846793005ull + 1442695040888963407ull;
    suffix += static_cast<char>('a' + (seed >> 33) % 26);
  }
  return suffix;
}

}  // namespace vadero::platform
