// Names and text between the program, which holds them in UTF-8 as on every
// system, and the wide (UTF-16) functions of Windows.
#pragma once

#include <string>
#include <string_view>

namespace vadero::platform::windows {

// A name or path for the wide functions: each of its levels that is UTF-8 as
// UTF-8, any other in the ANSI code page, as a packer working in that code
// page stored it.
std::wstring widened(std::string_view path);

// A name or path from a wide function, as the program holds it.
std::string narrowed(std::wstring_view wide);

// Whether a name that is not UTF-8 is text of the ANSI code page.
bool inCodePage(std::string_view name);

// Text for a console: its UTF-8 as UTF-8, any other bytes in the ANSI code page.
std::wstring shownOnConsole(std::string_view text);

}  // namespace vadero::platform::windows
