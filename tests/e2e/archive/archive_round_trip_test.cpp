// A varied tree packed at every kind of level, with and without "r", reads back with the
// strict reader into exactly that tree: names, structure, contents.

#include "tests/support/e2e.hpp"

#include <tuple>

namespace vadero::test::e2e {
namespace {

using namespace std::string_view_literals;

std::string someText(std::size_t size) {
  std::string text;
  for (std::size_t line = 0; text.size() < size; ++line) {
    text += "line " + std::to_string(line) + ": packed " + std::to_string(line * 7919 % 1000) +
            " times, with tabs\tand blanks  \r\n";
  }
  text.resize(size);
  return text;
}

using RoundTripCase = std::tuple<int, bool>;  // compression level, recursion

class ArchiveRoundTripTest : public testing::TestWithParam<RoundTripCase> {};

TEST_P(ArchiveRoundTripTest, ReadsBackAsTheTree) {
  const auto [level, recurse] = GetParam();
  const ScratchTree tree;
  // Names of more than 255 bytes, which a record could not hold, cannot be made on Linux
  // (NAME_MAX is 255): that refusal is not applicable here, so the longest name that can
  // exist is checked instead, for a file and for a directory.
  const std::string longestFileName(255, 'f');
  const std::string longestDirectoryName(255, 'd');
  // Names reach a Windows build in its ANSI code page, not as UTF-8: under a launcher the
  // name with blanks is ASCII.
  const std::string blankName =
      launcherInUse() ? "naive name with blanks.txt" : "na\xc3\xafve name with blanks.txt";
  ASSERT_TRUE(plant(tree.target(),
                    {{"empty", ""},
                     {"line-ends.bin", std::string("\r\n\x1a\r\x0a\x1a\0 after a NUL\r\n\x1a"sv)},
                     {".hidden", "a name beginning with a dot"},
                     {blankName, "UTF-8 and blanks in a name"},
                     {"nested/", ""},
                     {"nested/a.txt", "one level down"},
                     {"nested/empty-dir/", ""},
                     {"nested/deeper/", ""},
                     {"nested/deeper/deepest/", ""},
                     {"nested/deeper/deepest/bottom.bin", PseudoRandomBytes(3).next(1000)},
                     {"nested/deeper/empty", ""},
                     {"empty-dir/", ""}}));
  ASSERT_TRUE(writeFile(tree.target() / longestFileName, "the longest name a record holds"));
  ASSERT_TRUE(makeDirectory(tree.target() / longestDirectoryName));
  ASSERT_TRUE(writeFile(tree.target() / longestDirectoryName / "inside", "below the longest name"));
  // More than one 256 KiB read and, incompressible, more than the 1 MiB output buffer at
  // every level; and text that takes several reads but compresses well.
  ASSERT_TRUE(writeFile(tree.target() / "random.bin", PseudoRandomBytes(5).next(3'000'000)));
  ASSERT_TRUE(writeFile(tree.target() / "nested" / "text.txt", someText(1'500'000)));
  // Sizes at the edge of a 256 KiB read: the end of the file falls just before, on and
  // just after the end of a read.
  constexpr std::size_t readSize = 256 * 1024;
  PseudoRandomBytes edgeBytes(9);
  for (const std::size_t size : {readSize - 1, readSize, readSize + 1, 2 * readSize}) {
    ASSERT_TRUE(writeFile(tree.target() / ("edge-" + std::to_string(size)), edgeBytes.next(size)));
  }
  const std::vector<TreeEntry> expected = packableEntries(tree.target(), recurse);

  const std::string option = std::string("-c") + (recurse ? "r" : "") + std::to_string(level);
  const ProcessResult run = pack({option, tree.archive(), tree.target()});

  EXPECT_TRUE(packedAsExpected(run, {.out = entryLines(expected, Verbosity::normal),
                                     .archive = tree.archive(),
                                     .entries = expected}));
}

INSTANTIATE_TEST_SUITE_P(LevelsAndRecursion, ArchiveRoundTripTest,
                         testing::Combine(testing::Values(0, 1, 6, 9), testing::Bool()),
                         [](const testing::TestParamInfo<RoundTripCase>& info) {
                           return "Level" + std::to_string(std::get<0>(info.param)) +
                                  (std::get<1>(info.param) ? "Recursive" : "TopOnly");
                         });

}  // namespace
}  // namespace vadero::test::e2e
