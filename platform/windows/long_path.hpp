// Full paths as the wide functions take them past MAX_PATH.
#pragma once

#include <string>
#include <string_view>

#include "platform/windows/wide_text.hpp"

namespace vadero::platform::windows {

inline constexpr std::string_view kLongStart = "\\\\?\\";
inline constexpr std::string_view kNetworkStart = "\\\\";

// A full path with the "\\?\" prefix, which the wide functions take past
// MAX_PATH: a 255-byte name below a directory of any length still fits. Such
// a path is taken as it is: it must be full, with backslashes only.
inline std::string longForm(const std::string& fullPath) {
  const bool network = fullPath.starts_with(kNetworkStart);
  std::string form = network ? "\\\\?\\UNC\\" : std::string(kLongStart);
  form.append(fullPath, network ? kNetworkStart.size() : 0);
  return form;
}

// A full path in its long form, for the wide functions.
inline std::wstring longPath(const std::string& fullPath) { return widened(longForm(fullPath)); }

}  // namespace vadero::platform::windows
