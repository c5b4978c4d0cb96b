#include "terminal/shown_name.hpp"

#include <cstdio>

namespace vadero::terminal {

namespace {

constexpr std::string_view kEllipsis = "\xE2\x80\xA6";
// Of what a shortened path shows besides the ellipsis: its beginning, then its end.
constexpr std::size_t kShownBeginning = (kMessageNameLimit - kEllipsis.size()) / 2;
constexpr std::size_t kShownEnd = kMessageNameLimit - kEllipsis.size() - kShownBeginning;

// The bytes a terminal may take as commands.
bool isControl(unsigned char byte) { return byte < 0x20 || byte == 0x7F; }

bool isEscaped(unsigned char byte) { return isControl(byte) || byte == '\\'; }

bool isContinuation(unsigned char byte) { return (byte & 0xC0) == 0x80; }

// How long a UTF-8 sequence that byte would begin is; 1 for a byte that begins none.
std::size_t sequenceLength(unsigned char lead) {
  if (lead >= 0xF0 && lead < 0xF8) return 4;
  if (lead >= 0xE0) return lead < 0xF0 ? 3 : 1;
  if (lead >= 0xC0) return 2;
  return 1;
}

// A path is cut only between units: one byte, or a whole UTF-8 sequence (a lead byte
// followed by as many continuation bytes as it announces).
struct Unit {
  std::size_t bytes;
  std::size_t shownBytes;  // 4 for a byte shown as \xNN
};

Unit unitOf(std::string_view sequence) {
  const auto first = static_cast<unsigned char>(sequence.front());
  return {sequence.size(), sequence.size() == 1 && isEscaped(first) ? 4 : sequence.size()};
}

Unit unitAt(std::string_view path, std::size_t at) {
  const std::size_t length = sequenceLength(static_cast<unsigned char>(path[at]));
  if (at + length > path.size()) return unitOf(path.substr(at, 1));
  for (std::size_t i = 1; i < length; ++i) {
    if (!isContinuation(static_cast<unsigned char>(path[at + i])))
      return unitOf(path.substr(at, 1));
  }
  return unitOf(path.substr(at, length));
}

// The unit that ends just before `end`. From the front a lead byte always begins a unit, so
// the units found from the end are the ones unitAt finds.
Unit unitBefore(std::string_view path, std::size_t end) {
  for (std::size_t length = 1; length <= 4 && length <= end; ++length) {
    const auto byte = static_cast<unsigned char>(path[end - length]);
    if (isContinuation(byte)) continue;
    if (sequenceLength(byte) == length) return unitOf(path.substr(end - length, length));
    break;
  }
  return unitOf(path.substr(end - 1, 1));
}

}  // namespace

std::string questionMarkedName(std::string_view text) {
  std::string shown(text);
  for (char& c : shown) {
    if (isControl(static_cast<unsigned char>(c))) c = '?';
  }
  return shown;
}

std::string escapedName(std::string_view path) {
  std::string text;
  text.reserve(path.size());
  for (const char c : path) {
    const auto byte = static_cast<unsigned char>(c);
    if (isEscaped(byte)) {
      char code[5];
      std::snprintf(code, sizeof code, "\\x%02X", byte);
      text += code;
    } else {
      text += c;
    }
  }
  return text;
}

std::string escapedTypedPath(std::string_view path, bool backslashSeparates) {
  if (!backslashSeparates) return escapedName(path);
  std::string text;
  for (;;) {
    const std::size_t separator = path.find('\\');
    text += escapedName(path.substr(0, separator));
    if (separator == std::string_view::npos) return text;
    text += '\\';
    path.remove_prefix(separator + 1);
  }
}

// Looks at no more of the path than it shows, however long the path is.
std::string escapedNameInMessage(std::string_view path) {
  std::size_t shownLength = 0, at = 0, beginningEnd = 0;
  while (at < path.size() && shownLength <= kMessageNameLimit) {
    const Unit unit = unitAt(path, at);
    shownLength += unit.shownBytes;
    at += unit.bytes;
    if (shownLength <= kShownBeginning) beginningEnd = at;
  }
  if (shownLength <= kMessageNameLimit) return escapedName(path);
  std::size_t endBegin = path.size();
  for (std::size_t endLength = 0;;) {
    const Unit unit = unitBefore(path, endBegin);
    if (endLength + unit.shownBytes > kShownEnd) break;
    endLength += unit.shownBytes;
    endBegin -= unit.bytes;
  }
  return escapedName(path.substr(0, beginningEnd)) + std::string(kEllipsis) +
         escapedName(path.substr(endBegin));
}

}  // namespace vadero::terminal
