#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "terminal/safe_name.hpp"

namespace vadero::terminal {
namespace {

TEST(SafeNameTest, ControlCharactersAreShownAsQuestionMarks) {
  using namespace std::string_literals;
  struct Case {
    std::string name;
    std::string shown;
  };
  const std::vector<Case> cases = {
      {"", ""},
      {"plain name.txt", "plain name.txt"},
      {"a\x1b[2Jb", "a?[2Jb"},                             // ESC: clears the screen
      {"\x1b]0;title\x07", "?]0;title?"},                  // ESC and BEL: retitles the window
      {"x\nError: forged", "x?Error: forged"},             // a newline forges a line
      {"\t\r\x01\x1f", "????"},                            // tab, carriage return, 0x01, 0x1F
      {" ~\x7f", " ~?"},                                   // the last printable ones, and DEL
      {"a\0b"s, "a?b"},                                    // a NUL inside the text
      {"h\xc3\xa9llo \x80\xff", "h\xc3\xa9llo \x80\xff"},  // bytes past 0x7F stay
  };
  for (const Case& c : cases) {
    EXPECT_EQ(safeName(c.name), c.shown) << testing::PrintToString(c.name);
  }
}

}  // namespace
}  // namespace vadero::terminal
