// Names as a terminal may be shown them: a name can hold bytes that a
// terminal takes as commands (clear the screen, retitle the window, move the
// cursor to forge a line). vadero shows them as "?", unvadero as escapes.
#pragma once

#include <cstddef>
#include <string>
#include <string_view>

namespace vadero::terminal {

// The text with every control character (the bytes below 0x20, and 0x7F)
// shown as "?", as ls shows it on a terminal; every other byte as it is.
std::string questionMarkedName(std::string_view text);

// The text with the bytes below 0x20, 0x7F and "\" shown as \xNN, so that no
// name can move the cursor, end a line or pass for another.
std::string escapedName(std::string_view text);

// A path typed on the command line, as escapedName shows it, but with "\\"
// as typed where it separates levels (`backslashSeparates`, as on Windows):
// there it is no byte of a name, and "C:\\out\\game.pak" stays as the user
// knows it.
std::string escapedTypedPath(std::string_view path, bool backslashSeparates);

// The most a message shows of one name.
inline constexpr std::size_t kMessageNameLimit = 1024;
// A name as a message shows it: as escapedName() when that is at most
// kMessageNameLimit bytes; else its beginning and end, whole \xNN escapes and
// UTF-8 sequences only, around "…", in at most kMessageNameLimit bytes. A deep
// tree's paths are long, and one message per entry must not repeat them.
std::string escapedNameInMessage(std::string_view text);

}  // namespace vadero::terminal
