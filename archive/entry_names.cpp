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

// CON, PRN, AUX, NUL, COM1 to COM9 and LPT1 to LPT9, in any case, alone or
// before an extension ("nul.txt" is the device too).
bool isDeviceName(std::string_view name) {
  const std::string stem = upperAscii(name.substr(0, name.find('.')));
  static constexpr std::array<std::string_view, 4> kPlain = {"CON", "PRN", "AUX", "NUL"};
  if (std::find(kPlain.begin(), kPlain.end(), stem) != kPlain.end()) return true;
  return stem.size() == 4 && (stem.starts_with("COM") || stem.starts_with("LPT")) &&
         stem[3] >= '1' && stem[3] <= '9';
}

std::optional<std::string> refusalOnWindows(std::string_view name) {
  for (const char c : name) {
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
  return nameRefusal(name,
                     platform::kWindowsFileNames ? NameRules::Windows : NameRules::Everywhere);
}

}  // namespace vadero
