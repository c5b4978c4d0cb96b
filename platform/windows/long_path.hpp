// Full paths past MAX_PATH: what the wide functions take with the "\\?\"
// prefix, so that a 255-byte name below a directory of any length still fits.
#pragma once

#include <windows.h>

#include <string>
#include <string_view>

namespace vadero::platform::windows {

// A full path in the ANSI code page as the wide path with the "\\?\" prefix.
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

// Whether a name is a full path the prefix may be put before: a drive's or
// a share's, with backslashes only, as GetFullPathName gives them. The
// prefix turns off the system's own clean-up of a path, so nothing else
// gets it.
inline bool takesLongPath(const std::string& name) {
  if (name.find('/') != std::string::npos || name.starts_with("\\\\?\\")) return false;
  const bool drive = name.size() >= 3 && name[1] == ':' && name[2] == '\\';
  return drive || name.starts_with("\\\\");
}

}  // namespace vadero::platform::windows
