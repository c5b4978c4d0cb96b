// VADERO_THREADS: a value that is not a number from 0 to 256 is refused with one line and
// status 2 before anything is created or asked, whatever the option word; the values it takes
// all pack the same archive.

#include "tests/support/e2e.hpp"

#include <gtest/gtest.h>

#include <string>
#include <vector>

namespace vadero::test::vadero_e2e {
namespace {

std::string refusal(const std::string& value) {
  return "Error: VADERO_THREADS must be a number from 0 to 256, not \"" + value + "\".\n";
}

struct BadValueCase : NamedCase {
  std::string value;
};

class CliBadThreadCount : public testing::TestWithParam<BadValueCase> {};

TEST_P(CliBadThreadCount, IsRefusedBeforeAnythingIsCreatedOrAsked) {
  const std::string& value = GetParam().value;
  ScratchDir scratch;
  ASSERT_TRUE(plant(scratch.path(), {{"tree/", ""}, {"tree/a.txt", "a"}, {"old.pak", "old"}}));
  const Snapshot before = backdatedSnapshot(scratch.path());
  const RunOptions options{.inputBytes = "y\n", .environment = {{"VADERO_THREADS", value}}};

  // Silent or not, listing or packing, with an archive that would be replaced after a
  // question or a new one: the same line, nothing asked, read or written.
  for (const char* word : {"-c", "-cs", "-crv", "-l"}) {
    for (const char* archive : {"old.pak", "new.pak"}) {
      SCOPED_TRACE(std::string(word) + " " + archive);
      const ProcessResult result =
          runVaderoThenCat({word, scratch / archive, scratch / "tree"}, options);
      EXPECT_TRUE(endedWith(result, 2, refusal(value) + "y\n"));
    }
  }
  EXPECT_TRUE(unchanged(before, takeSnapshot(scratch.path())));
}

INSTANTIATE_TEST_SUITE_P(
    Values, CliBadThreadCount,
    testing::Values(BadValueCase{{"Letters"}, "abc"}, BadValueCase{{"Negative"}, "-1"},
                    BadValueCase{{"Plus"}, "+4"}, BadValueCase{{"TrailingLetter"}, "2x"},
                    BadValueCase{{"Blank"}, " 4"}, BadValueCase{{"Fraction"}, "1.5"},
                    BadValueCase{{"PastTheLimit"}, "257"},
                    BadValueCase{{"PastAnyInteger"}, "99999999999999999999"}),
    caseName);

// Unset, empty, 0 (one thread per processor), 1, leading zeros and the largest count.
TEST(CliThreadCount, EveryValueTakenPacksTheSameArchive) {
  ScratchDir scratch;
  PseudoRandomBytes random(3);
  ASSERT_TRUE(plant(scratch.path(), {{"tree/", ""},
                                     {"tree/big", random.next(1'500'000)},
                                     {"tree/sub/", ""},
                                     {"tree/sub/small", "small"},
                                     {"tree/text", std::string(100'000, 'x')}}));
  const std::vector<TreeEntry> expected = packableEntries(scratch / "tree", true);

  std::optional<std::string> first;
  for (const char* value : {"", "0", "1", "0008", "256"}) {
    SCOPED_TRACE(std::string("VADERO_THREADS=\"") + value + "\"");
    const fs::path archive = scratch / "out.pak";
    const ProcessResult result = runVadero({"-crf", archive, scratch / "tree"},
                                           {.environment = {{"VADERO_THREADS", value}}});
    EXPECT_TRUE(packedAsExpected(
        result,
        {.out = entryLines(expected, Verbosity::normal), .archive = archive, .entries = expected}));
    const auto bytes = readFile(archive);
    ASSERT_TRUE(bytes.has_value());
    if (!first) first = bytes;
    EXPECT_TRUE(sameBytes(*bytes, *first));
  }
}

}  // namespace
}  // namespace vadero::test::vadero_e2e
