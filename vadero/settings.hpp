// The settings of one run, as the option word gives them.
#pragma once

#include <cstdint>

#include "shell/exit_status.hpp"

namespace vadero {

enum class Verbosity : std::int32_t { Silent = 0, Normal = 1, Verbose = 2 };
enum class RunMode : std::int32_t { List = 0, Compress = 1 };

struct RunSettings {
  Verbosity verbosity = Verbosity::Normal;
  // An option word with neither "c" nor "l" compresses.
  RunMode mode = RunMode::Compress;
  bool recurse = false;
  // zlib's level; -1 is its default, which is 6.
  int compressionLevel = -1;
  bool assumeYes = false;
  // Compressing threads, from VADERO_THREADS; 0: one per usable processor.
  unsigned threads = 0;
};

}  // namespace vadero
