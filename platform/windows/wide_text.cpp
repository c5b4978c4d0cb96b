#include "platform/windows/wide_text.hpp"

#include <windows.h>

#include "platform/utf16.hpp"

namespace vadero::platform::windows {
namespace {

std::wstring wideOf(const std::u16string& text) { return std::wstring(text.begin(), text.end()); }

std::wstring fromCodePage(std::string_view text, DWORD flags = 0) {
  if (text.empty()) return {};
  const int length = static_cast<int>(text.size());
  const int size = MultiByteToWideChar(CP_ACP, flags, text.data(), length, nullptr, 0);
  std::wstring wide(static_cast<std::size_t>(size), L'\0');
  MultiByteToWideChar(CP_ACP, flags, text.data(), length, wide.data(), size);
  return wide;
}

std::wstring widenedLevel(std::string_view level) {
  if (auto utf16 = utf16FromUtf8(level)) return wideOf(*utf16);
  return fromCodePage(level);
}

}  // namespace

std::wstring widened(std::string_view path) {
  std::wstring wide;
  for (;;) {
    const std::size_t separator = path.find_first_of("\\/");
    wide += widenedLevel(path.substr(0, separator));
    if (separator == std::string_view::npos) return wide;
    wide += path[separator];
    path.remove_prefix(separator + 1);
  }
}

std::string narrowed(std::wstring_view wide) {
  return utf8FromUtf16(std::u16string(wide.begin(), wide.end()));
}

bool inCodePage(std::string_view name) {
  return name.empty() || MultiByteToWideChar(CP_ACP, MB_ERR_INVALID_CHARS, name.data(),
                                             static_cast<int>(name.size()), nullptr, 0) > 0;
}

std::wstring shownOnConsole(std::string_view text) {
  std::wstring wide;
  while (!text.empty()) {
    std::size_t valid = 0;
    while (valid < text.size()) {
      const std::size_t length = utf8SequenceLength(text.substr(valid));
      if (length == 0) break;
      valid += length;
    }
    wide += wideOf(*utf16FromUtf8(text.substr(0, valid)));
    text.remove_prefix(valid);
    std::size_t other = 0;
    while (other < text.size() && utf8SequenceLength(text.substr(other)) == 0) ++other;
    wide += fromCodePage(text.substr(0, other));
    text.remove_prefix(other);
  }
  return wide;
}

}  // namespace vadero::platform::windows
