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

// The text as questionMarkedName() shows it, and its C1 controls too (those escapedName()
// escapes), each a "?": how unvadero shows a name as given, the archive's, on a terminal.
std::string questionMarkedControls(std::string_view text);

// The text with the bytes below 0x20, 0x7F and "\" shown as \xNN, and the C1 controls too:
// a byte 0x80 to 0x9F that is part of no UTF-8 sequence, and the characters U+0080 to U+009F
// (C2 80 to C2 9F, as \xC2\xNN); so that no name can move the cursor, end a line or pass for
// another. A byte 0x80 to 0x9F inside another character's sequence stays as it is.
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
