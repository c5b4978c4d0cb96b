/*
 * Checks the keyed hash of names and the set that tells whether a name was already met in the
 * directory being read. The hash is compared with reference values and must change with its key.
 * The set is driven by small scripts of steps, which runSteps plays against a new DirectoryNames
 * while numbered and joined build the long ones. Directories nest like a stack: insert concerns
 * the innermost open one, and closing it brings its parent's names back into use.
 */
#include "archive/directory_names.hpp"

#include <gtest/gtest.h>

#include <string>
#include <vector>

namespace vadero {
namespace {

using namespace std::string_literals;

// The key of the reference vectors: bytes 00 to 0F.
constexpr NameKey kCountingKey = {0x0706050403020100ull, 0x0f0e0d0c0b0a0908ull};

std::string countingBytes(std::size_t count) {
  std::string bytes;
  for (std::size_t i = 0; i < count; ++i) bytes += static_cast<char>(i);
  return bytes;
}

TEST(SipHashTest, GivesTheReferenceValuesOfSipHash24) {
  struct Case {
    std::size_t length;  // of the message 00, 01, 02, ...
    std::uint64_t hash;
  };
  // SipHash takes its input in words of 8 bytes, so the lengths cover no data, a lone byte,
  // exactly one word, and one word with 7 bytes left over.
  const std::vector<Case> cases = {
      {0, 0x726fdb47dd0e0e31ull},
      {1, 0x74f839c593dc67fdull},
      {8, 0x93f5f5799a932462ull},
      {15, 0xa129ca6149be45e5ull},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(sipHash24(kCountingKey, countingBytes(c.length)), c.hash) << c.length << " bytes";
  }
}

TEST(SipHashTest, TheKeyChangesEveryHash) {
  // Only one bit of the key's second half differs, and the empty name must feel it as well.
  const NameKey otherKey = {kCountingKey[0], kCountingKey[1] ^ 1};
  for (const std::string& name : {""s, "a"s, "name.txt"s, std::string(255, 'x')}) {
    EXPECT_NE(sipHash24(kCountingKey, name), sipHash24(otherKey, name)) << name;
  }
}

// Runs the steps against a fresh set: "(" opens a directory, ")" closes the innermost, "+N"
// adds the name N, which must be new there, "=N" adds it, which must be held already.
void runSteps(const NameKey& key, const std::vector<std::string>& steps) {
  // One set lives through all steps of a case, so names left over from a closed directory would
  // show up in a later one.
  DirectoryNames names(key);
  for (std::size_t i = 0; i < steps.size(); ++i) {
    const std::string& step = steps[i];
    if (step == "(") {
      names.open();
    } else if (step == ")") {
      names.close();
    } else {
      // insert returns true for a new name and false for one already held. A step of "+" or "="
      // alone stands for the empty name. Steps must not be empty, as substr(1) would throw.
      EXPECT_EQ(names.insert(step.substr(1)), step[0] == '+')
          << "step " << i << ": " << testing::PrintToString(step);
    }
  }
}

// N names of `length` bytes, each marked with `mark` ('+' or '='): 0-padded numbers.
std::vector<std::string> numbered(char mark, int count, std::size_t length = 6) {
  std::vector<std::string> steps;
  for (int i = 0; i < count; ++i) {
    std::string name = std::to_string(i);
    // `length` must be no less than the number of digits, or the unsigned subtraction wraps
    // around. With the default of 6, the name for 42 is "000042".
    steps.push_back(mark + std::string(length - name.size(), '0') + name);
  }
  return steps;
}

std::vector<std::string> joined(std::initializer_list<std::vector<std::string>> parts) {
  std::vector<std::string> steps;
  for (const auto& part : parts) steps.insert(steps.end(), part.begin(), part.end());
  return steps;
}

TEST(DirectoryNamesTest, TellsANameMetAgainInTheSameDirectoryOnly) {
  struct Case {
    std::string what;
    std::vector<std::string> steps;
  };
  // In the case of the large parent, the child's 2,000 names include the parent's 300 and must
  // still be new there. After the child closes, the 300 must be found again, while the 400 names
  // added next have 7 digits and so equal none of them.
  const std::vector<Case> cases = {
      {"equal names in one directory", {"(", "+a", "+b", "=a", "=b", "=a", ")"}},
      {"names alike but for length or one byte",
       {"(", "+a", "+aa", "+", "+a\x01", "+A", "+a\xff", "=aa", "=", "=a\x01", ")"}},
      {"names of 255 bytes",
       {"(", "+" + std::string(255, 'z'), "+" + std::string(254, 'z') + "y",
        "=" + std::string(255, 'z'), ")"}},
      {"the same name in sibling directories", {"(", "(", "+a", ")", "(", "+a", "=a", ")", ")"}},
      {"a directory's name again inside it", {"(", "+d", "(", "+d", "=d", ")", "=d", ")"}},
      {"the parent's names held across a child",
       {"(", "+a", "+b", "(", "+c", ")", "=a", "+c", ")"}},
      {"a directory opened again after one closed", {"(", "+a", ")", "(", "+a", ")"}},
      {"many names, past the compared ones and through growth",
       joined({{"("}, numbered('+', 5000), numbered('=', 5000), {")"}})},
      {"a large parent with a large child between its names", joined({{"("},
                                                                      numbered('+', 300),
                                                                      {"("},
                                                                      numbered('+', 2000),
                                                                      numbered('=', 2000),
                                                                      {")"},
                                                                      numbered('=', 300),
                                                                      numbered('+', 400, 7),
                                                                      {")"}})},
      {"a large child after its sibling ended",
       joined({{"(", "("}, numbered('+', 100), {")", "("}, numbered('+', 100), {")", ")"}})},
  };
  // The key may change where names are kept but not the answers, so each case must come out the
  // same under all three keys.
  for (const NameKey& key : {kCountingKey, NameKey{}, randomNameKey()}) {
    for (const Case& c : cases) {
      SCOPED_TRACE(c.what);
      runSteps(key, c.steps);
    }
  }
}

}  // namespace
}  // namespace vadero
