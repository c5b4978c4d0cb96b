// The settings of one run, as the option word gives them.
#pragma once

#include <cstdint>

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

// Exit statuses.
inline constexpr int kExitSuccess = 0;
inline constexpr int kExitFailure = 1;  // the run went wrong
inline constexpr int kExitMisuse = 2;   // the usage text was shown for a bad command line

}  // namespace vadero
