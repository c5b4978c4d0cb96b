#include "terminal/shown_name.hpp"

#include <cstdio>

namespace vadero::terminal {

namespace {

constexpr std::string_view kEllipsis = "\xE2\x80\xA6";
// Of what a shortened path shows besides the ellipsis: its beginning, then its end.
constexpr std::size_t kShownBeginning = (kMessageNameLimit - kEllipsis.size()) / 2;
constexpr std::size_t kShownEnd = kMessageNameLimit - kEllipsis.size() - kShownBeginning;

// The bytes below 0x80 a terminal may take as commands.
bool isControl(unsigned char byte) { return byte < 0x20 || byte == 0x7F; }

// The C1 controls, 0x80 to 0x9F: a terminal may take such a byte alone (0x9B is CSI) or
// the character U+0080 to U+009F as a command too.
bool isC1(unsigned char byte) { return byte >= 0x80 && byte <= 0x9F; }

bool isContinuation(unsigned char byte) { return (byte & 0xC0) == 0x80; }

// How long a UTF-8 sequence that byte would begin is; 1 for a byte that begins none.
std::size_t sequenceLength(unsigned char lead) {
  if (lead >= 0xC2 && lead <= 0xDF) return 2;
  if (lead >= 0xE0 && lead <= 0xEF) return 3;
  if (lead >= 0xF0 && lead <= 0xF4) return 4;
  return 1;
}

// Whether the bytes are one well-formed UTF-8 sequence, as a terminal decodes one: no
// overlong form, no surrogate, nothing past U+10FFFF.
bool isSequence(std::string_view bytes) {
  const auto lead = static_cast<unsigned char>(bytes.front());
  if (bytes.size() != sequenceLength(lead)) return false;
  if (bytes.size() == 1) return true;
  const auto second = static_cast<unsigned char>(bytes[1]);
  const unsigned char low = lead == 0xE0 ? 0xA0 : lead == 0xF0 ? 0x90 : 0x80;
  const unsigned char high = lead == 0xED ? 0x9F : lead == 0xF4 ? 0x8F : 0xBF;
  if (second < low || second > high) return false;
  for (std::size_t i = 2; i < bytes.size(); ++i) {
    if (!isContinuation(static_cast<unsigned char>(bytes[i]))) return false;
  }
  return true;
}

// Whether a unit is shown as escapes: a control byte, a backslash, a byte 0x80 to 0x9F of no
// sequence, or a C1 control character (C2 80 to C2 9F).
bool isEscaped(std::string_view unit) {
  const auto first = static_cast<unsigned char>(unit.front());
  if (unit.size() == 1) return isControl(first) || isC1(first) || first == '\\';
  return first == 0xC2 && isC1(static_cast<unsigned char>(unit[1]));
}

// A path is cut only between units: one byte, or a whole UTF-8 sequence.
struct Unit {
  std::size_t bytes;
  std::size_t shownBytes;  // 4 for each byte of a unit shown as escapes
};

Unit unitOf(std::string_view sequence) {
  return {sequence.size(), isEscaped(sequence) ? 4 * sequence.size() : sequence.size()};
}

Unit unitAt(std::string_view path, std::size_t at) {
  const std::string_view sequence =
      path.substr(at, sequenceLength(static_cast<unsigned char>(path[at])));
  return unitOf(isSequence(sequence) ? sequence : path.substr(at, 1));
}

// The unit that ends just before `end`. From the front a lead byte always begins a unit, so
// the units found from the end are the ones unitAt finds.
Unit unitBefore(std::string_view path, std::size_t end) {
  for (std::size_t length = 1; length <= 4 && length <= end; ++length) {
    if (isContinuation(static_cast<unsigned char>(path[end - length]))) continue;
    const std::string_view sequence = path.substr(end - length, length);
    if (isSequence(sequence)) return unitOf(sequence);
    break;
  }
  return unitOf(path.substr(end - 1, 1));
}

// The text with each unit that is shown as escapes given to `shown`, which
// appends what stands for it; every other unit as it is.
template <typename Shown>
std::string withEscapedUnits(std::string_view text, Shown shown) {
  std::string result;
  result.reserve(text.size());
  for (std::size_t at = 0; at < text.size();) {
    const std::string_view bytes = text.substr(at, unitAt(text, at).bytes);
    at += bytes.size();
    if (isEscaped(bytes)) {
      shown(result, bytes);
    } else {
      result += bytes;
    }
  }
  return result;
}

// Appends the bytes as \xNN escapes, one a byte.
void appendEscapes(std::string& result, std::string_view bytes) {
  for (const char c : bytes) {
    char code[5];
    std::snprintf(code, sizeof code, "\\x%02X", static_cast<unsigned char>(c));
    result += code;
  }
}

}  // namespace

std::string questionMarkedName(std::string_view text) {
  std::string shown(text);
  for (char& c : shown) {
    if (isControl(static_cast<unsigned char>(c))) c = '?';
  }
  return shown;
}

std::string questionMarkedControls(std::string_view text) {
  return withEscapedUnits(text, [](std::string& result, std::string_view bytes) {
    result += bytes == "\\" ? "\\" : "?";
  });
}

std::string escapedName(std::string_view path) { return withEscapedUnits(path, appendEscapes); }

std::string escapedTypedPath(std::string_view path, bool backslashSeparates) {
  return withEscapedUnits(path, [backslashSeparates](std::string& result, std::string_view bytes) {
    if (backslashSeparates && bytes == "\\") {
      result += bytes;
    } else {
      appendEscapes(result, bytes);
    }
  });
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
