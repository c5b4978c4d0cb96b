/*
 * Tests the ways a name is prepared for showing on a terminal, by replacing control characters the
 * terminal would act on. One family puts a question mark in their place; the other writes them as
 * \xNN and escapes the backslash too, so that an escape can be told from the same characters in a
 * name. Both leave ordinary UTF-8 text alone. For messages the escaped name is also shortened in
 * the middle, without splitting an escape or a character.
 */
#include <gtest/gtest.h>

#include <cstddef>
#include <string>
#include <string_view>
#include <vector>

#include "terminal/shown_name.hpp"

namespace vadero::terminal {
namespace {

TEST(QuestionMarkedNameTest, ControlCharactersAreShownAsQuestionMarks) {
  using namespace std::string_literals;
  struct Case {
    std::string name;
    std::string shown;
  };
  // A byte past 0x7F stays even when it is a lone 0x80: unlike the other functions here,
  // questionMarkedName() does not look for C1 controls.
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
    EXPECT_EQ(questionMarkedName(c.name), c.shown) << testing::PrintToString(c.name);
  }
}

TEST(EscapedNameTest, ControlCharactersAndBackslashAreEscaped) {
  EXPECT_EQ(escapedName("plain/caf\xc3\xa9 \xa0\xff"), "plain/caf\xc3\xa9 \xa0\xff");
  EXPECT_EQ(escapedName("new\nline\ttab\x1b[2J\x7f"), "new\\x0Aline\\x09tab\\x1B[2J\\x7F");
  // The length is given because a string_view made from the bare literal would end at the NUL: 3 +
  // 1 + 4 + 1 + 5 = 14 bytes.
  EXPECT_EQ(escapedName(std::string_view("nul\0back\\slash", 14)), "nul\\x00back\\x5Cslash");
}

// unvadero's way with the archive's name on a terminal: what vadero shows as "?", and the C1
// controls as escapedName() finds them, one "?" a character.
TEST(QuestionMarkedControlsTest, ControlCharactersC1OnesIncludedAreShownAsQuestionMarks) {
  using namespace std::string_literals;
  struct Case {
    std::string name;
    std::string shown;
  };
  // Some literals are split after \x9b because a hex escape takes in every hex digit that follows
  // it, and "2" is one. CSI as C2 9B is two bytes but one character, so it gives one mark; U+00A0,
  // just past the C1 range, stays.
  const std::vector<Case> cases = {
      {"", ""},
      {"plain \\ name.pak", "plain \\ name.pak"},
      {"a\x1b[2Jb\x7f", "a?[2Jb?"},
      {"a\0b"s, "a?b"},
      {"csi\x9b"
       "2J",
       "csi?2J"},
      {"csi\xc2\x9b"
       "2J",
       "csi?2J"},
      {"\xc2\x80\xc2\x9f\xc2\xa0", "??\xc2\xa0"},
      {"\xe3\x82\xb9 \xc3\xa9 \xa0\xff", "\xe3\x82\xb9 \xc3\xa9 \xa0\xff"},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(questionMarkedControls(c.name), c.shown) << testing::PrintToString(c.name);
  }
}

// The C1 controls, 0x80 to 0x9F, whether as lone bytes or as the characters U+0080 to
// U+009F, and only those: such a byte inside another character's sequence is that character.
TEST(EscapedNameTest, C1ControlsAreEscapedAsBytesAndAsCharacters) {
  struct Case {
    std::string what;
    std::string name;
    std::string shown;
  };
  // What counts is whether a byte belongs to a well-formed UTF-8 sequence. E3 82 B9 is one, so its
  // 82 stays; E3 9B breaks off, so the 9B stands alone and is escaped. Overlong forms, surrogates
  // and values past U+10FFFF are no sequences either: in ED A0 80 the A0 lies outside 0x80 to 0x9F
  // and stays, while the 80 is escaped. F4 8F BF BF is U+10FFFF itself and keeps its 8F.
  const std::vector<Case> cases = {
      {"a lone CSI",
       "a\x9b"
       "2Jb",
       "a\\x9B2Jb"},
      {"every lone C1 byte's ends", "\x80\x9f", "\\x80\\x9F"},
      {"the first byte past them", "\xa0", "\xa0"},
      {"CSI as a character",
       "a\xc2\x9b"
       "2J",
       "a\\xC2\\x9B2J"},
      {"U+0080 and U+009F", "\xc2\x80\xc2\x9f", "\\xC2\\x80\\xC2\\x9F"},
      {"U+00A0 and U+00A9", "\xc2\xa0\xc2\xa9", "\xc2\xa0\xc2\xa9"},
      {"C1 bytes inside other characters", "\xe3\x82\xb9 \xc3\xa9 \xf0\x9d\x84\x9e",
       "\xe3\x82\xb9 \xc3\xa9 \xf0\x9d\x84\x9e"},
      {"a sequence cut short before a C1 byte", "\xe3\x9b", "\xe3\\x9B"},
      {"a C2 at the end", "a\xc2", "a\xc2"},
      {"an overlong ESC", "\xc0\x9b", "\xc0\\x9B"},
      {"an overlong form of three bytes", "\xe0\x80\x9b", "\xe0\\x80\\x9B"},
      {"a surrogate", "\xed\xa0\x80", "\xed\xa0\\x80"},
      {"past U+10FFFF", "\xf4\x90\x80\x80", "\xf4\\x90\\x80\\x80"},
      {"the last character", "\xf4\x8f\xbf\xbf", "\xf4\x8f\xbf\xbf"},
  };
  for (const Case& c : cases) EXPECT_EQ(escapedName(c.name), c.shown) << c.what;
}

// A typed path keeps its backslashes where they separate levels, and only there.
TEST(EscapedNameTest, ATypedPathKeepsItsSeparators) {
  struct Case {
    std::string_view path;
    bool backslashSeparates;
    std::string_view shown;
  };
  // The flag frees only the backslash: the newline is escaped even when backslashes separate.
  // Without it a backslash is an ordinary character of the name and becomes \x5C.
  const std::vector<Case> cases = {
      {"C:\\out\\game.pak", true, "C:\\out\\game.pak"},
      {"C:\\out\\game.pak", false, "C:\\x5Cout\\x5Cgame.pak"},
      {"\\\\server\\share\\", true, "\\\\server\\share\\"},
      {"new\nline\\caf\xc3\xa9", true, "new\\x0Aline\\caf\xc3\xa9"},
      {"plain/a.pak", true, "plain/a.pak"},
      {"", true, ""},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(escapedTypedPath(c.path, c.backslashSeparates), c.shown) << c.path;
  }
}

// Needed for escapes, which are several bytes long; std::string's own repeating constructor takes
// a single character.
std::string repeated(std::string_view text, std::size_t times) {
  std::string out;
  for (std::size_t i = 0; i < times; ++i) out += text;
  return out;
}

// A message shows 510 bytes of the path's beginning and 511 of its end around the
// 3-byte ellipsis, fewer where a whole \xNN escape or UTF-8 sequence would not fit.
TEST(EscapedNameTest, MessagesShortenLongNamesInTheMiddleBetweenWholeUnits) {
  const std::string esc = "\\x01", dots = "\xE2\x80\xA6";
  struct Case {
    std::string what;
    std::string path;
    std::string shown;
  };
  // The limit counts bytes as shown, so 256 bytes of 0x01 make exactly 1,024 and stay whole. Most
  // later rows pair a unit that does not fit with one that just does: 507 + 4 is past the 510 of
  // the beginning, so the escape is dropped, but 506 + 4 fits; at the end 508 + 4 is past 511 and
  // 507 + 4 fits. A C1 character is 8 bytes once escaped and is kept or dropped as one, so 502 + 8
  // fits and 505 + 8 does not.
  const std::vector<Case> cases = {
      {"empty", "", ""},
      {"short, with escapes", "d/\x1b[2J\\", "d/\\x1B[2J\\x5C"},
      {"1,024 bytes", std::string(1024, 'a'), std::string(1024, 'a')},
      {"1,024 shown bytes of escapes", std::string(256, '\x01'), repeated(esc, 256)},
      {"1,025 bytes", std::string(1025, 'a'), std::string(510, 'a') + dots + std::string(511, 'a')},
      {"a path of 2 MB", std::string(2 << 20, 'b'),
       std::string(510, 'b') + dots + std::string(511, 'b')},
      {"escapes only", std::string(3000, '\x01'), repeated(esc, 127) + dots + repeated(esc, 127)},
      {"an escape across the beginning's end",
       std::string(507, 'a') + "\x01" + std::string(600, 'z'),
       std::string(507, 'a') + dots + std::string(511, 'z')},
      {"an escape just within the beginning",
       std::string(506, 'a') + "\x01" + std::string(600, 'z'),
       std::string(506, 'a') + esc + dots + std::string(511, 'z')},
      {"an escape across the end's beginning",
       std::string(600, 'z') + "\x01" + std::string(508, 'a'),
       std::string(510, 'z') + dots + std::string(508, 'a')},
      {"an escape just within the end", std::string(600, 'z') + "\x01" + std::string(507, 'a'),
       std::string(510, 'z') + dots + esc + std::string(507, 'a')},
      {"UTF-8 across the beginning's end",
       std::string(509, 'a') + "\xC3\xA9" + std::string(600, 'z'),
       std::string(509, 'a') + dots + std::string(511, 'z')},
      {"UTF-8 just within the beginning",
       std::string(507, 'a') + "\xE2\x82\xAC" + std::string(600, 'z'),
       std::string(507, 'a') + "\xE2\x82\xAC" + dots + std::string(511, 'z')},
      {"UTF-8 across the end's beginning",
       std::string(600, 'z') + "\xF0\x9D\x84\x9E" + std::string(508, 'a'),
       std::string(510, 'z') + dots + std::string(508, 'a')},
      {"UTF-8 just within the end", std::string(600, 'z') + "\xC3\xA9" + std::string(509, 'a'),
       std::string(510, 'z') + dots + "\xC3\xA9" + std::string(509, 'a')},
      {"bytes that begin no whole sequence are single units",
       std::string(509, 'a') + "\xC3\xC3" + std::string(598, 'z') + "\xA0\xA0" +
           std::string(509, 'a'),
       std::string(509, 'a') + "\xC3" + dots + "\xA0\xA0" + std::string(509, 'a')},
      {"a C1 character across the beginning's end",
       std::string(505, 'a') + "\xC2\x9B" + std::string(600, 'z'),
       std::string(505, 'a') + dots + std::string(511, 'z')},
      {"a C1 character just within the beginning",
       std::string(502, 'a') + "\xC2\x9B" + std::string(600, 'z'),
       std::string(502, 'a') + "\\xC2\\x9B" + dots + std::string(511, 'z')},
      {"a C1 character across the end's beginning",
       std::string(600, 'z') + "\xC2\x9B" + std::string(504, 'a'),
       std::string(510, 'z') + dots + std::string(504, 'a')},
      {"a C1 character just within the end",
       std::string(600, 'z') + "\xC2\x9B" + std::string(503, 'a'),
       std::string(510, 'z') + dots + "\\xC2\\x9B" + std::string(503, 'a')},
      {"a lone C1 byte just within the end",
       std::string(600, 'z') + "\xC3\xA9\x9B" + std::string(505, 'a'),
       std::string(510, 'z') + dots + "\xC3\xA9\\x9B" + std::string(505, 'a')},
  };
  for (const Case& c : cases) {
    const std::string got = escapedNameInMessage(c.path);
    EXPECT_EQ(got, c.shown) << c.what;
    // Dropping a whole unit may leave the text below the limit but must not take it over: 127
    // escapes on each side make 508 + 3 + 508 = 1,019 bytes.
    EXPECT_LE(got.size(), kMessageNameLimit) << c.what;
  }
}

}  // namespace
}  // namespace vadero::terminal
