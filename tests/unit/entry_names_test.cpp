#include "archive/entry_names.hpp"

#include <gtest/gtest.h>

#include <string>
#include <vector>

namespace vadero {
namespace {

using namespace std::string_literals;

TEST(EntryNamesTest, RefusesWhatCannotBeAPlainName) {
  struct Case {
    std::string name;
    std::string everywhere;  // the refusal, "" when the name may be used
    std::string onWindows;
  };
  const std::vector<Case> cases = {
      {"plain.txt", "", ""},
      {".hidden", "", ""},
      {"...", "", "the name ends in a dot"},
      {std::string(255, 'n'), "", ""},
      {"\x80\xff caf\xc3\xa9", "", ""},
      {"", "the name is empty", "the name is empty"},
      {".", "the name is \".\"", "the name is \".\""},
      {"..", "the name is \"..\"", "the name is \"..\""},
      {"a/b", "the name holds \"/\"", "the name holds \"/\""},
      {"/", "the name holds \"/\"", "the name holds \"/\""},
      {"a\0b"s, "the name holds a NUL byte", "the name holds a NUL byte"},
      {"a\\b", "", "the name holds \"\\\", which Windows forbids"},
      {"c:", "", "the name holds \":\", which Windows forbids"},
      {"what?", "", "the name holds \"?\", which Windows forbids"},
      {"a*b", "", "the name holds \"*\", which Windows forbids"},
      {"say \"hi\"", "", "the name holds \"\"\", which Windows forbids"},
      {"<in>", "", "the name holds \"<\", which Windows forbids"},
      {"a|b", "", "the name holds \"|\", which Windows forbids"},
      {"tab\there", "", "the name holds a control character"},
      {"\x1f", "", "the name holds a control character"},
      {"trailing.", "", "the name ends in a dot"},
      {"trailing ", "", "the name ends in a space"},
      {"CON", "", "the name is a device's on Windows"},
      {"con.txt", "", "the name is a device's on Windows"},
      {"Nul", "", "the name is a device's on Windows"},
      {"aux.tar.gz", "", "the name is a device's on Windows"},
      {"PRN", "", "the name is a device's on Windows"},
      {"COM1", "", "the name is a device's on Windows"},
      {"lpt9.log", "", "the name is a device's on Windows"},
      {"COM0", "", "the name is a device's on Windows"},
      {"COM10", "", ""},
      {"LPT", "", ""},
      {"CONSOLE", "", ""},
      {"xcon", "", ""},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(nameRefusal(c.name, NameRules::Everywhere).value_or(""), c.everywhere) << c.name;
    EXPECT_EQ(nameRefusal(c.name, NameRules::Windows).value_or(""), c.onWindows) << c.name;
  }
}

// Every name Windows takes for a device: the reserved stems alone or before an extension, in
// any case, blanks after the stem ignored as Windows ignores them; the ports numbered 0 to 9
// and by the superscript digits, which Windows counts among the digits, in UTF-8 and as the
// single bytes of Windows-1252; the console's and the clock's own names.
TEST(EntryNamesTest, RefusesEveryDeviceNameOfWindows) {
  struct Case {
    std::string name;
    bool device;
  };
  const std::vector<Case> cases = {
      {"COM0", true},
      {"lpt0.txt", true},
      {"COM\xc2\xb9", true},  // COM¹
      {"com\xc2\xb2.log", true},
      {"LPT\xc2\xb3", true},
      {"COM\xb9", true},  // COM¹ in Windows-1252
      {"lpt\xb2.txt", true},
      {"LPT\xb3", true},
      {"CONIN$", true},
      {"conout$", true},
      {"CONOUT$.txt", true},
      {"CLOCK$", true},
      {"con .txt", true},
      {"Nul   .tar.gz", true},
      {"COM1 .x", true},
      {"COM\xc2\xb9"
       "0",
       false},
      {"COM\xc2\xb4", false},  // an acute accent is no digit
      {"COM\xb4", false},
      {"COM\xe2\x81\xb4", false},  // superscript four: Windows does not count it
      {"CONIN", false},
      {"CONIN$$", false},
      {"CLOCK", false},
      {" con.txt", false},
      {"co n.txt", false},
      {"LPT.txt", false},
  };
  for (const Case& c : cases) {
    const std::string expected = c.device ? "the name is a device's on Windows" : "";
    EXPECT_EQ(nameRefusal(c.name, NameRules::Windows).value_or(""), expected) << c.name;
    EXPECT_EQ(nameRefusal(c.name, NameRules::Everywhere).value_or(""), "") << c.name;
  }
}

}  // namespace
}  // namespace vadero
