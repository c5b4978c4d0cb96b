/*
 * Masks control bytes one for one; compared as unsigned, bytes from 0x80 up stay unchanged.
 */
#include "terminal/safe_name.hpp"

namespace vadero::terminal {

std::string safeName(std::string_view text) {
  std::string shown(text);
  for (char& c : shown) {
    const auto byte = static_cast<unsigned char>(c);
    if (byte < 0x20 || byte == 0x7F) c = '?';
  }
  return shown;
}

}  // namespace vadero::terminal
