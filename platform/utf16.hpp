// Names between UTF-8, in which both programs hold them on every system, and
// UTF-16, in which Windows takes and gives them. A Windows name need not be
// valid UTF-16: a surrogate without its partner is carried as the three bytes
// UTF-8 would give its code point, so that every name the system lists comes
// back to it unchanged.
#pragma once

#include <cstddef>
#include <optional>
#include <string>
#include <string_view>

namespace vadero::platform {

// UTF-16 as UTF-8, a lone surrogate as the three bytes of its code point.
// Wide text is taken unit by unit as UTF-16, as Windows's is.
std::string utf8FromUtf16(std::u16string_view text);
std::string utf8FromUtf16(std::wstring_view text);

// UTF-8 (a surrogate's code point taken as utf8FromUtf16 writes it) as
// UTF-16; nothing when the bytes are not that: a stray byte, a cut or
// overlong sequence, a code point beyond U+10FFFF.
std::optional<std::u16string> utf16FromUtf8(std::string_view text);
// The same appended to wide text, unit by unit; false, with `out` as it was,
// when the bytes are not UTF-8.
bool appendUtf16(std::string_view text, std::wstring& out);

// The length of the UTF-8 sequence that `text` begins with, as
// utf16FromUtf8 takes it; 0 when it begins with none.
std::size_t utf8SequenceLength(std::string_view text);

}  // namespace vadero::platform
