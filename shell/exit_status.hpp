// The exit statuses both programs end with.
#pragma once

namespace vadero {

inline constexpr int kExitSuccess = 0;
inline constexpr int kExitFailure = 1;  // the run went wrong
inline constexpr int kExitMisuse = 2;   // the usage text was shown for a bad command line

}  // namespace vadero
