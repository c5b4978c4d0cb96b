#include "platform/utf16.hpp"

namespace vadero::platform {
namespace {

bool isHighSurrogate(char32_t unit) { return unit >= 0xD800 && unit <= 0xDBFF; }
bool isLowSurrogate(char32_t unit) { return unit >= 0xDC00 && unit <= 0xDFFF; }

void appendUtf8(std::string& out, char32_t code) {
  const auto byte = [&out](char32_t value) { out += static_cast<char>(value); };
  if (code < 0x80) {
    byte(code);
  } else if (code < 0x800) {
    byte(0xC0 | (code >> 6));
    byte(0x80 | (code & 0x3F));
  } else if (code < 0x10000) {
    byte(0xE0 | (code >> 12));
    byte(0x80 | ((code >> 6) & 0x3F));
    byte(0x80 | (code & 0x3F));
  } else {
    byte(0xF0 | (code >> 18));
    byte(0x80 | ((code >> 12) & 0x3F));
    byte(0x80 | ((code >> 6) & 0x3F));
    byte(0x80 | (code & 0x3F));
  }
}

// The code point of the sequence that `text` begins with, and its length;
// a length of 0 when it begins with none.
struct Decoded {
  char32_t code = 0;
  std::size_t length = 0;
};

Decoded decodeOne(std::string_view text) {
  const auto at = [&text](std::size_t i) { return static_cast<unsigned char>(text[i]); };
  const unsigned char lead = at(0);
  if (lead < 0x80) return {lead, 1};
  std::size_t length = 0;
  char32_t code = 0;
  char32_t least = 0;  // the smallest code point of that length: fewer bytes would do below it
  if (lead >= 0xC2 && lead <= 0xDF) {
    length = 2, code = lead & 0x1F, least = 0x80;
  } else if (lead >= 0xE0 && lead <= 0xEF) {
    length = 3, code = lead & 0x0F, least = 0x800;
  } else if (lead >= 0xF0 && lead <= 0xF4) {
    length = 4, code = lead & 0x07, least = 0x10000;
  } else {
    return {};
  }
  if (text.size() < length) return {};
  for (std::size_t i = 1; i < length; ++i) {
    if ((at(i) & 0xC0) != 0x80) return {};
    code = (code << 6) | (at(i) & 0x3F);
  }
  if (code < least || code > 0x10FFFF) return {};
  return {code, length};
}

// `Units`: a view of UTF-16 units, of either type that holds them.
template <class Units>
std::string utf8Of(Units text) {
  std::string out;
  out.reserve(text.size());
  for (std::size_t i = 0; i < text.size(); ++i) {
    const char32_t unit = text[i];
    if (isHighSurrogate(unit) && i + 1 < text.size() && isLowSurrogate(text[i + 1])) {
      appendUtf8(out, 0x10000 + ((unit - 0xD800) << 10) + (text[i + 1] - 0xDC00));
      ++i;
    } else {
      appendUtf8(out, unit);
    }
  }
  return out;
}

template <class Units>
bool appendUtf16Units(std::string_view text, Units& out) {
  using Unit = typename Units::value_type;
  const std::size_t before = out.size();
  out.reserve(before + text.size());
  while (!text.empty()) {
    const Decoded one = decodeOne(text);
    if (one.length == 0) {
      out.resize(before);
      return false;
    }
    if (one.code >= 0x10000) {
      out += static_cast<Unit>(0xD800 + ((one.code - 0x10000) >> 10));
      out += static_cast<Unit>(0xDC00 + ((one.code - 0x10000) & 0x3FF));
    } else {
      out += static_cast<Unit>(one.code);
    }
    text.remove_prefix(one.length);
  }
  return true;
}

}  // namespace

std::string utf8FromUtf16(std::u16string_view text) { return utf8Of(text); }
std::string utf8FromUtf16(std::wstring_view text) { return utf8Of(text); }

std::optional<std::u16string> utf16FromUtf8(std::string_view text) {
  std::u16string out;
  if (!appendUtf16Units(text, out)) return std::nullopt;
  return out;
}

bool appendUtf16(std::string_view text, std::wstring& out) { return appendUtf16Units(text, out); }

std::size_t utf8SequenceLength(std::string_view text) {
  return text.empty() ? 0 : decodeOne(text).length;
}

}  // namespace vadero::platform
