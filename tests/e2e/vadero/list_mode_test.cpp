// List mode: it prints the lines a compress run prints, asks nothing, and leaves every name,
// byte and time on disk as it was.

#include "tests/support/e2e.hpp"

#include <gtest/gtest.h>

namespace vadero::test::vadero_e2e {
namespace {

class CliListMode : public testing::TestWithParam<const char*> {};

// The letters besides "l" or "c". The tree has files at several depths, an empty directory
// and a file named like the archive below the top.
TEST_P(CliListMode, PrintsWhatACompressRunPrintsAndChangesNothing) {
  const std::string letters = GetParam();
  const bool recurse = letters.find('r') != std::string::npos;
  const Verbosity verbosity = verbosityOf(letters);
  ScratchDir scratch;
  const fs::path dir = scratch / "dir";
  ASSERT_TRUE(plantSmallTree(scratch.path(), {{"dir/sub/deeper/", ""},
                                              {"dir/sub/deeper/c.txt", "gamma"},
                                              {"dir/empty/", ""},
                                              {"dir/sub/x.pak", "named like the archive"},
                                              {"dir/z.txt", std::string(3000, 'z')}}));
  const std::string lines = entryLines(packableEntries(dir, recurse, {"x.pak"}), verbosity);
  const RunOptions options{.inputBytes = "y\n", .workingDirectory = scratch.path()};

  // No archive yet: none is made.
  Snapshot before = backdatedSnapshot(scratch.path());
  EXPECT_TRUE(endedWith(runVadero({"-l" + letters, "x.pak", "dir"}, options), 0, lines));
  EXPECT_TRUE(unchanged(before, takeSnapshot(scratch.path())));

  ASSERT_TRUE(endedWith(runVadero({"-c" + letters, "x.pak", "dir"}, options), 0, lines));
  ASSERT_TRUE(wellFormed(dir / "x.pak"));

  // The archive exists now: still no question, and the archive is not listed.
  before = backdatedSnapshot(scratch.path());
  EXPECT_TRUE(endedWith(runVadero({"-l" + letters, "x.pak", "dir"}, options), 0, lines));
  EXPECT_TRUE(unchanged(before, takeSnapshot(scratch.path())));
}

INSTANTIATE_TEST_SUITE_P(Letters, CliListMode,
                         testing::Values("", "r", "v", "rv", "rn9", "s", "rs", "rf"),
                         [](const testing::TestParamInfo<const char*>& info) {
                           const std::string letters = info.param;
                           return letters.empty() ? std::string("None") : letters;
                         });

TEST(CliListMode, WithTheArchiveOutsideTheTreeListsEveryFile) {
  ScratchDir scratch;
  const fs::path dir = scratch / "dir";
  ASSERT_TRUE(plant(scratch.path(), {{"dir/", ""},
                                     {"dir/a.txt", "alpha"},
                                     {"dir/x.pak", "not the archive"},
                                     {"x.pak", emptyArchive()}}));
  const Snapshot before = backdatedSnapshot(scratch.path());

  EXPECT_TRUE(endedWith(runVadero({"-l", "../x.pak", "dir"}, {.workingDirectory = scratch.path()}),
                        0, entryLines(packableEntries(dir, false), Verbosity::normal)));
  EXPECT_TRUE(unchanged(before, takeSnapshot(scratch.path())));
}

}  // namespace
}  // namespace vadero::test::vadero_e2e
