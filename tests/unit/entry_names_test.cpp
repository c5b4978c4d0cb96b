/*
 * Checks which entry names are refused and in what words, under the rules for any system and under
 * the stricter ones for Windows. Each name in a single table goes through nameRefusal twice, once
 * per rule set, and an accepted name counts as an empty reason.
 */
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
  // Names refused everywhere give the same reason under the Windows rules: "." is not reported
  // there as ending in a dot, nor NUL as a control character. Device names match in any case and
  // up to the first dot, so "aux.tar.gz" is refused, while "COM10" and "CONSOLE" are not. The s
  // suffix on "a\0b" keeps the bytes after the NUL.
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
      {"COM0", "", ""},
      {"COM10", "", ""},
      {"LPT", "", ""},
      {"CONSOLE", "", ""},
      {"xcon", "", ""},
  };
  for (const Case& c : cases) {
    // nameRefusal gives no value for a usable name, which value_or turns into the table's "".
    EXPECT_EQ(nameRefusal(c.name, NameRules::Everywhere).value_or(""), c.everywhere) << c.name;
    EXPECT_EQ(nameRefusal(c.name, NameRules::Windows).value_or(""), c.onWindows) << c.name;
  }
}

}  // namespace
}  // namespace vadero
