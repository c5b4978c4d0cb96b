// The paths alone, for scripts: -1 one a line as -l shows them, -0 raw and NUL-ended, -c one
// level; and a PATH taken as -l shows it as well as raw, by every mode that takes PATHs.

#include "tests/support/e2e.hpp"

#include <string>
#include <vector>

namespace vadero::test::unvadero_e2e {
namespace {

// a, d/{b, new<LF>line, e/{f, ..}}, back\slash, -d../x: a refused name below d/e, a name
// that -l escapes, and one that reads as an option.
std::string namesArchive() {
  HandMadeArchive archive;
  archive.file("a", "A");
  archive.directory("d", 3);
  archive.file("b", "D/B");
  archive.file("new\nline", "NL");
  archive.directory("e", 2);
  archive.file("f", "F");
  archive.file("..", "UP");
  archive.file("back\\slash", "BS");
  archive.directory("-d..", 1);
  archive.file("x", "X");
  return archive.bytes(4);
}

const std::string kRefused = "Error: d/e/..: refused: the name is \"..\".\n";

struct NamesCase : NamedCase {
  std::vector<std::string> arguments;  // "archive.pak" among them
  int status;
  std::string out;
  std::string err;
};

class UnvaderoNamesTest : public testing::TestWithParam<NamesCase> {};

TEST_P(UnvaderoNamesTest, ListsThePathsAlone) {
  const NamesCase& c = GetParam();
  const ExtractionScratch scratch;
  ASSERT_TRUE(scratch.write(namesArchive()));
  for (const char* threads : {"1", "8"}) {
    const ProcessResult run = unpack(c.arguments, {.workingDirectory = scratch.root(),
                                                   .environment = {{"VADERO_THREADS", threads}}});
    EXPECT_TRUE(endedWith(run, c.status, c.out, c.err)) << threads << " threads";
  }
  EXPECT_FALSE(fs::exists(scratch.out()));
}

using namespace std::string_literals;

INSTANTIATE_TEST_SUITE_P(
    Listings, UnvaderoNamesTest,
    testing::Values(
        NamesCase{{"Everything"},
                  {"-1", "archive.pak"},
                  1,
                  "a\nd/\nd/b\nd/new\\x0Aline\nd/e/\nd/e/f\nback\\x5Cslash\n-d../\n-d../x\n",
                  kRefused},
        NamesCase{{"EverythingRaw"},
                  {"archive.pak", "-0"},
                  1,
                  "a\0d/\0d/b\0d/new\nline\0d/e/\0d/e/f\0back\\slash\0-d../\0-d../x\0"s,
                  kRefused},
        NamesCase{{"WhatAPathBrings"},
                  {"-1", "archive.pak", "d/e/f", "--", "-d../"},
                  1,
                  "d/\nd/e/\nd/e/f\n-d../\n-d../x\n",
                  kRefused},
        NamesCase{
            {"TheRootsLevel"}, {"-1c", "archive.pak"}, 0, "a\nd/\nback\\x5Cslash\n-d../\n", ""},
        NamesCase{{"ADirectorysLevel"},
                  {"-c", "-1", "archive.pak", "d"},
                  0,
                  "d/b\nd/new\\x0Aline\nd/e/\n",
                  ""},
        NamesCase{
            {"ADirectorysLevelRaw"}, {"-0c", "archive.pak", "--", "-d.."}, 0, "-d../x\0"s, ""},
        NamesCase{
            {"ALevelWithARefusedName"}, {"-1c", "archive.pak", "d/e/"}, 1, "d/e/f\n", kRefused},
        NamesCase{{"AFileAndNothing"},
                  {"-1c", "archive.pak", "a", "nope", "d/b/c"},
                  1,
                  "",
                  "Error: nope: not in the archive.\nError: d/b/c: not in the archive.\n"}),
    caseName);

// What each mode that takes PATHs makes of `new<LF>line` and `back\slash` given as -l shows
// them and raw: the same entries, and a shown path that names nothing said as given.
TEST(UnvaderoShownPathTest, APathAsListedOrRawNamesItsEntry) {
  VADERO_NOT_UNDER_LAUNCHER(
      "the PATHs hold a line feed and backslashes, which a Windows "
      "command line does not carry as they are");
  const ExtractionScratch scratch;
  ASSERT_TRUE(scratch.write(namesArchive()));
  const RunOptions options = {.workingDirectory = scratch.root()};
  for (const std::vector<std::string>& paths :
       {std::vector<std::string>{"d/new\\x0Aline", "back\\x5Cslash"},
        std::vector<std::string>{"d/new\\x0aline", "back\\x5cslash"},
        std::vector<std::string>{"d/new\nline", "back\\slash"}}) {
    SCOPED_TRACE(testing::PrintToString(paths));
    const auto with = [&](std::vector<std::string> arguments) {
      arguments.insert(arguments.end(), paths.begin(), paths.end());
      return arguments;
    };
    EXPECT_TRUE(endedWith(unpack(with({"-1", "archive.pak"}), options), 0,
                          "d/\nd/new\\x0Aline\nback\\x5Cslash\n", ""));
    EXPECT_TRUE(endedWith(unpack(with({"-p", "archive.pak"}), options), 0, "NLBS", ""));
    std::error_code ignored;
    fs::remove_all(scratch.out(), ignored);
    EXPECT_TRUE(extractedAsExpected(unpack(with({"-v", "-d", "out", "archive.pak"}), options),
                                    scratch,
                                    {0,
                                     "d/\nd/new\\x0Aline\nback\\x5Cslash\n",
                                     "",
                                     {{"d/", ""}, {"d/new\nline", "NL"}, {"back\\slash", "BS"}}}));
  }
  // An escaped backslash before "x5C" stands for the backslash alone: the path names
  // back\x5Cslash, which the archive does not hold. Both are said as given.
  EXPECT_TRUE(endedWith(
      unpack({"-p", "archive.pak", "back\\x5Cx5Cslash", "d/new\\x0Aline2"}, options), 1, "",
      "Error: back\\x5Cx5Cx5Cslash: not in the archive.\n"
      "Error: d/new\\x5Cx0Aline2: not in the archive.\n"));
}

}  // namespace
}  // namespace vadero::test::unvadero_e2e
