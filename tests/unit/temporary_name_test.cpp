#include "platform/temporary_name.hpp"

#include <gtest/gtest.h>

#include <string>
#include <vector>

namespace vadero::platform {
namespace {

// A long final name is cut to 200 bytes in the hidden name made beside it, but never inside
// a UTF-8 sequence, which a system spelling names in UTF-16 could not take as the name's.
TEST(TemporaryNameTest, AHiddenStemIsCutBetweenCharacters) {
  const std::string e = "\xc3\xa9";       // é, two bytes
  const std::string ka = "\xe3\x82\xab";  // カ, three bytes
  struct Case {
    std::string finalName;
    std::string stem;
  };
  const std::vector<Case> cases = {
      {"short.txt", ".short.txt."},
      {std::string(250, 'a'), "." + std::string(200, 'a') + "."},
      {std::string(199, 'a') + e + "z", "." + std::string(199, 'a') + "."},
      {std::string(198, 'a') + e + "z", "." + std::string(198, 'a') + e + "."},
      {std::string(199, 'a') + ka, "." + std::string(199, 'a') + "."},
      {std::string(198, 'a') + ka, "." + std::string(198, 'a') + "."},
      {std::string(197, 'a') + ka + "z", "." + std::string(197, 'a') + ka + "."},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(hiddenStem(c.finalName), c.stem) << c.finalName.size();
  }
}

}  // namespace
}  // namespace vadero::platform
