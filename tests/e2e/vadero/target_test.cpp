// The target directory and where the archive name leads from it: a target that cannot be
// entered, names resolved inside the target (the old archive there not packed into the
// new one), and a target with nothing to pack.

#include "tests/support/e2e.hpp"

#include <gtest/gtest.h>

#include <sys/stat.h>

#include <tuple>

namespace vadero::test::vadero_e2e {
namespace {

struct BadTarget : NamedCase {
  const char* path;  // from the working directory
};

class CliInvalidTarget : public testing::TestWithParam<std::tuple<BadTarget, const char*>> {};

TEST_P(CliInvalidTarget, SaysSoWithStatus1AndMakesNothing) {
  const auto [target, word] = GetParam();
  ScratchDir scratch;
  ASSERT_TRUE(plant(scratch.path(), {{"file.txt", "not a directory"}}));
  const Snapshot before = backdatedSnapshot(scratch.path());

  const ProcessResult result = runVadero({word, "x.pak", target.path},
                                         {.inputBytes = "y\n", .workingDirectory = scratch.path()});

  EXPECT_TRUE(endedWith(
      result, 1, verbosityOf(word) == Verbosity::silent ? "" : "Error: Invalid directory.\n"));
  EXPECT_TRUE(unchanged(before, takeSnapshot(scratch.path())));
}

INSTANTIATE_TEST_SUITE_P(Targets, CliInvalidTarget,
                         testing::Combine(testing::Values(BadTarget{"Missing", "missing"},
                                                          BadTarget{"File", "file.txt"}),
                                          testing::Values("-c", "-cs", "-crf9", "-l", "-lsr")),
                         caseName);

TEST(CliInvalidTarget, ADirectoryTheUserCannotEnterIsInvalid) {
  VADERO_NOT_UNDER_LAUNCHER("needs setpriv and POSIX permission bits");
  VADERO_NEEDS_ROOT("to run a program as nobody");
  ASSERT_TRUE(setprivAvailable());
  ScratchDir scratch;
  ASSERT_TRUE(scratch.giveToNobody());
  ASSERT_TRUE(plant(scratch.path(), {{"locked/", ""}, {"locked/a.txt", "alpha"}}));
  ASSERT_EQ(chmod((scratch / "locked").c_str(), 0700), 0);
  const Snapshot before = backdatedSnapshot(scratch.path());

  for (const char* word : {"-c", "-l"}) {
    const ProcessResult result = runVadero({word, "x.pak", "locked"},
                                           {.workingDirectory = scratch.path(), .asNobody = true});
    EXPECT_TRUE(endedWith(result, 1, "Error: Invalid directory.\n")) << word;
  }
  EXPECT_TRUE(unchanged(before, takeSnapshot(scratch.path())));
}

struct NameCase : NamedCase {
  std::string archive;   // as given; "@" stands for the scratch directory's absolute path
  bool targetGiven;      // otherwise vadero runs inside "dir" with no target
  std::string resolved;  // where the archive should be, from the scratch directory
};

class CliArchiveName : public testing::TestWithParam<NameCase> {};

// When the archive lies elsewhere, the tree holds a file of its base name at the top: another
// file, which is packed.
TEST_P(CliArchiveName, IsResolvedInsideTheTarget) {
  const NameCase& c = GetParam();
  ScratchDir scratch;
  const fs::path dir = scratch / "dir";
  ASSERT_TRUE(plantSmallTree(scratch.path(), {{"elsewhere/", ""}}));
  if (c.resolved != "dir/x.pak") {
    ASSERT_TRUE(writeFile(dir / "x.pak", "a file named like the archive, at the top"));
  }
  std::string archive = c.archive;
  if (archive.starts_with('@')) {
    archive = scratch.path().native() + archive.substr(1);
  }
  const std::vector<std::string> arguments = c.targetGiven
                                                 ? std::vector<std::string>{"-cr", archive, "dir"}
                                                 : std::vector<std::string>{"-cr", archive};
  const RunOptions options{.inputBytes = "y",
                           .workingDirectory = c.targetGiven ? scratch.path() : dir};
  const fs::path resolved = scratch / c.resolved;
  std::vector<std::string> leftOut;
  if (c.resolved.starts_with("dir/")) {
    leftOut.push_back(c.resolved.substr(4));
  }
  Snapshot before = backdatedSnapshot(scratch.path(), DirectoryTimes::ignored);
  const std::vector<TreeEntry> expected = packableEntries(dir, true, leftOut);
  const std::string lines = entryLines(expected, Verbosity::normal);

  // Made where the name leads, and nowhere else.
  ASSERT_TRUE(packedAsExpected(runVadero(arguments, options),
                               {.out = lines, .archive = resolved, .entries = expected}));
  Snapshot after = takeSnapshot(scratch.path(), DirectoryTimes::ignored);
  EXPECT_EQ(after.erase(c.resolved), 1u) << "no archive at " << c.resolved;
  EXPECT_TRUE(unchanged(before, after));

  // Once it exists, the question names it as given, and the old archive is not packed.
  before = backdatedSnapshot(scratch.path(), DirectoryTimes::ignored);
  ASSERT_TRUE(packedAsExpected(
      runVadero(arguments, options),
      {.out = question(archive) + lines, .archive = resolved, .entries = expected}));
  after = takeSnapshot(scratch.path(), DirectoryTimes::ignored);
  before.erase(c.resolved);
  after.erase(c.resolved);
  EXPECT_TRUE(unchanged(before, after));
}

INSTANTIATE_TEST_SUITE_P(
    Names, CliArchiveName,
    testing::Values(NameCase{"Plain", "x.pak", true, "dir/x.pak"},
                    NameCase{"DotSlash", "./x.pak", true, "dir/x.pak"},
                    NameCase{"Parent", "../x.pak", true, "x.pak"},
                    NameCase{"InASubdirectory", "sub/x.pak", true, "dir/sub/x.pak"},
                    NameCase{"Absolute", "@/elsewhere/x.pak", true, "elsewhere/x.pak"},
                    NameCase{"NoTarget", "x.pak", false, "dir/x.pak"},
                    NameCase{"NoTargetParent", "../elsewhere/x.pak", false, "elsewhere/x.pak"}),
    caseName);

struct EmptyCase : NamedCase {
  const char* word;
  std::vector<Planted> nodes;
};

class CliNothingToPack : public testing::TestWithParam<EmptyCase> {};

TEST_P(CliNothingToPack, GivesTheEmptyArchiveAndNoLines) {
  const EmptyCase& c = GetParam();
  ScratchDir scratch;
  ASSERT_TRUE(plant(scratch.path(), {{"dir/", ""}}));
  ASSERT_TRUE(plant(scratch / "dir", c.nodes));

  EXPECT_TRUE(
      endedWith(runVadero({c.word, "x.pak", "dir"}, {.workingDirectory = scratch.path()}), 0, ""));

  EXPECT_EQ(readFile(scratch / "dir" / "x.pak"), emptyArchive());
  EXPECT_TRUE(wellFormed(scratch / "dir" / "x.pak"));
}

INSTANTIATE_TEST_SUITE_P(
    Targets, CliNothingToPack,
    testing::Values(
        EmptyCase{"Empty", "-c", {}}, EmptyCase{"EmptyRecursive", "-cr", {}},
        EmptyCase{"EmptyVerbose", "-cv9", {}},
        EmptyCase{"OnlySubdirectories", "-c", {{"a/", ""}, {"a/inside.txt", "alpha"}, {"b/", ""}}},
        EmptyCase{"OnlySubdirectoriesVerbose", "-cv", {{"a/", ""}, {"a/inside.txt", "alpha"}}}),
    caseName);

}  // namespace
}  // namespace vadero::test::vadero_e2e
