#include "archive/lenient_streams.hpp"

#include <gtest/gtest.h>

#include <span>
#include <string>
#include <vector>

#include "tests/support/archive_bytes.hpp"
#include "tests/support/deflate_bits.hpp"
#include "tests/support/fixtures.hpp"

namespace vadero {
namespace {

bool judgedAlike(const std::string& stream) {
  return libdeflateJudgesAsZlib(
      std::span(reinterpret_cast<const unsigned char*>(stream.data()), stream.size()));
}

// What the headers show is enough where every block but the last is stored; anything else,
// and every stream zlib and libdeflate may judge apart, is left to zlib.
TEST(LenientStreamsTest, OnlyStreamsWhoseHeadersShowEveryBlockAreJudgedByLibdeflate) {
  const std::string noise = test::PseudoRandomBytes(5).next(200'000);
  std::string text = noise;  // of 16 letters, which deflate codes in blocks of their own
  for (char& c : text) c = static_cast<char>('a' + (c & 15));
  struct Case {
    const char* what;
    std::string stream;
    bool alike;
  };
  const std::vector<Case> cases = {
      {"one stored block", test::compressed("short", 0), true},
      {"stored blocks", test::compressed(text, 0), true},
      {"noise stored at level 6", test::compressed(noise, 6), true},
      {"one dynamic block", test::compressed(std::string(100'000, 'q') + "end", 9), true},
      {"an empty stream, one fixed block", test::compressed("", 6), false},
      {"dynamic blocks", test::compressed(text, 6), false},
      {"cut in its header", test::compressed(text, 6).substr(0, 9), false},
      {"no room for a header", "x\x9c", false},
  };
  for (const Case& c : cases) EXPECT_EQ(judgedAlike(c.stream), c.alike) << c.what;
  for (const test::LenientBlock& c : test::blocksOnlyALenientInflaterReads()) {
    EXPECT_FALSE(judgedAlike(c.block.substr(4))) << c.what;
  }
}

}  // namespace
}  // namespace vadero
