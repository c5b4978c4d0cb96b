// Names as a terminal may be shown them: a name can hold bytes that a
// terminal takes as commands (clear the screen, retitle the window, move the
// cursor to forge a line).
#pragma once

#include <string>
#include <string_view>

namespace vadero::terminal {

// The text with every control character (the bytes below 0x20, and 0x7F)
// shown as "?", as ls shows it on a terminal; every other byte as it is.
std::string safeName(std::string_view text);

}  // namespace vadero::terminal
