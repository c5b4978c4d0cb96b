// Full paths as the wide functions take them past MAX_PATH.
#pragma once

#include <windows.h>

#include <string>
#include <string_view>

namespace vadero::platform::windows {

// A full path in the ANSI code page as the wide path with the "\\?\" prefix,
// which the wide functions take past MAX_PATH: a 255-byte name below a
// directory of any length still fits.
inline std::wstring longPath(const std::string& fullPath) {
  const bool network = fullPath.starts_with("\\\\");
  const std::string_view rest = std::string_view(fullPath).substr(network ? 2 : 0);
  std::wstring wide(network ? L"\\\\?\\UNC\\" : L"\\\\?\\");
  const int size =
      MultiByteToWideChar(CP_ACP, 0, rest.data(), static_cast<int>(rest.size()), nullptr, 0);
  const std::size_t start = wide.size();
  wide.resize(start + static_cast<std::size_t>(size));
  MultiByteToWideChar(CP_ACP, 0, rest.data(), static_cast<int>(rest.size()), wide.data() + start,
                      size);
  return wide;
}

}  // namespace vadero::platform::windows
