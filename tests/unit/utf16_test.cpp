#include "platform/utf16.hpp"

#include <gtest/gtest.h>

#include <string>
#include <vector>

namespace vadero::platform {
namespace {

// Each name Windows can give, in UTF-16 and as it is held: valid text as UTF-8, a lone
// surrogate as its code point's three bytes, so that it goes back unchanged.
TEST(Utf16Test, EveryWindowsNameComesBackUnchanged) {
  struct Case {
    const char* what;
    std::u16string wide;
    std::string narrow;
  };
  const std::vector<Case> cases = {
      {"ASCII", u"plain.txt", "plain.txt"},
      {"two bytes", u"caf\u00e9.txt", "caf\xc3\xa9.txt"},
      {"three bytes", u"\u30b9\u30c6\u30fc\u30b81.txt",
       "\xe3\x82\xb9\xe3\x83\x86\xe3\x83\xbc\xe3\x82\xb8"
       "1.txt"},
      {"fullwidth solidi", u"a\uff3cb c\uff0fd",
       "a\xef\xbc\xbc"
       "b c\xef\xbc\x8f"
       "d"},
      {"a pair: four bytes", u"\U0001F600", "\xf0\x9f\x98\x80"},
      {"the last code point", u"\U0010FFFF", "\xf4\x8f\xbf\xbf"},
      {"a lone high surrogate", std::u16string(u"a") + char16_t(0xD800) + u"b",
       "a\xed\xa0\x80"
       "b"},
      {"a lone low surrogate at the end", std::u16string(u"a") + char16_t(0xDFFF), "a\xed\xbf\xbf"},
      {"a low surrogate before a high one",
       std::u16string(u"") + char16_t(0xDC00) + char16_t(0xD800), "\xed\xb0\x80\xed\xa0\x80"},
      {"empty", u"", ""},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(utf8FromUtf16(c.wide), c.narrow) << c.what;
    EXPECT_EQ(utf16FromUtf8(c.narrow), c.wide) << c.what;
    // The same as the wide text of Windows, appended to what is there.
    const std::wstring units(c.wide.begin(), c.wide.end());
    EXPECT_EQ(utf8FromUtf16(std::wstring_view(units)), c.narrow) << c.what;
    std::wstring appended = L"x\\";
    EXPECT_TRUE(appendUtf16(c.narrow, appended)) << c.what;
    EXPECT_EQ(appended, L"x\\" + units) << c.what;
  }
}

// What no Windows name gives is not taken for UTF-8: such a name came from elsewhere, and
// the system's code page reads it.
TEST(Utf16Test, RefusesWhatIsNotUtf8) {
  struct Case {
    const char* what;
    std::string bytes;
    std::size_t firstLength;  // of the sequence it begins with
  };
  const std::vector<Case> cases = {
      {"a code-page byte", "caf\xe9.txt", 1},
      {"a stray continuation byte", "\x80", 0},
      {"a cut sequence", "\xe3\x82", 0},
      {"a sequence cut by ASCII",
       "\xc3"
       "a",
       0},
      {"an overlong slash", "\xc0\xaf", 0},
      {"an overlong three bytes", "\xe0\x80\xaf", 0},
      {"beyond U+10FFFF", "\xf4\x90\x80\x80", 0},
      {"a lead byte of five", "\xf8\x88\x80\x80\x80", 0},
      {"valid, then stray", "\xc3\xa9\xff", 2},
  };
  for (const Case& c : cases) {
    EXPECT_FALSE(utf16FromUtf8(c.bytes).has_value()) << c.what;
    std::wstring appended = L"x\\";
    EXPECT_FALSE(appendUtf16(c.bytes, appended)) << c.what;
    EXPECT_EQ(appended, L"x\\") << c.what << ": left as it was";
    EXPECT_EQ(utf8SequenceLength(c.bytes), c.firstLength) << c.what;
  }
  EXPECT_EQ(utf8SequenceLength(""), 0u);
  EXPECT_EQ(utf8SequenceLength("\xf0\x9f\x98\x80!"), 4u);
}

}  // namespace
}  // namespace vadero::platform
