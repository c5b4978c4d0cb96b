// Paths as a user types them where the programs run: on Windows "\" separates the levels of a
// PATH and of the archive's name as "/" does, and the archive's name is shown as typed. On
// Linux a "\" is a byte of a name like any other, and shown escaped.

#include "tests/support/e2e.hpp"

namespace vadero::test::unvadero_e2e {
namespace {

struct TypedPathCase : NamedCase {
  std::vector<std::string> paths;
  Extracted onWindows;  // with -v
  Extracted onLinux;
};

class UnvaderoTypedPathTest : public testing::TestWithParam<TypedPathCase> {};

TEST_P(UnvaderoTypedPathTest, SelectsAsTheSystemSeparatesLevels) {
  const TypedPathCase& c = GetParam();
  const ExtractionScratch scratch;
  HandMadeArchive archive;
  archive.directory("d", 2);
  archive.file("b", "D/B");
  archive.directory("e", 1);
  archive.file("f", "D/E/F");
  ASSERT_TRUE(scratch.write(archive.bytes(1)));

  std::vector<std::string> arguments = {"-v", "-d", "out", "archive.pak"};
  arguments.insert(arguments.end(), c.paths.begin(), c.paths.end());
  const ProcessResult run = unpack(arguments, {.workingDirectory = scratch.root()});

  EXPECT_TRUE(extractedAsExpected(run, scratch, launcherInUse() ? c.onWindows : c.onLinux));
}

const Extracted kDeepest = {
    0, "d/\nd/e/\nd/e/f\n", "", {{"d/", ""}, {"d/e/", ""}, {"d/e/f", "D/E/F"}}};

INSTANTIATE_TEST_SUITE_P(
    Paths, UnvaderoTypedPathTest,
    testing::Values(TypedPathCase{{"backslashes"},
                                  {"d\\e\\f"},
                                  kDeepest,
                                  {1, "", "Error: d\\x5Ce\\x5Cf: not in the archive.\n", {}}},
                    TypedPathCase{
                        {"both_separators"},
                        {"d/e\\f"},
                        kDeepest,
                        {1, "d/\n", "Error: d/e\\x5Cf: not in the archive.\n", {{"d/", ""}}}},
                    TypedPathCase{{"a_backslash_at_the_end"},
                                  {"d\\e\\"},
                                  kDeepest,
                                  {1, "", "Error: d\\x5Ce\\x5C: not in the archive.\n", {}}},
                    TypedPathCase{{"slashes_as_ever"}, {"d/e/f"}, kDeepest, kDeepest}),
    caseName);

// "dir\archive.pak" is the archive in dir on Windows, and a name with a backslash on Linux:
// either way it is shown as the user knows it.
TEST(UnvaderoTypedArchiveNameTest, IsShownAsTyped) {
  const ScratchDir scratch;
  const fs::path archive =
      launcherInUse() ? scratch / "dir" / "archive.pak" : scratch / "dir\\archive.pak";
  ASSERT_TRUE(makeDirectory(scratch / "dir"));
  HandMadeArchive made;
  made.file("a", "A");
  ASSERT_TRUE(writeFile(archive, made.bytes(1)));

  const ProcessResult run =
      unpack({"-t", "dir\\archive.pak"}, {.workingDirectory = scratch.path()});

  const std::string shown = launcherInUse() ? "dir\\archive.pak" : "dir\\x5Carchive.pak";
  EXPECT_TRUE(endedWith(run, 0, shown + ": sound.\n", ""));
}

}  // namespace
}  // namespace vadero::test::unvadero_e2e
