#pragma once

// Shared by the test-support sources; not meant for the tests themselves.

#include <cstdio>
#include <string>
#include <string_view>

namespace vadero::test::detail {

// Bytes as printable text: anything outside printable ASCII, and '\' and '"', as \xNN.
inline std::string escaped(std::string_view bytes) {
  std::string text;
  for (const char c : bytes) {
    const auto byte = static_cast<unsigned char>(c);
    if (byte >= 0x20 && byte < 0x7f && c != '\\' && c != '"') {
      text += c;
    } else {
      char code[8];
      std::snprintf(code, sizeof code, "\\x%02x", byte);
      text += code;
    }
  }
  return text;
}

}  // namespace vadero::test::detail
