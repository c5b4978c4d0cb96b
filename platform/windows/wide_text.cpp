/*
 * Converts between the program's byte strings and UTF-16, trying UTF-8 first and falling back to
 * the ANSI code page. Paths fall back a whole level at a time, console text only for the bytes
 * that are not UTF-8.
 */
#include "platform/windows/wide_text.hpp"

#include <windows.h>

#include "platform/utf16.hpp"

namespace vadero::platform::windows {
namespace {

// Appends `text` read in the ANSI code page.
void appendFromCodePage(std::string_view text, std::wstring& wide) {
  // MultiByteToWideChar fails on a length of zero.
  if (text.empty()) return;
  const int length = static_cast<int>(text.size());
  // The first call only measures; the second fills the space added behind the existing text.
  const int size = MultiByteToWideChar(CP_ACP, 0, text.data(), length, nullptr, 0);
  const std::size_t before = wide.size();
  wide.resize(before + static_cast<std::size_t>(size));
  MultiByteToWideChar(CP_ACP, 0, text.data(), length, wide.data() + before, size);
}

}  // namespace

std::wstring widened(std::string_view path) {
  std::wstring wide;
  for (;;) {
    const std::size_t separator = path.find_first_of("\\/");
    const std::string_view level = path.substr(0, separator);
    // Both append to the same string, so a refused level must leave `wide` as it was.
    if (!appendUtf16(level, wide)) appendFromCodePage(level, wide);
    if (separator == std::string_view::npos) return wide;
    wide += path[separator];
    path.remove_prefix(separator + 1);
  }
}

std::string narrowed(std::wstring_view wide) { return utf8FromUtf16(wide); }

bool inCodePage(std::string_view name) {
  return name.empty() || MultiByteToWideChar(CP_ACP, MB_ERR_INVALID_CHARS, name.data(),
                                             static_cast<int>(name.size()), nullptr, 0) > 0;
}

std::wstring shownOnConsole(std::string_view text) {
  std::wstring wide;
  while (!text.empty()) {
    // Each round takes a valid run, then an invalid one, either possibly empty but never both, so
    // the loop ends: "ab\xFFc" goes as "ab", "\xFF", "c".
    std::size_t valid = 0;
    while (valid < text.size()) {
      const std::size_t length = utf8SequenceLength(text.substr(valid));
      if (length == 0) break;
      valid += length;
    }
    appendUtf16(text.substr(0, valid), wide);  // valid UTF-8 throughout
    text.remove_prefix(valid);
    std::size_t other = 0;
    while (other < text.size() && utf8SequenceLength(text.substr(other)) == 0) ++other;
    appendFromCodePage(text.substr(0, other), wide);
    text.remove_prefix(other);
  }
  return wide;
}

}  // namespace vadero::platform::windows
