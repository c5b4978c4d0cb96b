#include "archive/entry_names.hpp"

#include <algorithm>
#include <array>
#include <cctype>

#include "platform/read_only_file.hpp"

namespace vadero {
namespace {

std::optional<std::string> refusalEverywhere(std::string_view name) {
  if (name.empty()) return "the name is empty";
  if (name == "." || name == "..") return "the name is \"" + std::string(name) + "\"";
  if (name.find('/') != std::string_view::npos) return "the name holds \"/\"";
  if (name.find('\0') != std::string_view::npos) return "the name holds a NUL byte";
  return std::nullopt;
}

std::string upperAscii(std::string_view text) {
  std::string upper(text);
  for (char& c : upper) c = static_cast<char>(std::toupper(static_cast<unsigned char>(c)));
  return upper;
}

// Whether the text is one digit as Windows counts the digits of a port's
// name: 0 to 9 and the superscripts one, two and three, in UTF-8 or as the
// single bytes of Windows-1252 (a name that is not UTF-8 is read in the
// code page, where those bytes are these digits).
bool isPortDigit(std::string_view digit) {
  static constexpr std::array<std::string_view, 6> kSuperscripts = {
      "\xC2\xB9", "\xC2\xB2", "\xC2\xB3", "\xB9", "\xB2", "\xB3"};
  if (digit.size() == 1 && digit[0] >= '0' && digit[0] <= '9') return true;
  return std::find(kSuperscripts.begin(), kSuperscripts.end(), digit) != kSuperscripts.end();
}

// CON, PRN, AUX, NUL, CONIN$, CONOUT$, CLOCK$, and COM and LPT with a digit,
// in any case, alone or before an extension ("nul.txt" is the device too),
// blanks after them ignored ("con .txt" as well).
bool isDeviceName(std::string_view name) {
  std::string stem = upperAscii(name.substr(0, name.find('.')));
  while (stem.ends_with(' ')) stem.pop_back();
  static constexpr std::array<std::string_view, 7> kPlain = {"CON",    "PRN",     "AUX",   "NUL",
                                                             "CONIN$", "CONOUT$", "CLOCK$"};
  if (std::find(kPlain.begin(), kPlain.end(), stem) != kPlain.end()) return true;
  return (stem.starts_with("COM") || stem.starts_with("LPT")) &&
         isPortDigit(std::string_view(stem).substr(3));
}

std::optional<std::string> refusalOnWindows(std::string_view name) {
  for (const char c : name) {
    // The cast keeps bytes from 0x80 up, as in UTF-8 names, from counting as negative and so as
    // control characters.
    if (static_cast<unsigned char>(c) < 0x20) return "the name holds a control character";
    if (std::string_view("\\:*?\"<>|").find(c) != std::string_view::npos) {
      return std::string("the name holds \"") + c + "\", which Windows forbids";
    }
  }
  if (name.back() == '.') return "the name ends in a dot";
  if (name.back() == ' ') return "the name ends in a space";
  if (isDeviceName(name)) return "the name is a device's on Windows";
  return std::nullopt;
}

}  // namespace

std::optional<std::string> nameRefusal(std::string_view name, NameRules rules) {
  if (auto refusal = refusalEverywhere(name)) return refusal;
  if (rules == NameRules::Windows) return refusalOnWindows(name);
  return std::nullopt;
}

std::optional<std::string> localNameRefusal(std::string_view name) {
  auto refusal =
      nameRefusal(name, platform::kWindowsFileNames ? NameRules::Windows : NameRules::Everywhere);
  if (!refusal && !platform::nameHasSpelling(name)) {
    refusal = "the name is neither UTF-8 nor text of this system's code page";
  }
  return refusal;
}

}  // namespace vadero
